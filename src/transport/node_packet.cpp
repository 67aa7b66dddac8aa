#include "transport/node_packet.h"

#include "platform/file_ops.h"
#include "platform/path.h"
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
  if (!staged.stage(platform::directory_part(path), bytes)) return {};
  for (int n = 0; n < 1000; ++n) {
    std::string name = path;
    name += ".bad";
    if (n != 0) name += "." + std::to_string(n);
    int rc = staged.publish(name);
    if (rc == 0) return name;
    if (!platform::error_is_name_taken(rc)) return {};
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
  }
  result.end = pos;
  return result;
}

}  // namespace

PacketEnd find_packet_end(std::string_view bytes, std::uint64_t first_message) {
  if (bytes.size() < packet_header_size) return PacketEnd{};
  return walk_messages(bytes, first_message < packet_header_size ? packet_header_size : first_message);
}

PacketAppend append_to_packet(core::EventLog& log, core::RunCounters& counters, const std::string& path,
                              std::string_view header, std::string_view message) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    platform::File packet;
    if (!packet.open(path, platform::OpenMode::read_write)) {
      if (!platform::error_is_missing(packet.error())) return PacketAppend::open_failed;
      std::string whole(header);
      whole += message;
      whole += closing_zeros();
      platform::StagedFile staged;
      if (!staged.stage(platform::directory_part(path), whole))
        return platform::error_is_no_space(staged.error()) ? PacketAppend::write_failed : PacketAppend::open_failed;
      int rc = staged.publish(path);
      if (rc == 0) {
        counters.checked_packets[path] = {platform::file_info(path).inode, whole.size()};
        return PacketAppend::created;
      }
      if (platform::error_is_name_taken(rc)) continue;  // another run made it meanwhile
      return PacketAppend::open_failed;
    }
    if (!packet.lock_exclusive()) return PacketAppend::write_failed;
    platform::FileInfo info = packet.info();
    // Read through what this run has not seen yet: from the closing zeros it
    // left, or the whole packet.
    std::uint64_t from = 0;
    auto known = counters.checked_packets.find(path);
    if (known != counters.checked_packets.end() && known->second.inode == info.inode &&
        known->second.size >= packet_header_size + 2 && info.size >= known->second.size)
      from = known->second.size - 2;
    std::string bytes;
    PacketEnd end;
    if (from != 0 && info.size == known->second.size) {
      // Just as this run left it: its closing zeros are where they were.
      end.end = from;
      end.sound = true;
    } else if (!packet.read_at(from, static_cast<std::size_t>(info.size - from), bytes)) {
      return PacketAppend::write_failed;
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
      const bool headless = info.size < packet_header_size;
      std::string_view cut = std::string_view(bytes).substr(headless ? 0 : static_cast<std::size_t>(at - from));
      std::string kept = cut.empty() ? std::string() : keep_cut_bytes(path, cut);
      if (!cut.empty() && kept.empty()) return PacketAppend::write_failed;  // never cut what is not kept
      if (headless) {
        at = 0;
        write.insert(0, header);
      }
      log.log('^', platform::format_text("Packet %s was damaged: %llu bytes cut off, kept as %s", path.c_str(),
                                         static_cast<unsigned long long>(cut.size()),
                                         kept.empty() ? "nothing" : kept.c_str()));
    }
    const std::uint64_t new_size = at + write.size();
    bool ok = packet.write_at(at, write);
    if (ok && info.size > new_size) ok = packet.truncate(new_size);
    if (!ok) {
      // Put back the closing zeros where they were and drop what went in.
      (void)packet.truncate(std::max<std::uint64_t>(info.size, at + 2));
      if (end.sound) (void)packet.write_at(at, closing_zeros());
      return PacketAppend::write_failed;
    }
    counters.checked_packets[path] = {info.inode, new_size};
    return PacketAppend::appended;  // the lock goes with the close
  }
  return PacketAppend::open_failed;
}

}  // namespace transport
