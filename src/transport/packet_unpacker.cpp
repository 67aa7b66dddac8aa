#include "transport/packet_unpacker.h"

#include <algorithm>
#include <cctype>
#include <new>

#include "netmail/fido_address.h"
#include "netmail/msg_header.h"
#include "platform/dir_list.h"
#include "platform/file_ops.h"
#include "platform/path.h"
#include "run/event_log.h"
#include "run/program.h"
#include "transport/message_area.h"
#include "transport/packet.h"

namespace transport {

namespace {

// fromdir and a name: one separator between them unless the directory is
// empty (the current directory) or already ends in one.
std::string join_from_dir(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  return platform::join_path(dir, name);
}

// Reads a NUL-ended string at `pos`, keeping at most the string limit; moves
// `pos` past the NUL (or to the end of the data when there is none).
std::string read_packed_string(std::string_view data, std::size_t& pos) {
  std::size_t end = data.find('\0', pos);
  if (end == std::string_view::npos) end = data.size();
  std::string text(data.substr(pos, std::min(end - pos, packed_string_limit)));
  pos = end < data.size() ? end + 1 : end;
  return text;
}

bool starts_with_area(std::string_view text) {
  if (text.size() < 4) return false;
  static constexpr char area[] = "AREA";
  for (std::size_t i = 0; i < 4; ++i)
    if (std::toupper(static_cast<unsigned char>(text[i])) != area[i]) return false;
  return true;
}

enum class PacketOutcome { finished, stays };

// Writes one stored message; false (after logging, the partial file removed)
// when it could not be created or written completely.
bool write_unpacked_message(run::Program& program, const std::string& to_dir, const netmail::MsgHeader& header,
                            std::string_view text) {
  std::string path;
  platform::File file = new_message_file(program, to_dir, path);
  if (!file.is_open()) {
    run::log_event(program, '!', "Can't Create New Message");
    return false;
  }
  netmail::MsgHeaderBytes head = netmail::encode_msg_header(header);
  std::string bytes(head.begin(), head.end());
  bytes.append(text);
  bytes.push_back('\0');
  bool written = file.write(bytes);
  bool closed = file.close();
  if (!written || !closed) {
    (void)platform::remove_file(path);
    run::log_event(program, '!', "Can't write " + path);
    return false;
  }
  return true;
}

PacketOutcome unpack_one(run::Program& program, const std::string& from_dir, const std::string& to_dir,
                         std::string_view data) {
  PacketHeader packet;
  platform::Bytes bytes(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  if (!decode_packet_header(bytes, packet) || packet.packet_type != packet_type_2) {
    run::log_event(program, '^', "Not a Type-2 packet");
    return PacketOutcome::stays;
  }
  std::size_t pos = packet_header_size;
  for (;;) {
    PackedFixed fixed;
    if (!decode_packed_fixed(bytes.subspan(pos), fixed)) return PacketOutcome::finished;
    // Zero bytes where a message would start end the packet: the closing
    // pair and any padding after it.
    if (fixed.message_type == 0) return PacketOutcome::finished;
    pos += packed_fixed_size;

    netmail::MsgHeader header;
    // The date is a fixed 20-byte field; its text ends at its first NUL.
    std::size_t date_width = std::min(packed_date_size, data.size() - pos);
    header.date_time = std::string(data.substr(pos, date_width));
    header.date_time.resize(std::min(header.date_time.find('\0'), header.date_time.size()));
    pos += date_width;
    header.to_name = read_packed_string(data, pos);
    header.from_name = read_packed_string(data, pos);
    std::string subject = read_packed_string(data, pos);
    header.dest_node = fixed.dest_node;
    header.orig_node = fixed.orig_node;
    header.cost = fixed.cost;
    header.orig_net = fixed.orig_net;
    header.dest_net = fixed.dest_net;
    header.attribute = fixed.attribute & unpacked_attribute_mask;
    header.subject = (header.attribute & netmail::attr_att) ? attach_subject(from_dir, subject) : subject;

    std::string_view rest = data.substr(pos);
    if (starts_with_area(rest)) {
      run::log_event(program, '^', "PKT contains echomail");
      return PacketOutcome::stays;
    }
    std::size_t end = rest.find('\0');
    std::string_view text = rest.substr(0, end);
    pos += end == std::string_view::npos ? rest.size() : end + 1;
    if (!write_unpacked_message(program, to_dir, header, text)) return PacketOutcome::stays;
  }
}

}  // namespace

std::string attach_subject(std::string_view from_dir, std::string_view subject) {
  std::string out;
  std::string word;
  std::size_t pos = 0;
  for (;;) {
    pos = netmail::split_token(subject, word, pos, ' ');
    if (word.empty()) break;
    platform::PathParts parts = platform::split_path(word);
    std::string path = platform::native_path(join_from_dir(from_dir, parts.name + parts.extension));
    std::size_t needed = out.size() + (out.empty() ? 0 : 1) + path.size();
    if (needed > netmail::subject_width - 1) break;
    if (!out.empty()) out.push_back(' ');
    out += path;
  }
  return out;
}

void unpack_packets(run::Program& program, const std::string& from_dir, const std::string& to_dir) {
  std::vector<platform::DirEntry> entries = platform::list_matching(join_from_dir(from_dir, "*.pkt"));
  std::erase_if(entries, [](const platform::DirEntry& e) { return e.is_directory; });
  if (entries.empty()) {
    run::log_event(program, '^', "No PKT files found");
    return;
  }
  for (const platform::DirEntry& entry : entries) {
    std::string path = join_from_dir(from_dir, entry.name);
    run::log_event(program, '#', "Unpacking " + path);
    std::string data;
    bool read = false;
    try {
      read = platform::read_file(path, data);
    } catch (const std::bad_alloc&) {
      // A file too large to hold is no packet we can take apart; it stays.
      data = std::string();
    }
    if (!read) {
      run::log_event(program, '!', "Can't open " + path);
      continue;
    }
    if (unpack_one(program, from_dir, to_dir, data) == PacketOutcome::finished)
      (void)platform::remove_file(path);
  }
}

}  // namespace transport
