// The analysis of one stored message's text: the control lines and text
// lines read into the CurrentMessage, and the origin and destination derived
// from them and the header. Pure: it touches no file and logs nothing; what
// the run must report comes back as notes and warnings.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <vector>

#include "netmail/current_message.h"
#include "netmail/fido_address.h"

namespace netmail {

// A line of the message text is analysed at the latest after this many
// characters; the rest of the physical line is read as a new line.
constexpr std::size_t analysis_line_limit = 4096;

// Control-line keywords (matched exactly). The FLAGS words are
// `kludge_flag_words` (current_message.h).
enum ControlKeyword { kludge_intl = 1, kludge_topt, kludge_fmpt, kludge_flags, kludge_msgid, kludge_via };
extern const KeywordEntry control_keyword_table[];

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

// What the analysis needs of the configuration: the FLAGS words allowed
// beside the known ones ("A,B,C") and this system's own addresses, each cut
// at its domain ('@'), for the loop test.
struct AnalysisRules {
  std::string allowed_flags;
  std::vector<std::string> own_addresses;
};

// What the analysis found that the run must report or record, in the order
// the lines held it: FLAGS words neither known nor allowed, and every MSGID
// control line (for the duplicate set).
struct AnalysisNotes {
  std::vector<std::string> unknown_flags;
  std::vector<std::string> msgid_lines;
};

// The rules for a system with `main_address` and `aka_list`, each address
// cut at its domain.
AnalysisRules make_analysis_rules(std::string_view allowed_flags, std::string_view main_address,
                                  const std::vector<AkaRecord>& aka_list);

// Analyses one line (without its CR) into `msg`: the control lines INTL,
// TOPT, FMPT, FLAGS, MSGID and Via (the loop test), or a text line
// (is_empty, uue_lines).
void analyse_line(CurrentMessage& msg, const AnalysisRules& rules, std::string_view line, AnalysisNotes& notes);

// Analyses the whole stored text of msg.stored, line by line.
void analyse_text(CurrentMessage& msg, const AnalysisRules& rules, AnalysisNotes& notes);

// The warnings of derive_addresses, in the order they arise.
inline constexpr char warning_no_msgid[] = "No MSGID Kludge";
inline constexpr char warning_unlisted_from[] = "Unlisted From Address";
inline constexpr char warning_no_intl[] = "No INTL Kludge";
inline constexpr char warning_unlisted_to[] = "Unlisted To Address";

// Derives orig_text/orig and dest_text/dest of `msg` from the control lines
// and the header. Returns the warnings that apply, in order.
std::vector<const char*> derive_addresses(CurrentMessage& msg, const NodeIndex& node_index);

}  // namespace netmail
