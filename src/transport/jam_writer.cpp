#include "transport/jam_writer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/path.h"
#include "platform/text_format.h"

namespace transport {

namespace {

constexpr std::uint8_t jam_signature[4] = {'J', 'A', 'M', 0};

platform::MutableBytes as_mutable(std::string& s) {
  return {reinterpret_cast<std::uint8_t*>(s.data()), s.size()};
}

platform::Bytes as_bytes(std::string_view s) {
  return platform::as_bytes(s);
}

std::string file_of(const std::string& base_path, const char* extension) { return base_path + extension; }

// Puts a file back to `length`; used to undo a partial append.
void cut_back(const std::string& path, std::uint64_t length) {
  platform::File file;
  if (file.open(path, platform::OpenMode::read_write)) (void)file.truncate(length);
}

void log_write_failure(core::EventLog& log, const std::string& base_path) {
  log.log('!', platform::format_text("Can't write JAM Base %s", base_path.c_str()));
}

// A run killed between writing an index record and writing back the base
// header leaves ActiveMsgs one short: when the index and the counter
// disagree, the live messages (index entries that point at a header whose
// message is not deleted) are counted again.
void recount_active_messages(JamBase& base) {
  platform::File index;
  if (!index.open(file_of(base.base_path, ".jdx"), platform::OpenMode::read)) return;
  const std::uint64_t entries = index.size().value_or(0) / jam_index_record_size;
  if (entries == base.header.active_msgs) return;
  std::string records;
  if (!index.read_at(0, static_cast<std::size_t>(entries * jam_index_record_size), records)) return;
  std::uint32_t live = 0;
  for (std::uint64_t i = 0; i < entries; ++i) {
    const std::uint32_t offset = platform::get_u32(as_bytes(records), static_cast<std::size_t>(i * 8 + 4));
    if (offset == 0xFFFFFFFFu) continue;
    std::string head;
    if (!base.header_file.read_at(offset, jam_msg_header_size, head) || head.size() < jam_msg_header_size ||
        std::memcmp(head.data(), jam_signature, 4) != 0)
      continue;
    if ((platform::get_u32(as_bytes(head), 52) & jam_attr_deleted) == 0) ++live;
  }
  base.header.active_msgs = live;
}

}  // namespace

std::string encode_jam_base_header(const JamBaseHeader& header) {
  std::string out(jam_base_header_size, '\0');
  auto bytes = as_mutable(out);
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

std::string encode_jam_msg_header(const JamMsgHeader& h) {
  std::string out(jam_msg_header_size, '\0');
  auto bytes = as_mutable(out);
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

std::uint32_t jam_time(int year, int month, int day, int hour, int minute, int second) {
  constexpr int days_before_month[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
  const std::int64_t y = static_cast<std::int64_t>(year) - 70;
  std::int64_t days = 365 * y + (y + 1) / 4;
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

bool open_jam_base(core::EventLog& log, const std::string& base_path, JamBase& base, std::uint32_t now) {
  base.base_path = base_path;
  base.header = JamBaseHeader{};
  base.header_as_read.clear();
  base.appended = false;
  const std::string jhr = file_of(base_path, ".jhr");

  if (base.header_file.open(jhr, platform::OpenMode::read_write)) {
    std::string bytes(jam_base_header_size, '\0');
    const std::size_t got = base.header_file.read(bytes.data(), bytes.size());
    if (got < jam_base_header_size || std::memcmp(bytes.data(), jam_signature, 4) != 0) {
      // A foreign or truncated file: writing a base header over it and
      // appending behind it would destroy it.
      base.header_file.close();
      log.log('!', "Can't Open JAM Base");
      return false;
    }
    (void)decode_jam_base_header(as_bytes(bytes), base.header);
    base.header_as_read = std::move(bytes);
    base.header.mod_counter += 1;
    recount_active_messages(base);
    return true;
  }

  // A new base appears whole: its lastread, index and text files first
  // (empty; without a header file they are no base to any reader), then the
  // header file with its base header under its name in one step. An
  // existing header file is never truncated.
  base.header.date_created = now;
  // The companions this call made, to take away again when the base cannot
  // be made whole; existing ones are left as they are.
  std::vector<std::string> made;
  bool ok = true;
  for (const char* extension : {".jlr", ".jdx", ".jdt"}) {
    const std::string companion = file_of(base_path, extension);
    if (!ok || platform::file_info(companion).exists) continue;
    ok = platform::create_exclusive_empty(companion);
    if (ok) made.push_back(companion);
  }
  platform::StagedFile staged;
  ok = ok && staged.stage(platform::directory_part(jhr), encode_jam_base_header(base.header));
  int published = ok ? staged.publish(jhr) : -1;
  if (published != 0 && ok && platform::error_is_name_taken(published)) {
    // Another program made the base meanwhile: post into it.
    return open_jam_base(log, base_path, base, now);
  }
  if (published != 0) {
    for (const std::string& companion : made) (void)platform::remove_file(companion);
    log.log('!', "Can't Create JAM Base");
    return false;
  }
  if (!base.header_file.open(jhr, platform::OpenMode::read_write)) {
    log.log('!', "Can't Create JAM Base");
    return false;
  }
  base.header_as_read = encode_jam_base_header(base.header);
  return true;
}

bool append_jam_message(core::EventLog& log, core::RunCounters& counters, JamBase& base, const JamPosting& posting, std::uint32_t now) {
  base.appended = false;
  const std::string jdx = file_of(base.base_path, ".jdx");
  const std::string jdt = file_of(base.base_path, ".jdt");

  auto header_pos = base.header_file.seek_end() ? base.header_file.tell() : std::nullopt;
  if (!header_pos) {
    log_write_failure(log, base.base_path);
    return false;
  }

  platform::File index;
  platform::File text;
  if (!index.open(jdx, platform::OpenMode::read_write_create) ||
      !text.open(jdt, platform::OpenMode::read_write_create)) {
    log.log('!', "Can't Open JAM Base");
    return false;
  }
  auto index_size = index.size();
  auto text_size = text.size();
  if (!index_size || !text_size) {
    log.log('!', "Can't Open JAM Base");
    return false;
  }

  // Offsets and lengths are 32-bit fields: a base that would grow past them
  // is not written to.
  constexpr std::uint64_t jam_offset_limit = 0xFFFFFFFFu;
  if (*header_pos > jam_offset_limit || *text_size + posting.text.size() > jam_offset_limit ||
      *index_size / jam_index_record_size + base.header.base_msg_num > jam_offset_limit) {
    log_write_failure(log, base.base_path);
    return false;
  }

  JamMsgHeader msg;
  msg.date_written = now;
  msg.date_received = now;
  msg.attribute = jam_attr_local | jam_attr_echomail;
  msg.message_number = static_cast<std::uint32_t>(*index_size / jam_index_record_size) + base.header.base_msg_num;
  msg.offset = static_cast<std::uint32_t>(*text_size);
  msg.txt_len = static_cast<std::uint32_t>(posting.text.size());

  std::string subfields;
  append_jam_subfield(subfields, jam_sub_oaddress, posting.origin_address);
  append_jam_subfield(subfields, jam_sub_sendername, posting.from_name);
  append_jam_subfield(subfields, jam_sub_recvrname, posting.to_name);
  append_jam_subfield(subfields, jam_sub_subject, posting.subject);
  const std::uint32_t serial = counters.next_serial();
  append_jam_subfield(subfields, jam_sub_msgid,
                      std::string(posting.origin_address) + platform::format_text(" %08lx", static_cast<unsigned long>(serial)));
  msg.subfield_len = static_cast<std::uint32_t>(subfields.size());

  std::string index_record;
  platform::append_u32(index_record, jam_no_crc);
  platform::append_u32(index_record, static_cast<std::uint32_t>(*header_pos));

  // Text first, then the header with its subfields, the index record last: a
  // reader never finds an index entry or a header whose data is missing.
  bool ok = text.seek_end() && text.write(posting.text) && text.close();
  ok = ok && base.header_file.write(encode_jam_msg_header(msg) + subfields);
  ok = ok && index.seek_end() && index.write(index_record) && index.close();
  if (!ok) {
    text.close();
    index.close();
    cut_back(jdt, *text_size);
    (void)base.header_file.truncate(*header_pos);
    cut_back(jdx, *index_size);
    log_write_failure(log, base.base_path);
    return false;
  }

  base.appended = true;
  base.jhr_length = *header_pos;
  base.jdx_length = *index_size;
  base.jdt_length = *text_size;
  base.header.active_msgs += 1;
  return true;
}

bool close_jam_base(core::EventLog& log, JamBase& base) {
  bool ok = base.header_file.seek(0) && base.header_file.write(encode_jam_base_header(base.header));
  ok = base.header_file.close() && ok;
  if (ok) return true;
  const std::string jhr = file_of(base.base_path, ".jhr");
  if (base.appended) {
    cut_back(jhr, base.jhr_length);
    cut_back(file_of(base.base_path, ".jdx"), base.jdx_length);
    cut_back(file_of(base.base_path, ".jdt"), base.jdt_length);
  }
  platform::File restore;
  if (restore.open(jhr, platform::OpenMode::read_write)) (void)restore.write(base.header_as_read);
  log_write_failure(log, base.base_path);
  return false;
}

}  // namespace transport
