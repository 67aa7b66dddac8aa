#include "transport/node_packet.h"

#include <optional>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/staged_file.h"
#include "platform/text_format.h"
#include "transport/packet.h"

namespace transport {

namespace {

// The end of the NUL-ended string at `pos`, past its NUL; npos when the
// bytes end first.
std::size_t skip_string(std::string_view bytes, std::size_t pos) {
  std::size_t nul = bytes.find('\0', pos);
  return nul == std::string_view::npos ? std::string_view::npos : nul + 1;
}

// The end of the packed message at `pos`, or npos when it is cut.
std::size_t skip_message(std::string_view bytes, std::size_t pos) {
  pos += packed_fixed_size + packed_date_size;
  if (pos > bytes.size()) return std::string_view::npos;
  for (int field = 0; field < 4 && pos != std::string_view::npos; ++field) pos = skip_string(bytes, pos);
  return pos;
}

// Keeps `bytes` beside the packet as "<packet>.bad", ".bad.1", ...; the name
// kept, or an empty text when nothing could be written.
std::string keep_cut_bytes(const std::string& path, std::string_view bytes) {
  platform::StagedFile staged;
  if (!staged.stage(platform::directory_part(path), bytes).ok()) return {};
  for (int n = 0; n < 1000; ++n) {
    std::string name = path;
    name += ".bad";
    if (n != 0) name += "." + std::to_string(n);
    const platform::Status published = staged.publish(name);
    if (published.ok()) return name;
    if (!published.name_taken()) return {};
  }
  return {};
}

std::string closing_zeros() { return std::string(2, '\0'); }

}  // namespace

namespace {

// Walks the packed messages of `bytes` from `pos` (a message start).
PacketEnd walk_messages(std::string_view bytes, std::size_t pos) {
  PacketEnd result;
  for (;;) {
    if (pos + 2 > bytes.size()) break;
    if (bytes[pos] == '\0' && bytes[pos + 1] == '\0') {
      result.end = pos;
      result.sound = pos + 2 == bytes.size();
      return result;
    }
    std::size_t next = skip_message(bytes, pos);
    if (next == std::string_view::npos) break;
    pos = next;
    ++result.messages;
  }
  result.end = pos;
  return result;
}

}  // namespace

PacketEnd find_packet_end(std::string_view bytes, std::uint64_t first_message) {
  if (bytes.size() < packet_header_size) return PacketEnd{};
  return walk_messages(bytes, first_message < packet_header_size ? packet_header_size : first_message);
}

namespace {

// How many packets a run keeps open and locked between appends, and for how
// long: another run sharing the outbound waits at most about that long.
constexpr std::size_t kept_packet_limit = 64;
constexpr std::int64_t kept_lock_limit_ms = 5000;
// How long a run that let go of its kept packets for their time waits before
// it takes a packet lock again.
constexpr std::int64_t waiter_turn_ms = 50;

// Appends under the lock held on `packet`, whose length is `size`; `known`
// is what this run last left there, if anything. The packet's new length,
// or nothing when the message could not be written (the packet is then as
// it was).
std::optional<std::uint64_t> append_locked(core::EventLog& log, const OutboundState::CheckedPacket* known,
                                           const std::string& path,
                                           const std::function<std::string()>& make_header,
                                           std::string_view message, platform::File& packet,
                                           std::uint64_t inode, std::uint64_t size) {
  // Read through what this run has not seen yet: from the closing zeros it
  // left, or the whole packet.
  std::uint64_t from = 0;
  if (known != nullptr && known->inode == inode && known->size >= packet_header_size + 2 && size >= known->size)
    from = known->size - 2;
  std::string bytes;
  PacketEnd end;
  if (from != 0 && size == known->size) {
    // Just as this run left it: its closing zeros are where they were.
    end.end = from;
    end.sound = true;
  } else if (!packet.read_at(from, static_cast<std::size_t>(size - from), bytes).ok()) {
    return std::nullopt;
  } else if (from == 0) {
    end = find_packet_end(bytes);
  } else {
    end = walk_messages(bytes, 0);
    end.end += from;
  }
  std::string write(message);
  write += closing_zeros();
  std::uint64_t at = end.end;
  if (!end.sound) {
    // Cut back to the last whole message; a packet without a whole header
    // starts again with ours.
    const bool headless = size < packet_header_size;
    std::string_view cut = std::string_view(bytes).substr(headless ? 0 : static_cast<std::size_t>(at - from));
    std::string kept = cut.empty() ? std::string() : keep_cut_bytes(path, cut);
    if (!cut.empty() && kept.empty()) return std::nullopt;  // never cut what is not kept
    if (headless) {
      at = 0;
      write.insert(0, make_header());
    }
    log.log('^', platform::format_text("Packet %s was damaged: %llu bytes cut off, kept as %s", path.c_str(),
                                       static_cast<unsigned long long>(cut.size()),
                                       kept.empty() ? "nothing" : kept.c_str()));
  }
  const std::uint64_t new_size = at + write.size();
  bool ok = packet.write_at(at, write).ok();
  if (ok && size > new_size) ok = packet.truncate(new_size).ok();
  if (!ok) {
    // Put back the closing zeros where they were and drop what went in.
    (void)packet.truncate(std::max<std::uint64_t>(size, at + 2));
    if (end.sound) (void)packet.write_at(at, closing_zeros());
    return std::nullopt;
  }
  return new_size;
}

void drop_kept(OutboundState& outbound, OutboundState::CheckedPacket& packet) {
  if (!packet.file.is_open()) return;
  (void)packet.file.close();  // the lock goes with the close
  --outbound.kept_packets;
}

// Keeps `packet`, open and locked, for the next append to it.
void keep(OutboundState& outbound, OutboundState::CheckedPacket& entry, platform::File packet) {
  if (outbound.kept_packets >= kept_packet_limit) release_kept_packets(outbound);
  if (outbound.kept_packets == 0) outbound.kept_since_ms = platform::monotonic_ms();
  entry.file = std::move(packet);
  ++outbound.kept_packets;
}

}  // namespace

void release_kept_packets(OutboundState& outbound) {
  if (outbound.kept_packets == 0) return;
  for (auto& entry : outbound.checked_packets) drop_kept(outbound, entry.second);
}

void forget_packet(OutboundState& outbound, const std::string& path) {
  auto known = outbound.checked_packets.find(path);
  if (known == outbound.checked_packets.end()) return;
  drop_kept(outbound, known->second);
  outbound.checked_packets.erase(known);
}

PacketAppend append_to_packet(core::EventLog& log, OutboundState& outbound, const std::string& path,
                              std::string_view header, std::string_view message) {
  return append_to_packet(log, outbound, path, [header] { return std::string(header); }, message);
}

namespace {

// Whether the packet this run just wrote through `file` (inode `inode`) is
// still the one named `path`: a mailer that took it (renamed it, or linked
// and unlinked it) may have sent it without what was just written.
bool still_named(const std::string& path, std::uint64_t inode) {
  const platform::FileInfo named = platform::file_info(path);
  return named.exists && named.inode == inode;
}

// Before taking a packet lock right after letting go of the kept ones for
// their time: a short pause, so that a run waiting for one of them gets it
// first instead of this run taking it back before the waiter wakes.
void give_waiters_their_turn(OutboundState& outbound) {
  if (outbound.released_overdue_ms < 0) return;
  const std::int64_t since = platform::monotonic_ms() - outbound.released_overdue_ms;
  outbound.released_overdue_ms = -1;
  if (since >= 0 && since < waiter_turn_ms) platform::sleep_ms(static_cast<unsigned>(waiter_turn_ms - since));
}

// Logs that the packet was taken while this run appended to it.
void log_taken(core::EventLog& log, const std::string& path) {
  log.log('^', platform::format_text("Packet %s was taken while a message was added to it: the message is packed again",
                                     path.c_str()));
}

// One try of append_to_packet; `taken` is set when the packet was taken
// from under the append (the message is then to be packed again).
PacketAppend append_once(core::EventLog& log, OutboundState& outbound, const std::string& path,
                         const std::function<std::string()>& make_header, std::string_view message, bool& taken) {
  taken = false;
  auto known = outbound.checked_packets.find(path);
  if (known != outbound.checked_packets.end() && known->second.file.is_open()) {
    // Still open and locked from the last append (kept packets are let go
    // of once their time is up, see release_overdue_packets). Only a mailer
    // that took it (or anything that put another file under its name), or a
    // program that takes no lock, has changed it since: looked up by name.
    OutboundState::CheckedPacket& entry = known->second;
    const platform::FileInfo named = platform::file_info(path);
    if (named.exists && named.inode == entry.inode) {
      std::optional<std::uint64_t> size =
          append_locked(log, &entry, path, make_header, message, entry.file, named.inode, named.size);
      if (!size) {
        drop_kept(outbound, entry);
        return PacketAppend::write_failed;
      }
      entry.size = *size;
      if (still_named(path, entry.inode)) return PacketAppend::appended;
      forget_packet(outbound, path);
      taken = true;
      return PacketAppend::appended;
    }
    drop_kept(outbound, entry);
  }
  give_waiters_their_turn(outbound);
  for (int attempt = 0; attempt < 3; ++attempt) {
    platform::File packet;
    if (platform::Status opened = packet.open(path, platform::OpenMode::read_write); !opened.ok()) {
      if (!opened.missing()) return PacketAppend::open_failed;
      std::string whole = make_header();
      whole += message;
      whole += closing_zeros();
      platform::StagedFile staged;
      if (platform::Status written = staged.stage(platform::directory_part(path), whole); !written.ok())
        return written.no_space() ? PacketAppend::write_failed : PacketAppend::open_failed;
      platform::File made;
      const platform::Status published = staged.publish(path, &made);
      if (published.ok()) {
        OutboundState::CheckedPacket& entry = outbound.checked_packets[path];
        drop_kept(outbound, entry);
        platform::FileInfo made_info;
        (void)made.info(made_info);  // inode 0 when unknown: the packet is then never taken for this one
        entry.inode = made_info.inode;
        entry.size = whole.size();
        if (made.try_lock_exclusive().ok()) keep(outbound, entry, std::move(made));
        return PacketAppend::created;
      }
      if (published.name_taken()) continue;  // another run made it meanwhile
      return PacketAppend::open_failed;
    }
    if (platform::Status locked = packet.try_lock_exclusive(); !locked.ok()) {
      if (!locked.busy()) return PacketAppend::write_failed;
      // Another run appends to it. Never wait while holding packets: two
      // runs sharing the outbound could each wait for the other's.
      release_kept_packets(outbound);
      ++outbound.lock_waits;
      if (!packet.lock_exclusive().ok()) return PacketAppend::write_failed;
    }
    platform::FileInfo info;
    (void)packet.info(info);  // links 0 when unknown: tried again
    if (info.links == 0) continue;  // sent and removed while this run waited for it
    OutboundState::CheckedPacket& entry = outbound.checked_packets[path];
    drop_kept(outbound, entry);
    const bool seen = entry.size != 0;
    std::optional<std::uint64_t> size =
        append_locked(log, seen ? &entry : nullptr, path, make_header, message, packet, info.inode, info.size);
    if (!size) {
      if (!seen) forget_packet(outbound, path);
      return PacketAppend::write_failed;
    }
    if (!still_named(path, info.inode)) {
      forget_packet(outbound, path);
      taken = true;
      return PacketAppend::appended;
    }
    entry.inode = info.inode;
    entry.size = *size;
    keep(outbound, entry, std::move(packet));
    return PacketAppend::appended;
  }
  return PacketAppend::open_failed;
}

}  // namespace

void release_overdue_packets(OutboundState& outbound) {
  if (outbound.kept_packets == 0 || platform::monotonic_ms() - outbound.kept_since_ms < kept_lock_limit_ms) return;
  release_kept_packets(outbound);
  outbound.released_overdue_ms = platform::monotonic_ms();
}

PacketAppend append_to_packet(core::EventLog& log, OutboundState& outbound, const std::string& path,
                              const std::function<std::string()>& make_header, std::string_view message) {
  release_overdue_packets(outbound);
  // A packet taken from under the append may have gone out without the
  // message: it is packed again, into the packet now under that name (a
  // new one, as a rule). A duplicate at worst, never a loss.
  for (int round = 0;; ++round) {
    bool taken = false;
    PacketAppend result = append_once(log, outbound, path, make_header, message, taken);
    if (!taken) return result;
    log_taken(log, path);
    if (round == 3) return PacketAppend::write_failed;
  }
}

}  // namespace transport
