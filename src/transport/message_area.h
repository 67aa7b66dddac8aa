// The message area writer: new `*.msg` files in a message directory, named by
// the next free message number (1 to 65535), with the directory's "lastread"
// file (one u16, little-endian) read and, when Config update_lastread is set,
// created and updated; and the stored header and control lines (INTL, FMPT,
// TOPT, MSGID) that every message the program originates starts with.
//
// Names are joined to the directory by platform::join_path: one `/` is put in
// between unless the directory already ends in `\` or `/`; an empty directory
// text gives names in the root directory ("/lastread"). Callers that mean the
// current directory pass ".".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "netmail/fido_address.h"
#include "platform/file_ops.h"

namespace run {
struct Program;
}

namespace transport {

constexpr std::uint16_t highest_message_number = 65535;

// The path of message `number` in `directory` ("27.msg" joined to it).
std::string message_file_path(std::string_view directory, std::uint32_t number);

// Creates the next message file of `directory`. The number is one above both
// the highest `N.msg` file there (a name counts by its leading digits, so
// "12abc.msg" is 12 and "readme.msg" is 0; names above 65535 are not message
// numbers of this area and are ignored) and the number held in the lastread
// file, whether update_lastread is set or not.
//
// The file is created exclusively: an existing message is never overwritten;
// when the number is taken (another program was quicker) the next one is
// tried. There is no message past 65535.
//
// With update_lastread set, the lastread file is created when missing and
// receives the new number (the first number tried, when no file could be
// created). With it off the lastread file is only read, never created.
//
// Returns the open file (read and write, empty, positioned at 0) and sets
// `out_path` to its path. On failure returns a File that is not open:
//   - update_lastread set and the lastread file can be neither opened nor
//     created: logs "Can't create %s." (the lastread path) at '!' and empties
//     `out_path`;
//   - the message file cannot be created (directory missing or read-only, the
//     area full): logs nothing, `out_path` holds the path tried; the caller
//     logs its own failure.
// Never ends the run.
//
// The highest number of a directory is remembered in program.msg_numbers, so
// that writing many messages into one large directory does not list it every
// time. The memory is trusted only while the directory's identity and
// modification time are unchanged, so a message that another program adds
// between two calls is still counted (one added within the same clock tick as
// our own last creation can go unseen; exclusive creation still keeps both).
[[nodiscard]] platform::File new_message_file(run::Program& program, std::string_view directory,
                                              std::string& out_path);

// Writes, at the file's current position (the start of a file from
// new_message_file), the 190-byte stored header of a message this system
// originates: the names and subject (cut to 35, 35 and 71 characters), the
// date text of the local time now, nets and nodes of both addresses,
// attribute 0x0101 (0x0181 with Config kill_sent_created), every other field
// 0. Then the control lines, each "\1...\r" without a NUL:
//   "\1INTL <to z:n/f> <from z:n/f>\r"   always
//   "\1FMPT <from point>\r"               when the from point is not 0
//   "\1TOPT <to point>\r"                 when the to point is not 0
//   "\1MSGID: <from address><suffix> <serial>\r"
// with the serial from run::next_serial as eight lower-case hex digits. The
// suffix is usually the domain part of an address ("@fidonet") or empty.
// Leaves the file open after the lines; the caller writes the text and
// closes it. Returns false when a write failed (nothing is logged).
bool write_message_header(run::Program& program, std::string_view from_name,
                          const netmail::FidoAddress& from, std::string_view to_name,
                          const netmail::FidoAddress& to, std::string_view subject,
                          std::string_view msgid_suffix, platform::File& file);

}  // namespace transport
