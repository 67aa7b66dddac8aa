// The JAM echo base writer: creates a base, appends one message per posting
// and keeps the base header's counters (the base layout and the file work
// shared with the netmail base area: netmail/jam_base.h). Existing messages
// are never read or changed. The base is locked (byte 0 of its header file)
// from open_jam_base to close_jam_base or abandon_jam_base.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/event_log.h"
#include "core/run_counters.h"
#include "netmail/jam_base.h"

namespace transport {

// One posting in progress, from open_jam_base to close_jam_base.
struct JamBase {
  netmail::JamBaseFiles files;
  netmail::JamBaseHeader header;
  std::string header_as_read;  // the 1024 bytes on disk when the base was opened or created
  // File lengths before the last append, to put the base back when the
  // closing write fails.
  bool appended = false;
  netmail::JamLengths before;
};

struct JamPosting {
  std::string_view text;
  std::string_view origin_address;
  std::string_view from_name;
  std::string_view to_name;
  std::string_view subject;
};

// Opens the base (reading its base header, ModCounter + 1) or creates it
// whole (netmail::open_or_create_jam_base), and takes its lock. Returns false
// after logging "Can't Create JAM Base" (Error) when the base can neither be
// opened nor made; and after logging "Can't Open JAM Base" (Error) when an
// existing header file is shorter than 1024 bytes or lacks the signature (it
// is left untouched), when its index or text file cannot be opened, or when
// another program keeps it locked.
[[nodiscard]] bool open_jam_base(core::EventLog& log, const std::string& base_path, JamBase& base,
                                 std::uint32_t now);

// Appends one message: the text to "<base>.jdt", the message header and its
// five subfields (OADDRESS, SENDERNAME, RECVRNAME, SUBJECT, MSGID with a
// serial taken from the run counters) to the header file, then the index
// record to "<base>.jdx"; adds 1 to ActiveMsgs in base.header. `now` is the
// DateWritten and DateReceived. Returns false after logging "Can't write JAM
// Base %s" (Error) when a write fails; the three files are then cut back to
// their former lengths and the counters are unchanged.
[[nodiscard]] bool append_jam_message(core::EventLog& log, core::RunCounters& counters, JamBase& base, const JamPosting& posting,
                                      std::uint32_t now);

// Writes base.header over the first 1024 bytes of the header file, lets go
// of the lock and closes the base. When that write fails it logs "Can't
// write JAM Base %s" (Error), cuts the last appended message off again, puts
// back the header as read, and returns false.
[[nodiscard]] bool close_jam_base(core::EventLog& log, JamBase& base);
// Lets go of an open base without writing its header.
void abandon_jam_base(JamBase& base);

}  // namespace transport
