// The condition commands: tests on the current message (names, subject,
// addresses, attributes, control lines, FLAGS words, text and size), on the
// nodelist, on existing files and on the time the script run began. Each
// saves cond into prev_cond and stores its result; none changes a file.
// INBODY and MSGSIZE read the stored message as the analysis read it; EXISTFILE and EXISTATTACH
// look at the file system.
#pragma once

#include <string>
#include <string_view>


namespace script {

// Bytes of the message text that INBODY examines at a time: a piece ends
// after a line feed or after this many bytes.
constexpr std::size_t inbody_piece_size = 254;

// The whole-field equality of SUBJ, TONAME and FROMNAME; with `nocase` both
// texts are compared after converting ASCII letters to upper case.
bool text_equals(std::string_view field, std::string_view argument, bool nocase);
// The substring test of INSUBJ, INTONAME and INFROMNAME; an empty argument
// occurs in every field.
bool text_contains(std::string_view field, std::string_view argument, bool nocase);

// INBODY's search of the message text after the stored header: true when the
// argument occurs within one piece of the text (each piece taken up to its
// first NUL). Occurrences that straddle two pieces are not found.
// `stored_text` is everything the file holds after the header.
bool body_contains(std::string_view stored_text, std::string_view argument, bool nocase);

// The path EXISTATTACH tests for a subject word: a bare file name (no drive
// prefix, no `\` or `/`) is joined to a non-empty `attach_dir`; any other
// word is taken as it stands.
std::string attach_path(std::string_view attach_dir, std::string_view word);

}  // namespace script
