// The message actions: the script commands that move, copy and delete the
// current message, change its header (attribute bits, names, subject, paths
// in the subject) and origin or destination zone, delete its attached files,
// create semaphore files and start external programs. Also the header
// rewrite and the two packed-attribute operations that packing applies to a
// message. They work on program.msg (its open file and in-memory header).
#pragma once

namespace run {
struct Program;
}

namespace script {

// Writes the 190 bytes of program.msg.header at offset 0 of the open message
// file, leaving the text untouched and the position at 190. Logs nothing;
// returns false when the write failed.
bool rewrite_header(run::Program& program);

// Clears (sets) in the header's attribute the bits that Config
// packed_clear_attrs (packed_set_attrs) names in the attribute mask code,
// then rewrite_header. Bit 0x0400 is never touched. No event and no check
// that the message is still there: the caller checks first.
void clear_packed_attrs(run::Program& program);
void set_packed_attrs(run::Program& program);

}  // namespace script
