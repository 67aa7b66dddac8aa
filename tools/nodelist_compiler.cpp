/*
 * Turns nodelist text into index records line by line, keeping the current zone and net as state
 * that Zone, Region and Host lines change and that every node line is filed under. A line that
 * cannot be read goes to the problem list with its line number and is skipped before it changes
 * that state, so a bad line costs only itself.
 */
#include "nodelist_compiler.h"

#include <cctype>

#include "netmail/fido_address.h"
#include "platform/text_format.h"

namespace tools {

namespace {

using netmail::equal_ignoring_case;

// `node` stands for the empty keyword, and `unknown` marks a keyword that is not in the table.
enum class Entry { zone, region, host, hub, pvt, hold, down, node, unknown };

struct EntryWord {
  const char* word;
  Entry entry;
};
constexpr EntryWord entry_words[] = {{"Zone", Entry::zone}, {"Region", Entry::region}, {"Host", Entry::host},
                                     {"Hub", Entry::hub},   {"Pvt", Entry::pvt},       {"Hold", Entry::hold},
                                     {"Down", Entry::down}};

Entry entry_of(std::string_view keyword) {
  // An empty keyword is a plain node line. Matching ignores case, so "HOST" counts as Host.
  if (keyword.empty()) return Entry::node;
  for (const EntryWord& w : entry_words)
    if (equal_ignoring_case(keyword, w.word)) return w.entry;
  return Entry::unknown;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Digits only, 0..65535.
bool read_number(std::string_view text, std::uint16_t& out) {
  // Refusing more than five characters keeps `value` at most 99999, so it cannot overflow before
  // the 65535 check.
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 0xFFFF) return false;
  out = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace

std::string format_problem(const NodelistProblem& p) {
  return platform::format_text("%s:%d: %s", p.file.c_str(), p.line, p.message.c_str());
}

void compile_nodelist(std::string_view text, const std::string& file, const NodelistOptions& options,
                      std::vector<netmail::NodeIndexRecord>& out, std::vector<NodelistProblem>& problems) {
  // Everything after the first 0x1A is ignored, even complete lines.
  std::size_t eof = text.find('\x1A');
  if (eof != std::string_view::npos) text = text.substr(0, eof);
  std::uint16_t zone = options.start_zone;
  // `net` starts as the start zone, so nodes before any Host line file under net Z, just as they
  // would after a Zone line.
  std::uint16_t net = options.start_zone;
  bool have_net = options.start_zone != 0;
  int line_number = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    // On a last line with no newline, `end + 1` passes the text's size and ends the loop.
    pos = end + 1;
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Blank lines are skipped but still counted. Only a semicolon in column one marks a comment.
    if (trim_blanks(line).empty() || line.front() == ';') continue;

    auto problem = [&](const std::string& message) { problems.push_back({file, line_number, message}); };
    std::size_t comma = line.find(',');
    if (comma == std::string_view::npos) {
      problem("no comma-separated fields");
      continue;
    }
    std::string_view keyword = trim_blanks(line.substr(0, comma));
    // The number field runs to the second comma or to the line end, so ",12" gives "12".
    std::size_t number_end = line.find(',', comma + 1);
    std::string_view number_text =
        trim_blanks(line.substr(comma + 1, number_end == std::string_view::npos ? std::string_view::npos
                                                                                 : number_end - comma - 1));
    Entry entry = entry_of(keyword);
    if (entry == Entry::unknown) {
      problem("unknown keyword '" + std::string(keyword) + "'");
      continue;
    }
    std::uint16_t number = 0;
    if (!read_number(number_text, number)) {
      std::string text = "'";
      text.append(number_text);
      text.append("' is not a node number from 0 to 65535");
      problem(text);
      continue;
    }
    netmail::NodeIndexRecord record;
    switch (entry) {
      case Entry::zone:
        if (number == 0) {
          problem("zone 0 is no zone");
          continue;
        }
        // A Zone line also resets the net, so "Zone,2" followed by ",1" gives 2:2/1 and not a node
        // of the earlier net.
        zone = net = number;
        have_net = true;
        record = {zone, zone, 0, 0};
        break;
      case Entry::region:
      case Entry::host:
        if (!have_net) {
          problem("a " + std::string(keyword) + " line before any Zone line");
          continue;
        }
        // Region and Host both replace the net and keep the zone.
        net = number;
        record = {zone, net, 0, 0};
        break;
      default:
        if (!have_net) {
          problem("a node line before any Zone line");
          continue;
        }
        // Left-out Down and Hold lines are not problems and write no record.
        if ((entry == Entry::down && options.skip_down) || (entry == Entry::hold && options.skip_hold))
          continue;
        record = {zone, net, number, 0};
        break;
    }
    out.push_back(record);
  }
}

}  // namespace tools
