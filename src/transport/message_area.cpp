/*
 * Creates the next numbered `*.msg` file of a directory and writes the stored header and control
 * lines of an originated message. new_message_file first reads the number in the lastread file. It
 * then finds the highest existing number through a cache in program.msg_numbers, keyed by the
 * directory's device and inode and kept valid by its modification time. It tries exclusive
 * creation upward from one past the larger of the two, writes lastread, and finally lets
 * note_created carry the cache across its own creation. The stat taken before the listing and the
 * one just before creating must both be passed to note_created, or the cache could hide a foreign
 * change.
 */
#include "transport/message_area.h"

#include <cstdint>
#include <string>

#include "netmail/msg_header.h"
#include "platform/clock.h"
#include "platform/dir_list.h"
#include "platform/path.h"
#include "platform/text_format.h"
#include "run/event_log.h"
#include "run/program.h"

namespace transport {

namespace {

// Directories whose highest number is remembered at once; the oldest goes.
constexpr std::size_t memo_limit = 8;

// An empty directory text means the root, matching join_path, which puts names like "/lastread"
// there.
std::string directory_for_stat(std::string_view directory) {
  return directory.empty() ? std::string("/") : std::string(directory);
}

// The highest `N.msg` number of the directory by a fresh listing.
std::uint16_t list_highest_number(std::string_view directory) {
  std::uint16_t highest = 0;
  for (const platform::DirEntry& entry : platform::list_matching(platform::join_path(directory, "*.msg"))) {
    if (entry.is_directory) continue;
    long number = netmail::read_decimal(entry.name);
    if (number > highest && number <= highest_message_number) highest = static_cast<std::uint16_t>(number);
  }
  return highest;
}

// Entries are matched by device and inode, not by path text, so two spellings of one directory
// share a single entry.
run::MessageNumberMemo* find_memo(run::Program& program, const platform::FileInfo& info) {
  for (run::MessageNumberMemo& memo : program.msg_numbers)
    if (memo.device == info.device && memo.inode == info.inode) return &memo;
  return nullptr;
}

void forget_memo(run::Program& program, const platform::FileInfo& info) {
  std::erase_if(program.msg_numbers, [&](const run::MessageNumberMemo& memo) {
    return memo.device == info.device && memo.inode == info.inode;
  });
}

// The highest number of the directory: remembered while the directory's
// modification time stands still, listed afresh otherwise. `info` receives
// the directory's state as it was before the listing.
std::uint16_t highest_number(run::Program& program, std::string_view directory, platform::FileInfo& info) {
  info = platform::file_info(directory_for_stat(directory));
  if (!info.exists || !info.is_directory) return list_highest_number(directory);
  if (run::MessageNumberMemo* memo = find_memo(program, info); memo && memo->mtime_ns == info.mtime_ns)
    return memo->highest;
  std::uint16_t highest = list_highest_number(directory);
  forget_memo(program, info);
  if (program.msg_numbers.size() >= memo_limit) program.msg_numbers.erase(program.msg_numbers.begin());
  program.msg_numbers.push_back({info.device, info.inode, info.mtime_ns, highest});
  return highest;
}

// After our own creation of message `number`: the memo stays valid only when
// nothing else changed the directory between its listing (`listed`) and the
// creation (`just_before`); it then takes the directory's new modification
// time, which our creation changed.
void note_created(run::Program& program, std::string_view directory, const platform::FileInfo& listed,
                  const platform::FileInfo& just_before, std::uint16_t number) {
  // The entry stays only if three things hold. Its time still equals the listing's. The stat taken
  // just before creation saw the same time. The directory after creation is the same device and
  // inode. Example: listed at time T, creation changes it to T2, and the entry takes T2 with the
  // created number. The next call then hits the cache without listing.
  run::MessageNumberMemo* memo = find_memo(program, listed);
  if (memo == nullptr) return;
  platform::FileInfo after = platform::file_info(directory_for_stat(directory));
  if (memo->mtime_ns != listed.mtime_ns || just_before.mtime_ns != listed.mtime_ns ||
      after.device != listed.device || after.inode != listed.inode) {
    forget_memo(program, listed);
    return;
  }
  memo->mtime_ns = after.mtime_ns;
  if (number > memo->highest) memo->highest = number;
}

void write_lastread(platform::File& lastread, std::uint32_t number) {
  // The number is stored as a little-endian u16 at offset 0. Callers pass numbers no higher than
  // 65535, and write results are ignored.
  std::uint8_t bytes[2] = {static_cast<std::uint8_t>(number & 0xff), static_cast<std::uint8_t>((number >> 8) & 0xff)};
  (void)lastread.seek(0);
  (void)lastread.write(bytes, sizeof bytes);
}

}  // namespace

std::string message_file_path(std::string_view directory, std::uint32_t number) {
  return platform::join_path(directory, std::to_string(number) + ".msg");
}

platform::File new_message_file(run::Program& program, std::string_view directory, std::string& out_path) {
  out_path.clear();
  const bool update_lastread = program.config.update_lastread != 0;
  const std::string lastread_path = platform::join_path(directory, "lastread");

  std::uint32_t number = 0;
  platform::File lastread;
  if (lastread.open(lastread_path, update_lastread ? platform::OpenMode::read_write : platform::OpenMode::read)) {
    // The bytes start at 0, so a lastread file shorter than two bytes yields a smaller number
    // instead of garbage.
    std::uint8_t bytes[2] = {0, 0};
    (void)lastread.read(bytes, sizeof bytes);
    number = static_cast<std::uint32_t>(bytes[0] | (bytes[1] << 8));
    // With update_lastread off, the file is only read and closed at once. With it on, the same
    // handle is kept for the write at the end.
    if (!update_lastread) lastread.close();
  } else if (update_lastread) {
    (void)lastread.open(lastread_path, platform::OpenMode::read_write_create);
  }
  if (update_lastread && !lastread.is_open()) {
    run::log_event(program, '!', platform::format_text("Can't create %s.", lastread_path.c_str()));
    return platform::File();
  }

  platform::FileInfo before;
  std::uint16_t highest = highest_number(program, directory, before);
  // The new number is one above the larger of the lastread number and the highest file. Example:
  // lastread 40 and highest file 12 give 41. With lastread 65535 the number is 65536, no creation
  // is tried, `out_path` is emptied and lastread is not written.
  if (highest > number) number = highest;
  ++number;

  const platform::FileInfo just_before = platform::file_info(directory_for_stat(directory));
  platform::File file;
  std::uint32_t created = 0;
  // Only "name taken" moves on to the next number. Any other error ends the loop, leaving
  // `out_path` at the path that failed.
  for (std::uint32_t n = number; n <= highest_message_number; ++n) {
    out_path = message_file_path(directory, n);
    if (file.open(out_path, platform::OpenMode::create_exclusive)) {
      created = n;
      break;
    }
    if (!platform::error_is_name_taken(file.error())) break;
  }
  if (number > highest_message_number) out_path.clear();

  if (update_lastread) {
    // Lastread receives the created number or, when nothing was created, the first number tried.
    if (created != 0) write_lastread(lastread, created);
    else if (number <= highest_message_number) write_lastread(lastread, number);
    lastread.close();
  }
  if (created != 0) note_created(program, directory, before, just_before, static_cast<std::uint16_t>(created));
  return file;
}

bool write_message_header(run::Program& program, std::string_view from_name, const netmail::FidoAddress& from,
                          std::string_view to_name, const netmail::FidoAddress& to, std::string_view subject,
                          std::string_view msgid_suffix, platform::File& file) {
  netmail::MsgHeader header;
  // One less than each field width is kept, giving the documented 35, 35 and 71 characters.
  header.from_name = std::string(from_name.substr(0, netmail::from_name_width - 1));
  header.to_name = std::string(to_name.substr(0, netmail::to_name_width - 1));
  header.subject = std::string(subject.substr(0, netmail::subject_width - 1));
  header.date_time = netmail::format_date_text(platform::local_now());
  header.dest_node = to.node;
  header.orig_node = from.node;
  header.orig_net = from.net;
  header.dest_net = to.net;
  header.attribute = program.config.kill_sent_created ? 0x0181 : 0x0101;
  netmail::MsgHeaderBytes bytes = netmail::encode_msg_header(header);
  // A failed header write does not stop the control lines. The result is true only when both
  // writes succeeded.
  bool ok = file.write(bytes.data(), bytes.size());

  std::string lines = platform::format_text("\1INTL %u:%u/%u %u:%u/%u\r", to.zone, to.net, to.node, from.zone,
                                            from.net, from.node);
  if (from.point != 0) lines += platform::format_text("\1FMPT %u\r", from.point);
  if (to.point != 0) lines += platform::format_text("\1TOPT %u\r", to.point);
  // The serial is taken here, after the header write, and printed as eight lower-case hex digits.
  std::uint32_t serial = run::next_serial(program);
  lines += "\1MSGID: " + netmail::format_address(from) + std::string(msgid_suffix) +
           platform::format_text(" %08x\r", static_cast<unsigned>(serial));
  return file.write(lines) && ok;
}

}  // namespace transport
