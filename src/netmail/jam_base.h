// The JAM message base: its records, and the file work every JAM writer of
// the program shares (the echo writer, the netmail base area). A base is a
// path without extension; its files are "<base>.jhr" (headers), "<base>.jdx"
// (index), "<base>.jdt" (texts) and the lastread file "<base>.jlr", which is
// created empty with a new base and never written into. Numbers are
// little-endian, texts carry no NUL.
//
// JamBaseHeader, 1024 bytes at the start of the header file:
//   0 Signature "JAM\0"   4 DateCreated   8 ModCounter   12 ActiveMsgs
//   16 PasswordCRC        20 BaseMsgNum   24 reserved[1000]
//
// JamMsgHeader, 76 bytes, followed by its subfields:
//   0 Signature "JAM\0"  4 Revision(u16)  6 ReservedWord(u16)  8 SubfieldLen
//   12 TimesRead   16 MSGIDcrc    20 REPLYcrc    24 ReplyTo   28 Reply1st
//   32 Replynext   36 DateWritten 40 DateReceived 44 DateProcessed
//   48 MessageNumber 52 Attribute 56 Attribute2  60 Offset    64 TxtLen
//   68 PasswordCRC 72 Cost
//
// Subfield: LoID(u16) HiID(u16) DatLen(u32) and DatLen bytes.
// Index record, 8 bytes: ToCRC(u32) HdrOffset(u32).
//
// Programs that share a base lock byte 0 of the header file while they change
// the base header, the index or a message, and raise ModCounter on every
// change so that readers notice.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bytes.h"
#include "platform/clock.h"
#include "platform/file.h"

namespace netmail {

constexpr std::size_t jam_base_header_size = 1024;
constexpr std::size_t jam_msg_header_size = 76;
constexpr std::size_t jam_index_record_size = 8;
constexpr std::size_t jam_subfield_header_size = 8;
// Offsets and lengths are 32-bit fields: a base never grows past them.
constexpr std::uint64_t jam_offset_limit = 0xFFFFFFFFu;

constexpr std::uint32_t jam_no_crc = 0xFFFFFFFF;

// Attribute bits of a message header.
constexpr std::uint32_t jam_attr_local = 0x00000001;
constexpr std::uint32_t jam_attr_intransit = 0x00000002;
constexpr std::uint32_t jam_attr_private = 0x00000004;
constexpr std::uint32_t jam_attr_read = 0x00000008;
constexpr std::uint32_t jam_attr_sent = 0x00000010;
constexpr std::uint32_t jam_attr_killsent = 0x00000020;
constexpr std::uint32_t jam_attr_archivesent = 0x00000040;
constexpr std::uint32_t jam_attr_hold = 0x00000080;
constexpr std::uint32_t jam_attr_crash = 0x00000100;
constexpr std::uint32_t jam_attr_immediate = 0x00000200;
constexpr std::uint32_t jam_attr_direct = 0x00000400;
constexpr std::uint32_t jam_attr_gate = 0x00000800;
constexpr std::uint32_t jam_attr_filerequest = 0x00001000;
constexpr std::uint32_t jam_attr_fileattach = 0x00002000;
constexpr std::uint32_t jam_attr_truncfile = 0x00004000;
constexpr std::uint32_t jam_attr_killfile = 0x00008000;
constexpr std::uint32_t jam_attr_receiptreq = 0x00010000;
constexpr std::uint32_t jam_attr_confirmreq = 0x00020000;
constexpr std::uint32_t jam_attr_orphan = 0x00040000;
constexpr std::uint32_t jam_attr_typelocal = 0x00800000;
constexpr std::uint32_t jam_attr_echomail = 0x01000000;
constexpr std::uint32_t jam_attr_netmail = 0x02000000;
constexpr std::uint32_t jam_attr_locked = 0x40000000;
constexpr std::uint32_t jam_attr_deleted = 0x80000000;

// Subfield identifiers (LoID).
constexpr std::uint16_t jam_sub_oaddress = 0;
constexpr std::uint16_t jam_sub_daddress = 1;
constexpr std::uint16_t jam_sub_sendername = 2;
constexpr std::uint16_t jam_sub_recvrname = 3;
constexpr std::uint16_t jam_sub_msgid = 4;
constexpr std::uint16_t jam_sub_replyid = 5;
constexpr std::uint16_t jam_sub_subject = 6;
constexpr std::uint16_t jam_sub_pid = 7;
constexpr std::uint16_t jam_sub_trace = 8;
constexpr std::uint16_t jam_sub_ftskludge = 2000;
constexpr std::uint16_t jam_sub_seenby2d = 2001;
constexpr std::uint16_t jam_sub_path2d = 2002;
constexpr std::uint16_t jam_sub_flags = 2003;
constexpr std::uint16_t jam_sub_tzutcinfo = 2004;

struct JamBaseHeader {
  std::uint32_t date_created = 0;
  std::uint32_t mod_counter = 0;
  std::uint32_t active_msgs = 0;
  std::uint32_t password_crc = jam_no_crc;
  std::uint32_t base_msg_num = 1;
  std::array<std::uint8_t, 4> signature{{'J', 'A', 'M', 0}};
  std::array<std::uint8_t, 1000> reserved{};  // kept as read
};

std::string encode_jam_base_header(const JamBaseHeader& header);
// False on fewer than 1024 bytes. The signature is taken as it stands.
bool decode_jam_base_header(platform::Bytes bytes, JamBaseHeader& header);

struct JamMsgHeader {
  std::uint16_t revision = 1;
  std::uint32_t subfield_len = 0;
  std::uint32_t times_read = 0;
  std::uint32_t msgid_crc = jam_no_crc;
  std::uint32_t reply_crc = jam_no_crc;
  std::uint32_t reply_to = 0;
  std::uint32_t reply_1st = 0;
  std::uint32_t reply_next = 0;
  std::uint32_t date_written = 0;
  std::uint32_t date_received = 0;
  std::uint32_t date_processed = 0;
  std::uint32_t message_number = 0;
  std::uint32_t attribute = 0;
  std::uint32_t attribute2 = 0;
  std::uint32_t offset = 0;
  std::uint32_t txt_len = 0;
  std::uint32_t password_crc = jam_no_crc;
  std::uint32_t cost = 0;
};

std::string encode_jam_msg_header(const JamMsgHeader& header);
// False on fewer than 76 bytes or a signature other than "JAM\0".
bool decode_jam_msg_header(platform::Bytes bytes, JamMsgHeader& header);

struct JamSubfield {
  std::uint16_t lo_id = 0;
  std::string data;
};

// Appends one subfield (HiID 0).
void append_jam_subfield(std::string& out, std::uint16_t lo_id, std::string_view data);
// The subfields of `bytes` (a header's SubfieldLen bytes); a subfield that
// runs past the end is dropped with everything after it.
std::vector<JamSubfield> decode_jam_subfields(std::string_view bytes);

// The CRC-32 JAM keeps of names and MSGIDs: the text lower-cased (ASCII),
// the reflected polynomial 0xEDB88320 from 0xFFFFFFFF, not inverted at the end.
std::uint32_t jam_crc32(std::string_view text);

// Seconds from 1970-01-01 00:00:00 to the given wall-clock time, without any
// time-zone conversion. Every year divisible by 4 counts as a leap year (so
// the count is right from 1901 to 2099). `year` counts from 1900, `month` is
// 0 to 11. Out-of-range input gives some value, never a fault.
std::uint32_t jam_time(int year, int month, int day, int hour, int minute, int second);
std::uint32_t jam_time(const platform::LocalTime& time);
// jam_time of the local time now.
std::uint32_t jam_now();
// The wall-clock time of a JAM time (the inverse of jam_time).
platform::LocalTime jam_local_time(std::uint32_t seconds);

// The open files of one base.
struct JamBaseFiles {
  std::string base_path;
  platform::File jhr;
  platform::File jdx;
  platform::File jdt;
  bool locked = false;
};

enum class JamOpen {
  opened,   // the three files are open
  created,  // the same, of a base this call made
  missing,  // there is no header file
  damaged,  // the header file is shorter than its base header or foreign
  failed,   // a file could not be opened or made (files.jhr error or the errno in `error`)
};

// Opens the three files of an existing base (for reading only unless
// `writable`; a missing index or text file is made when writable) and reads
// its base header.
JamOpen open_jam_files(const std::string& base_path, bool writable, JamBaseFiles& files, JamBaseHeader& header);

// Opens a base, or makes it whole when it has no header file: the lastread,
// index and text files first (empty; without a header file they are no base
// to any reader), then the header file with a fresh base header (DateCreated
// `now`) under its name in one step. Companions that this call made are
// removed again when the base cannot be made; an existing header file is
// never truncated. When another program makes the base meanwhile, that one
// is opened. `created` when this call made the base.
JamOpen open_or_create_jam_base(const std::string& base_path, std::uint32_t now, JamBaseFiles& files,
                                JamBaseHeader& header);

// Takes the lock on byte 0 of the header file, waiting up to
// `jam_lock_wait_ms` for another program to let go of it; false when it
// stays taken or the lock fails. unlock_jam_base lets go of it again.
constexpr unsigned jam_lock_wait_ms = 30000;
bool lock_jam_base(JamBaseFiles& files);
void unlock_jam_base(JamBaseFiles& files);

// Reads the base header again (under the lock: another program may have
// changed it); false on a short or foreign header.
bool reread_jam_base_header(JamBaseFiles& files, JamBaseHeader& header);
bool write_jam_base_header(JamBaseFiles& files, const JamBaseHeader& header);

// The live messages of a base (index entries that point at a whole header
// whose message is not deleted), counted from the index; the base header's
// ActiveMsgs is set right by it when a killed run left it wrong.
std::uint32_t count_active_jam_messages(JamBaseFiles& files);

// The file lengths before an append, to cut a failed append back.
struct JamLengths {
  std::uint64_t jhr = 0;
  std::uint64_t jdx = 0;
  std::uint64_t jdt = 0;
};

enum class JamAppend { appended, too_big, failed };

// Appends one message: `text` to the text file, `msg` (its MessageNumber,
// Offset, TxtLen and SubfieldLen filled in here) with `subfields` to the
// header file, and the index record {to_crc, header offset} last, so that no
// index entry ever points at a message that is not whole. The message number
// is BaseMsgNum plus the index entries before it. On failure (`failed`, or
// `too_big` when a 32-bit offset would overflow) the files are cut back to
// `before`. The caller holds the lock and writes the base header afterwards.
JamAppend append_jam_record(JamBaseFiles& files, const JamBaseHeader& header, JamMsgHeader& msg,
                            std::string_view subfields, std::string_view text, std::uint32_t to_crc,
                            JamLengths& before);
// Cuts the three files back to `lengths`.
void cut_jam_back(JamBaseFiles& files, const JamLengths& lengths);

}  // namespace netmail
