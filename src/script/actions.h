// The message actions: the script commands that move, copy and delete the
// current message, change its header (attribute bits, names, subject, paths
// in the subject) and origin or destination zone, delete its attached files,
// create semaphore files and start external programs. Also the header
// rewrite and the two packed-attribute operations that packing applies to a
// message. They work on run.msg (its open file and in-memory header).
#pragma once

namespace script {

struct ScriptRun;

// Writes the in-memory header over the stored one, leaving the text
// untouched. Logs nothing; returns false when the write failed.
bool rewrite_header(ScriptRun& run);

// Clears (sets) in the header's attribute the bits that Config
// packed_clear_attrs (packed_set_attrs) names in the attribute mask code,
// then rewrite_header. Bit 0x0400 is never touched. No event and no check
// that the message is still there: the caller checks first.
void clear_packed_attrs(ScriptRun& run);
void set_packed_attrs(ScriptRun& run);
// Both in one header rewrite: cleared first, then set.
void apply_packed_attrs(ScriptRun& run);

}  // namespace script
