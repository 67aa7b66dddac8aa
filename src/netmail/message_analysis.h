// The analysis of one message file: opens msg_path, reads the stored header
// and the control lines into the program's CurrentMessage, derives the origin
// and destination, and runs the rule scripts on it with the file still open.
// Touches the message file (read and write) and, through the run, dupe_list.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "netmail/fido_address.h"

namespace run {
struct Program;
}

namespace netmail {

// A line of the message text is analysed at the latest after this many
// characters; the rest of the physical line is read as a new line.
constexpr std::size_t analysis_line_limit = 4096;

// Control-line keywords (matched exactly) and FLAGS words, the FLAGS ids
// being 1 + the index of their element of `kludge_flags`.
enum ControlKeyword { kludge_intl = 1, kludge_topt, kludge_fmpt, kludge_flags, kludge_msgid, kludge_via };
extern const KeywordEntry control_keyword_table[];
extern const KeywordEntry flags_word_table[];

// Cuts the message text into the lines the analysis reads. A CR ends a line
// (empty lines are skipped), LF bytes are ignored, a NUL ends the text, and a
// line is handed out as soon as it holds analysis_line_limit characters. The
// bytes may arrive in pieces of any size; a line may span pieces.
class LineSplitter {
 public:
  // Consumes bytes of `data` from `pos` on and returns the position after
  // the last byte consumed. Stops right after a line is complete
  // (line_ready), right after a NUL (text_over; an unfinished line is then
  // dropped), or at the end of `data`.
  std::size_t feed(std::string_view data, std::size_t pos);
  bool line_ready() const { return ready_; }
  bool text_over() const { return over_; }
  // The completed line; valid until the next feed.
  const std::string& line() const { return line_; }

 private:
  std::string line_;
  bool ready_ = false;
  bool over_ = false;
};

// True for a text line that looks UU-encoded: it starts with 'M', is longer
// than 15 characters, holds no byte above 0x60, and has nothing but blanks
// from its first blank on.
bool looks_uuencoded(std::string_view line);

// Analyses one line (without its CR) into program.msg: the control lines
// INTL, TOPT, FMPT, FLAGS, MSGID (with the duplicate test against and the
// growth of dupe_list) and Via (the loop test), or a text line (is_empty,
// uue_lines). Logs "Unknown flag %s" (Warning) for a FLAGS word that is
// neither known nor in Config allowed_flags. Out of memory for the duplicate
// set logs an Error and ends the run with exit code 2.
void analyse_line(run::Program& program, std::string_view line);

// Derives orig_text/orig and dest_text/dest of program.msg from the control
// lines and the header, logging "No MSGID Kludge", "Unlisted From Address",
// "No INTL Kludge" and "Unlisted To Address" (Warnings) where they apply.
void derive_addresses(run::Program& program);

// Analyses the message at program.msg.msg_path and runs the scripts on it,
// then closes the file unless a script moved or deleted the message. A file
// that cannot be opened logs "Can't open this message" (Error) and runs no
// script. A file shorter than the header gets the missing header bytes as
// zeros and an empty text.
void analyse_message(run::Program& program);

}  // namespace netmail
