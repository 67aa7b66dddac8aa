/*
 * Reads and writes the three files of a JAM base, plus the CRC and seconds-based dates the base
 * uses. The .jhr holds a base header followed by message headers with their subfields, the .jdx
 * holds fixed index records, and the .jdt holds text. open_jam_files and open_or_create_jam_base
 * open all three and check the signature. lock_jam_base and unlock_jam_base hold the first byte of
 * .jhr, and reread and write_jam_base_header get the base header again or put it back.
 * append_jam_record adds a message at the end of each file and records the old lengths, which
 * cut_jam_back uses to undo it. The encode and decode pairs fix the byte layout field by field.
 */
#include "netmail/jam_base.h"

#include <algorithm>
#include <cstring>

#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/staged_file.h"

namespace netmail {

namespace {

// These are the four bytes that must start .jhr and every message header; the reads compare
// against them to refuse foreign data.
constexpr std::uint8_t jam_signature[4] = {'J', 'A', 'M', 0};

std::string file_of(const std::string& base_path, const char* extension) { return base_path + extension; }

// A writable open creates a missing companion, so a base whose .jdx or .jdt is gone gets an empty
// one instead of failing.
bool open_companion(const std::string& path, bool writable, platform::File& file) {
  return file.open(path, writable ? platform::OpenMode::read_write_create : platform::OpenMode::read).ok();
}

}  // namespace

std::string encode_jam_base_header(const JamBaseHeader& header) {
  std::string out(jam_base_header_size, '\0');
  auto bytes = platform::as_mutable_bytes(out);
  std::memcpy(out.data(), header.signature.data(), 4);
  platform::put_u32(bytes, 4, header.date_created);
  platform::put_u32(bytes, 8, header.mod_counter);
  platform::put_u32(bytes, 12, header.active_msgs);
  platform::put_u32(bytes, 16, header.password_crc);
  platform::put_u32(bytes, 20, header.base_msg_num);
  std::memcpy(out.data() + 24, header.reserved.data(), header.reserved.size());
  return out;
}

bool decode_jam_base_header(platform::Bytes bytes, JamBaseHeader& header) {
  if (bytes.size() < jam_base_header_size) return false;
  std::copy_n(bytes.begin(), 4, header.signature.begin());
  header.date_created = platform::get_u32(bytes, 4);
  header.mod_counter = platform::get_u32(bytes, 8);
  header.active_msgs = platform::get_u32(bytes, 12);
  header.password_crc = platform::get_u32(bytes, 16);
  header.base_msg_num = platform::get_u32(bytes, 20);
  std::copy_n(bytes.begin() + 24, header.reserved.size(), header.reserved.begin());
  return true;
}

// Writes the signature, Revision at 4 and a zero word at 6, then seventeen 32-bit fields from
// offset 8 in the order of `fields`. decode_jam_msg_header walks the same list, so the two lists
// must change together. For example, TxtLen is the fifteenth field and lands at 8 + 14 × 4 = 64.
std::string encode_jam_msg_header(const JamMsgHeader& h) {
  std::string out(jam_msg_header_size, '\0');
  auto bytes = platform::as_mutable_bytes(out);
  std::memcpy(out.data(), jam_signature, 4);
  platform::put_u16(bytes, 4, h.revision);
  platform::put_u16(bytes, 6, 0);
  const std::uint32_t fields[] = {h.subfield_len, h.times_read,    h.msgid_crc,      h.reply_crc,
                                  h.reply_to,     h.reply_1st,     h.reply_next,     h.date_written,
                                  h.date_received, h.date_processed, h.message_number, h.attribute,
                                  h.attribute2,   h.offset,        h.txt_len,        h.password_crc,
                                  h.cost};
  std::size_t offset = 8;
  for (std::uint32_t value : fields) {
    platform::put_u32(bytes, offset, value);
    offset += 4;
  }
  return out;
}

// Refuses a short buffer or one without the signature, so an index offset that points at anything
// else gives false.
bool decode_jam_msg_header(platform::Bytes bytes, JamMsgHeader& h) {
  if (bytes.size() < jam_msg_header_size || std::memcmp(bytes.data(), jam_signature, 4) != 0) return false;
  h.revision = platform::get_u16(bytes, 4);
  std::uint32_t* fields[] = {&h.subfield_len, &h.times_read,    &h.msgid_crc,      &h.reply_crc,
                             &h.reply_to,     &h.reply_1st,     &h.reply_next,     &h.date_written,
                             &h.date_received, &h.date_processed, &h.message_number, &h.attribute,
                             &h.attribute2,   &h.offset,        &h.txt_len,        &h.password_crc,
                             &h.cost};
  std::size_t offset = 8;
  for (std::uint32_t* field : fields) {
    *field = platform::get_u32(bytes, offset);
    offset += 4;
  }
  return true;
}

void append_jam_subfield(std::string& out, std::uint16_t lo_id, std::string_view data) {
  platform::append_u16(out, lo_id);
  platform::append_u16(out, 0);
  platform::append_u32(out, static_cast<std::uint32_t>(data.size()));
  out.append(data);
}

// Walks id-and-length heads until fewer bytes than a head remain. A length that runs past the end
// stops the walk: the subfields before it are kept, and that one and the rest are dropped. pos
// never passes bytes.size(), so the unsigned subtraction cannot wrap.
std::vector<JamSubfield> decode_jam_subfields(std::string_view bytes) {
  std::vector<JamSubfield> out;
  std::size_t pos = 0;
  while (bytes.size() - pos >= jam_subfield_header_size) {
    const platform::Bytes head = platform::as_bytes(bytes.substr(pos, jam_subfield_header_size));
    const std::uint16_t lo_id = platform::get_u16(head, 0);
    const std::uint32_t length = platform::get_u32(head, 4);
    pos += jam_subfield_header_size;
    if (length > bytes.size() - pos) break;
    out.push_back({lo_id, std::string(bytes.substr(pos, length))});
    pos += length;
  }
  return out;
}

// A bitwise CRC-32 with the reflected polynomial 0xEDB88320 and start value 0xFFFFFFFF, with no
// final inversion, over the text with ASCII capitals lowered. Names that differ only in case get
// one CRC, and empty text gives 0xFFFFFFFF.
std::uint32_t jam_crc32(std::string_view text) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte >= 'A' && byte <= 'Z') byte = static_cast<unsigned char>(byte - 'A' + 'a');
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc;
}

// Returns seconds since 1970 from years since 1900 and a 0-based month, counting every fourth year
// as leap; (y + 1) / 4 counts the leap days of the earlier years. Example, 1 March 1972 given as
// (72, 2, 1): y = 2, so days = 730 + 0, then 59 for January and February makes 789, and the leap
// day makes 790.
std::uint32_t jam_time(int year, int month, int day, int hour, int minute, int second) {
  constexpr int days_before_month[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
  const std::int64_t y = static_cast<std::int64_t>(year) - 70;
  std::int64_t days = 365 * y + (y + 1) / 4;
  // The clamp only guards the table lookup; the leap test below still uses the raw month.
  const int month_index = std::clamp(month, 0, 12);
  days += days_before_month[month_index] + (static_cast<std::int64_t>(day) - 1);
  if (year % 4 == 0 && month > 1) days += 1;
  const std::int64_t seconds = days * 86400 + static_cast<std::int64_t>(hour) * 3600 +
                               static_cast<std::int64_t>(minute) * 60 + second;
  return static_cast<std::uint32_t>(seconds);
}

std::uint32_t jam_time(const platform::LocalTime& time) {
  return jam_time(time.year - 1900, time.month - 1, time.day, time.hour, time.minute, time.second);
}

std::uint32_t jam_now() { return jam_time(platform::local_now()); }

// The inverse of jam_time, using the same every-fourth-year rule: whole days come off year by year
// from 1970, then month by month, with December taking whatever remains. Example, 31536000 seconds
// is 365 days; 1970 takes all of them, leaving day 0 of 1971, which is returned as 1 January 1971,
// 00:00:00.
platform::LocalTime jam_local_time(std::uint32_t seconds) {
  constexpr int days_in_month[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  platform::LocalTime t;
  std::uint32_t days = seconds / 86400;
  std::uint32_t rest = seconds % 86400;
  t.hour = static_cast<int>(rest / 3600);
  t.minute = static_cast<int>(rest / 60 % 60);
  t.second = static_cast<int>(rest % 60);
  int year = 1970;
  for (;;) {
    const std::uint32_t length = year % 4 == 0 ? 366 : 365;
    if (days < length) break;
    days -= length;
    ++year;
  }
  int month = 0;
  for (; month < 11; ++month) {
    const std::uint32_t length = static_cast<std::uint32_t>(days_in_month[month] + (month == 1 && year % 4 == 0));
    if (days < length) break;
    days -= length;
  }
  t.year = year;
  t.month = month + 1;
  t.day = static_cast<int>(days) + 1;
  return t;
}

// Opens .jhr without creating it, so a missing base reports missing and open_or_create_jam_base
// can tell that apart from a failure. The header is decoded only after the signature matches.
// locked starts false, so unlock_jam_base does nothing until a lock is taken.
JamOpen open_jam_files(const std::string& base_path, bool writable, JamBaseFiles& files, JamBaseHeader& header) {
  files.base_path = base_path;
  files.locked = false;
  const auto mode = writable ? platform::OpenMode::read_write : platform::OpenMode::read;
  if (platform::Status opened = files.jhr.open(file_of(base_path, ".jhr"), mode); !opened.ok())
    return opened.missing() ? JamOpen::missing : JamOpen::failed;
  std::string bytes;
  if (!files.jhr.read_at(0, jam_base_header_size, bytes).ok() || bytes.size() < jam_base_header_size ||
      std::memcmp(bytes.data(), jam_signature, 4) != 0) {
    // A foreign or truncated file: writing a base header over it and
    // appending behind it would destroy it.
    (void)files.jhr.close();
    return JamOpen::damaged;
  }
  (void)decode_jam_base_header(platform::as_bytes(bytes), header);
  if (!open_companion(file_of(base_path, ".jdx"), writable, files.jdx) ||
      !open_companion(file_of(base_path, ".jdt"), writable, files.jdt)) {
    (void)files.jhr.close();
    (void)files.jdx.close();
    return JamOpen::failed;
  }
  return JamOpen::opened;
}

// Creates a base only when open_jam_files reports it missing; opened, damaged and failed pass
// straight through, so a foreign .jhr is never overwritten. The companions are made first, each
// only if absent and with an exclusive create. The .jhr is staged in its own directory and
// published last, so a .jhr never appears before its companions do.
JamOpen open_or_create_jam_base(const std::string& base_path, std::uint32_t now, JamBaseFiles& files,
                                JamBaseHeader& header) {
  JamOpen opened = open_jam_files(base_path, true, files, header);
  if (opened != JamOpen::missing) return opened;
  header = JamBaseHeader{};
  header.date_created = now;
  const std::string jhr = file_of(base_path, ".jhr");
  std::vector<std::string> made;
  bool ok = true;
  // Once a create fails the rest are skipped. `made` lists only the files made here, so cleanup
  // never removes one that was already there.
  for (const char* extension : {".jlr", ".jdx", ".jdt"}) {
    const std::string companion = file_of(base_path, extension);
    if (!ok || platform::file_info(companion).exists) continue;
    ok = platform::create_exclusive_empty(companion).ok();
    if (ok) made.push_back(companion);
  }
  platform::StagedFile staged;
  ok = ok && staged.stage(platform::directory_part(jhr), encode_jam_base_header(header)).ok();
  platform::Status published;
  if (ok) published = staged.publish(jhr);
  if (ok && published.name_taken()) {
    // Another program made the base meanwhile: use that one.
    return open_jam_files(base_path, true, files, header);
  }
  if (!ok || !published.ok()) {
    for (const std::string& companion : made) (void)platform::remove_file(companion);
    return JamOpen::failed;
  }
  return open_jam_files(base_path, true, files, header) == JamOpen::opened ? JamOpen::created : JamOpen::failed;
}

// Waits up to jam_lock_wait_ms for the first byte of .jhr and records whether the lock was taken,
// so the unlock matches.
bool lock_jam_base(JamBaseFiles& files) {
  files.locked = files.jhr.lock_first_byte(jam_lock_wait_ms).ok();
  return files.locked;
}

void unlock_jam_base(JamBaseFiles& files) {
  if (files.locked) files.jhr.unlock_first_byte();
  files.locked = false;
}

bool reread_jam_base_header(JamBaseFiles& files, JamBaseHeader& header) {
  std::string bytes;
  if (!files.jhr.read_at(0, jam_base_header_size, bytes).ok() || bytes.size() < jam_base_header_size ||
      std::memcmp(bytes.data(), jam_signature, 4) != 0)
    return false;
  return decode_jam_base_header(platform::as_bytes(bytes), header);
}

bool write_jam_base_header(JamBaseFiles& files, const JamBaseHeader& header) {
  return files.jhr.write_at(0, encode_jam_base_header(header)).ok();
}

// Counts live messages from the index rather than from ActiveMsgs, reading only whole records. An
// entry is skipped if its offset is 0xFFFFFFFF or its header cannot be read or decoded; otherwise
// it counts unless its deleted bit is set. A failed index read gives 0.
std::uint32_t count_active_jam_messages(JamBaseFiles& files) {
  std::string records;
  std::uint64_t jdx_size = 0;
  (void)files.jdx.size(jdx_size);  // unknown: 0, nothing counted
  const std::uint64_t entries = jdx_size / jam_index_record_size;
  if (!files.jdx.read_at(0, static_cast<std::size_t>(entries * jam_index_record_size), records).ok()) return 0;
  std::uint32_t live = 0;
  for (std::uint64_t i = 0; i * jam_index_record_size + jam_index_record_size <= records.size(); ++i) {
    const std::uint32_t offset =
        platform::get_u32(platform::as_bytes(records), static_cast<std::size_t>(i * jam_index_record_size + 4));
    if (offset == 0xFFFFFFFFu) continue;
    std::string head;
    JamMsgHeader msg;
    if (!files.jhr.read_at(offset, jam_msg_header_size, head).ok() || !decode_jam_msg_header(platform::as_bytes(head), msg))
      continue;
    if ((msg.attribute & jam_attr_deleted) == 0) ++live;
  }
  return live;
}

// Fills in the number, text offset and lengths of `msg`, then writes at the end of each file.
// `before` gets the old sizes even when the append is refused, so the caller can also cut back a
// later failure. Example: with BaseMsgNum 1, a 20-byte .jdx holds two whole 8-byte records, so the
// new message is number 3 and its record is written at byte 16.
JamAppend append_jam_record(JamBaseFiles& files, const JamBaseHeader& header, JamMsgHeader& msg,
                            std::string_view subfields, std::string_view text, std::uint32_t to_crc,
                            JamLengths& before) {
  std::uint64_t jhr_size = 0, jdx_size = 0, jdt_size = 0;
  if (!files.jhr.size(jhr_size).ok() || !files.jdx.size(jdx_size).ok() || !files.jdt.size(jdt_size).ok())
    return JamAppend::failed;
  before = {jhr_size, jdx_size, jdt_size};
  // An index cut inside a record (a killed writer of another kind) gets the
  // new record over its partial one.
  const std::uint64_t entries = jdx_size / jam_index_record_size;
  // The stored offsets and numbers are 32-bit, so an append that would push one past
  // jam_offset_limit is refused before anything is written.
  if (jhr_size + jam_msg_header_size + subfields.size() > jam_offset_limit ||
      jdt_size + text.size() > jam_offset_limit || entries + header.base_msg_num > jam_offset_limit)
    return JamAppend::too_big;

  msg.message_number = static_cast<std::uint32_t>(entries) + header.base_msg_num;
  msg.offset = static_cast<std::uint32_t>(jdt_size);
  msg.txt_len = static_cast<std::uint32_t>(text.size());
  msg.subfield_len = static_cast<std::uint32_t>(subfields.size());

  std::string index_record;
  platform::append_u32(index_record, to_crc);
  platform::append_u32(index_record, static_cast<std::uint32_t>(jhr_size));

  // Text first, then the header with its subfields, the index record last: a
  // reader never finds an index entry or a header whose data is missing.
  bool ok = files.jdt.write_at(jdt_size, text).ok();
  ok = ok && files.jhr.write_at(jhr_size, encode_jam_msg_header(msg) + std::string(subfields)).ok();
  ok = ok && files.jdx.write_at(entries * jam_index_record_size, index_record).ok();
  // After a failed write, the files are truncated back to `before`.
  if (!ok) {
    cut_jam_back(files, before);
    return JamAppend::failed;
  }
  return JamAppend::appended;
}

void cut_jam_back(JamBaseFiles& files, const JamLengths& lengths) {
  (void)files.jdx.truncate(lengths.jdx);
  (void)files.jhr.truncate(lengths.jhr);
  (void)files.jdt.truncate(lengths.jdt);
}

}  // namespace netmail
