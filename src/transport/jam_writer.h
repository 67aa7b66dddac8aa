// The JAM echo base writer: creates a base, appends one message per posting
// and keeps the base header's counters. A base is a path without extension;
// its files are "<base>.jhr" (headers), "<base>.jdx" (index), "<base>.jdt"
// (texts) and, created empty with a new base, the lastread file "<base>.jlr",
// which is never written into. Existing messages are never read or changed.
// All numbers little-endian, texts without a NUL.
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
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/event_log.h"
#include "core/run_counters.h"
#include "platform/bytes.h"
#include "platform/clock.h"
#include "platform/file_ops.h"

namespace transport {

constexpr std::size_t jam_base_header_size = 1024;
constexpr std::size_t jam_msg_header_size = 76;
constexpr std::size_t jam_index_record_size = 8;
constexpr std::size_t jam_subfield_header_size = 8;

constexpr std::uint32_t jam_no_crc = 0xFFFFFFFF;
constexpr std::uint32_t jam_attr_local = 0x00000001;
constexpr std::uint32_t jam_attr_echomail = 0x01000000;
constexpr std::uint32_t jam_attr_deleted = 0x80000000;

// Subfield identifiers (LoID) this writer uses.
constexpr std::uint16_t jam_sub_oaddress = 0;
constexpr std::uint16_t jam_sub_sendername = 2;
constexpr std::uint16_t jam_sub_recvrname = 3;
constexpr std::uint16_t jam_sub_msgid = 4;
constexpr std::uint16_t jam_sub_subject = 6;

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

// Appends one subfield (HiID 0).
void append_jam_subfield(std::string& out, std::uint16_t lo_id, std::string_view data);

// Seconds from 1970-01-01 00:00:00 to the given wall-clock time, without any
// time-zone conversion. Every year divisible by 4 counts as a leap year (so
// the count is right from 1901 to 2099). `year` counts from 1900, `month` is
// 0 to 11. Out-of-range input gives some value, never a fault.
std::uint32_t jam_time(int year, int month, int day, int hour, int minute, int second);
std::uint32_t jam_time(const platform::LocalTime& time);
// jam_time of the local time now.
std::uint32_t jam_now();

// One posting in progress, from open_jam_base to close_jam_base.
struct JamBase {
  std::string base_path;
  platform::File header_file;
  JamBaseHeader header;
  std::string header_as_read;  // the 1024 bytes on disk when the base was opened or created
  // File lengths before the last append, to put the base back when the
  // closing write fails.
  bool appended = false;
  std::uint64_t jhr_length = 0;
  std::uint64_t jdx_length = 0;
  std::uint64_t jdt_length = 0;
};

struct JamPosting {
  std::string_view text;
  std::string_view origin_address;
  std::string_view from_name;
  std::string_view to_name;
  std::string_view subject;
};

// Opens the base's header file for reading and writing and reads the base
// header (ModCounter + 1), or creates the base: the header file with a fresh
// base header (DateCreated `now`) and an empty "<base>.jlr" when that is
// missing. Returns false after logging "Can't Create JAM Base" (Error) when
// the header file can neither be opened nor created, or a new base cannot be
// written whole (the partial new files are removed again); and after logging
// "Can't Open JAM Base" (Error) when an existing header file is shorter than
// 1024 bytes or lacks the signature (it is left untouched).
[[nodiscard]] bool open_jam_base(core::EventLog& log, const std::string& base_path, JamBase& base,
                                 std::uint32_t now);

// Appends one message: the text to "<base>.jdt", the message header and its
// five subfields (OADDRESS, SENDERNAME, RECVRNAME, SUBJECT, MSGID with a
// serial taken from the run counters) to the header file, then the index
// record to "<base>.jdx"; adds 1 to ActiveMsgs in base.header. `now` is the
// DateWritten and DateReceived. Returns false after logging "Can't Open JAM
// Base" (Error) when the index or text file cannot be opened or created, and
// after logging "Can't write JAM Base %s" (Error) when a write fails; in both
// cases the three files are cut back to their former lengths and the counters
// are unchanged.
[[nodiscard]] bool append_jam_message(core::EventLog& log, core::RunCounters& counters, JamBase& base, const JamPosting& posting,
                                      std::uint32_t now);

// Writes base.header over the first 1024 bytes of the header file and closes
// it. When that write fails it logs "Can't write JAM Base %s" (Error), cuts
// the last appended message off again, puts back the header as read, and
// returns false.
[[nodiscard]] bool close_jam_base(core::EventLog& log, JamBase& base);

}  // namespace transport
