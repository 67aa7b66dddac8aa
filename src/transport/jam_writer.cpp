/*
 * Writes echomail messages into a JAM base through a JamBase that holds the open files, the
 * header, the header bytes as first read, and whether the last append went in. Calls go
 * open_jam_base, then any number of append_jam_message calls, then close_jam_base, which writes
 * the header back; abandon_jam_base closes without writing. If the header write at close fails,
 * the last appended message is cut back off and the header bytes read at open are put back.
 */
#include "transport/jam_writer.h"

#include "platform/file_system.h"
#include "platform/text_format.h"

namespace transport {

namespace {

void log_write_failure(core::EventLog& log, const std::string& base_path) {
  log.log('!', platform::format_text("Can't write JAM Base %s", base_path.c_str()));
}

void close_files(netmail::JamBaseFiles& files) {
  netmail::unlock_jam_base(files);
  (void)files.jdx.close();
  (void)files.jdt.close();
}

}  // namespace

bool open_jam_base(core::EventLog& log, const std::string& base_path, JamBase& base, std::uint32_t now) {
  // Leftovers from an earlier base are reset first, so a failed open leaves appended false and no
  // saved header to restore.
  base.header = netmail::JamBaseHeader{};
  base.header_as_read.clear();
  base.appended = false;
  const netmail::JamOpen opened = netmail::open_or_create_jam_base(base_path, now, base.files, base.header);
  switch (opened) {
    case netmail::JamOpen::opened:
    case netmail::JamOpen::created: break;
    case netmail::JamOpen::damaged:
      log.log('!', "Can't Open JAM Base");
      return false;
    default:
      // A header file that is there but whose companions cannot be opened.
      log.log('!', platform::file_info(base_path + ".jhr").exists ? "Can't Open JAM Base" : "Can't Create JAM Base");
      return false;
  }
  // The header is read again once the lock is held, so the values used are those current under the
  // lock.
  if (!netmail::lock_jam_base(base.files) || !netmail::reread_jam_base_header(base.files, base.header)) {
    abandon_jam_base(base);
    log.log('!', "Can't Open JAM Base");
    return false;
  }
  // Encoded before mod_counter and active_msgs are touched, so close can restore the header as it
  // was on disk.
  base.header_as_read = netmail::encode_jam_base_header(base.header);
  // Only an existing base counts a modification; a newly created base keeps the counter it was
  // created with.
  if (opened == netmail::JamOpen::opened) base.header.mod_counter += 1;
  // A run killed between writing an index record and writing back the base
  // header leaves ActiveMsgs one short: the live messages are counted again.
  std::uint64_t index_size = 0;
  (void)base.files.jdx.size(index_size);  // unknown: 0, and the live messages are counted
  const std::uint64_t entries = index_size / netmail::jam_index_record_size;
  // For example, an index of 12 records against an ActiveMsgs of 11 triggers a recount through
  // count_active_jam_messages.
  if (entries != base.header.active_msgs) base.header.active_msgs = netmail::count_active_jam_messages(base.files);
  return true;
}

bool append_jam_message(core::EventLog& log, core::RunCounters& counters, JamBase& base, const JamPosting& posting,
                        std::uint32_t now) {
  base.appended = false;
  netmail::JamMsgHeader msg;
  msg.date_written = now;
  msg.date_received = now;
  msg.attribute = netmail::jam_attr_local | netmail::jam_attr_echomail;

  std::string subfields;
  netmail::append_jam_subfield(subfields, netmail::jam_sub_oaddress, posting.origin_address);
  netmail::append_jam_subfield(subfields, netmail::jam_sub_sendername, posting.from_name);
  netmail::append_jam_subfield(subfields, netmail::jam_sub_recvrname, posting.to_name);
  netmail::append_jam_subfield(subfields, netmail::jam_sub_subject, posting.subject);
  // The serial goes into the MSGID as eight lowercase hex digits after the origin address: serial
  // 26 gives " 0000001a".
  const std::uint32_t serial = counters.next_serial();
  netmail::append_jam_subfield(subfields, netmail::jam_sub_msgid,
                               std::string(posting.origin_address) +
                                   platform::format_text(" %08lx", static_cast<unsigned long>(serial)));

  // base.before receives what cut_jam_back needs to take this message off again if the header
  // cannot be written at close.
  if (netmail::append_jam_record(base.files, base.header, msg, subfields, posting.text, netmail::jam_no_crc,
                                 base.before) != netmail::JamAppend::appended) {
    log_write_failure(log, base.files.base_path);
    return false;
  }
  base.appended = true;
  // Counted only once the record is in; the header on disk changes only in close_jam_base.
  base.header.active_msgs += 1;
  return true;
}

bool close_jam_base(core::EventLog& log, JamBase& base) {
  bool ok = netmail::write_jam_base_header(base.files, base.header);
  if (!ok) {
    // appended is reset at the start of each append, so only the last message, and only if it went
    // in, is cut back.
    if (base.appended) netmail::cut_jam_back(base.files, base.before);
    (void)base.files.jhr.write_at(0, base.header_as_read);
  }
  close_files(base.files);
  // The header file is closed last, after the unlock and the other closes; any failure, the header
  // write included, ends in one log line and false.
  ok = base.files.jhr.close().ok() && ok;
  if (ok) return true;
  log_write_failure(log, base.files.base_path);
  return false;
}

void abandon_jam_base(JamBase& base) {
  close_files(base.files);
  (void)base.files.jhr.close();
}

}  // namespace transport
