// libFuzzer target for the message analysis: the input is a message text
// (what follows the stored header). It is cut into lines in pieces of
// varying size, every line is analysed, and the addresses are derived, the
// way the scan does it, but in memory and without the log. Checks the
// invariants the rest of the program relies on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "netmail/current_message.h"
#include "netmail/message_analysis.h"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  netmail::CurrentMessage msg;
  netmail::AnalysisRules rules;
  rules.allowed_flags = "NPD,RRQ";
  rules.own_addresses = {"2:450/12", "2:5020/999"};  // the main address and one AKA, cut at the domain
  netmail::NodeIndex node_index;
  node_index.add({2, 450, 12, 0});
  netmail::AnalysisNotes notes;

  // The first byte chooses the size of the pieces the text arrives in.
  std::size_t step = 1 + data[0] % 64;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  netmail::LineSplitter splitter;
  std::size_t lines = 0;
  for (std::size_t start = 0; start < text.size() && !splitter.text_over(); start += step) {
    std::string_view piece = text.substr(start, step);
    std::size_t pos = 0;
    while (pos < piece.size() && !splitter.text_over()) {
      std::size_t next = splitter.feed(piece, pos);
      check(next > pos && next <= piece.size());
      pos = next;
      if (splitter.line_ready()) {
        const std::string& line = splitter.line();
        check(!line.empty() && line.size() <= netmail::analysis_line_limit);
        check(line.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
        netmail::analyse_line(msg, rules, line, notes);
        ++lines;
      }
    }
  }
  const std::vector<const char*> warnings = netmail::derive_addresses(msg, node_index);

  for (const std::string* field : {&msg.intl_dest, &msg.intl_orig, &msg.topt, &msg.fmpt, &msg.msgid_text,
                                   &msg.orig_text, &msg.dest_text})
    check(field->size() <= netmail::token_limit);
  check(msg.uue_lines <= lines);
  check(msg.is_empty || lines > 0);
  check(notes.msgid_lines.size() <= lines);
  for (const std::string& l : notes.msgid_lines) check(!l.empty() && l.size() <= netmail::analysis_line_limit);
  // Each warning at most once, in the order they arise.
  const char* const known[] = {netmail::warning_no_msgid, netmail::warning_unlisted_from, netmail::warning_no_intl,
                               netmail::warning_unlisted_to};
  std::size_t next = 0;
  for (const char* w : warnings) {
    while (next < 4 && known[next] != w) ++next;
    check(next < 4);
    ++next;
  }
  check(msg.orig == netmail::parse_address(msg.orig_text));
  check(msg.dest == netmail::parse_address(msg.dest_text));
  return 0;
}
