#include "script_check.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>

#include "netmail/fido_address.h"
#include "netmail/message_area.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/text_format.h"
#include "script/command_table.h"
#include "script/script_line.h"
#include "script/script_run.h"
#include "script/script_runner.h"
#include "transport/outbound_state.h"

#include "nearest_word.h"
#include "setup_config.h"

namespace tools {

namespace {

using script::ScriptRun;

// Stands in the expanded line for the text of a message macro (~F ~T ~S ~O
// ~D ~3F ~3T), which is known only when a message is at hand.
constexpr char unknown_value = '\x01';

bool holds_unknown(std::string_view text) { return text.find(unknown_value) != std::string_view::npos; }

// The runner's macro expansion with the message values left open.
std::string expand_for_check(std::string_view src, const std::string& sysop_name) {
  const std::string unknown(1, unknown_value);
  script::MacroValues values{unknown, unknown, unknown, unknown, unknown, unknown, unknown, sysop_name};
  return script::expand_macros(values, src);
}

using script::ArgForm;
using script::ArgKind;
using script::ArgSpec;

// How Veskaro reads an address word, for the findings: zone:net/node, the
// point and the domain part when there are any.
std::string address_as_read(std::string_view word) {
  netmail::FidoAddress a = netmail::parse_address(word);
  return netmail::format_address(a) + netmail::extract_domain(word);
}

// The reason an address word is wrong; empty for a whole address
// zone:net/node[.point][@domain] with every number within 0..65535.
// The program reads any text as an address (see parse_address), so a typing
// mistake silently names another node.
std::string address_problem(const std::string& command, const ArgSpec& arg, const std::string& word) {
  const std::string what = std::string(arg.name) + " '" + word + "' of " + command;
  if (word.find_first_of("*?") != std::string::npos)
    return what + ": wildcards are not supported, Veskaro reads it as " + address_as_read(word);
  if (tools::is_valid_address(word)) return {};
  return what + " is not an address (zone:net/node[.point][@domain]): Veskaro reads it as " +
         address_as_read(word);
}

// The reason a number word is wrong: not all digits (the program reads the
// leading digits, none give 0) or above the largest value.
std::string number_problem(const std::string& command, const ArgSpec& arg, const std::string& word) {
  const std::string what = std::string(arg.name) + " '" + word + "' of " + command;
  bool digits = !word.empty() && word.find_first_not_of("0123456789") == std::string::npos;
  if (!digits)
    return what + platform::format_text(" is not a number: Veskaro reads it as %ld", netmail::read_decimal(word));
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (ec != std::errc() || value > arg.max)
    return what + platform::format_text(" is out of range (0 to %u)", static_cast<unsigned>(arg.max));
  return {};
}

// The flavour a word gives in a run: only its first letter counts.
const char* flavour_as_read(const std::string& word) {
  switch (netmail::ascii_upper(word[0])) {
    case 'C': return "crash";
    case 'D': return "direct";
    case 'H': return "hold";
    case 'I': return "immediate";
    default: return "normal";
  }
}

// Flavour words: the five names and their first letters, and the letters O
// and F that the outbound itself uses for normal mail, in any case. Anything
// else is most likely a typing mistake that the first-letter rule would turn
// into some flavour.
std::string flavour_problem(const std::string& command, const std::string& word) {
  for (const char* name : {"crash", "direct", "hold", "immediate", "normal"})
    if (netmail::equal_ignoring_case(word, name)) return {};
  if (word.size() == 1 && std::string_view("CDHINOF").find(netmail::ascii_upper(word[0])) != std::string_view::npos)
    return {};
  std::string reason = "unknown flavour '" + word + "' of " + command + " (crash, direct, hold, immediate or normal): ";
  if (tools::is_valid_address(word))
    return reason + "the address comes after the flavour, as in " + command + " normal " + word;
  return reason + "Veskaro reads it as " + flavour_as_read(word);
}

// K or T (or Kill, Truncate), in any case; Veskaro looks at the first letter
// only and writes any other word as "leave the file".
std::string attach_mode_problem(const std::string& command, const std::string& word) {
  for (const char* mode : {"K", "T", "Kill", "Truncate"})
    if (netmail::equal_ignoring_case(word, mode)) return {};
  const char first = netmail::ascii_upper(word[0]);
  return "unknown attach mode '" + word + "' of " + command + " (K: delete after sending, T: truncate after sending): " +
         (first == 'K'   ? "Veskaro reads it as K"
          : first == 'T' ? "Veskaro reads it as T"
                         : "Veskaro leaves the file as it is after sending");
}

// The command words of the table, for spelling hints.
std::vector<std::string_view> command_words() {
  std::vector<std::string_view> words;
  for (const script::CommandRow& row : script::script_commands()) words.push_back(row.word);
  return words;
}

struct Jump {
  int line;
  std::string label;
};

class Checker {
 public:
  Checker(const std::string& script, const std::string& sysop_name)
      : script_(script), sysop_name_(sysop_name) {}

  void line(const script::ScriptLine& line) {
    if (line.kind == script::ScriptLine::Kind::blank) return;
    if (line.continues)
      find(line.number, "line longer than 254 characters: the rest is read as a line of its own");
    if (line.kind == script::ScriptLine::Kind::label) {
      labels_.push_back(line.text.substr(1));
      steps_.push_back({line.number, true, line.text.substr(1)});
      end_line_ = 0;  // a jump may land here
      return;
    }
    if (line.kind == script::ScriptLine::Kind::comment) return;
    if (end_line_ > 0 && line.number != end_line_) {
      find(line.number, "line never runs: it follows " + end_word_ + " on line " + std::to_string(end_line_) +
                            " with no label in between");
      end_line_ = -1;  // one finding for the lines up to the next label
    }
    command_line(line.number, line.text);
  }

  std::vector<ScriptFinding> finish() {
    for (const Jump& jump : jumps_) {
      bool exact = false, other_case = false;
      for (const std::string& label : labels_) {
        if (label == jump.label) exact = true;
        else if (netmail::equal_ignoring_case(label, jump.label)) other_case = true;
      }
      if (exact || (other_case && uses_nocase_)) continue;
      if (other_case)
        find(jump.line, "jump to label '" + jump.label + "' finds it only in other case, and NOCASE is never set");
      else
        find(jump.line, "jump to label '" + jump.label + "', which does not exist");
    }
    std::stable_sort(findings_.begin(), findings_.end(),
                     [](const ScriptFinding& a, const ScriptFinding& b) { return a.line < b.line; });
    return std::move(findings_);
  }

 private:
  void find(int line, const std::string& message) { findings_.push_back({script_, line, message}); }

  void command_line(int line, const std::string& text) {
    script::CommandLine parsed = script::parse_command_line(expand_for_check(text, sysop_name_));
    // A line whose word is unknown here may end the script in a run.
    steps_.push_back({line, false, {}, true});
    if (!parsed.line.empty() && parsed.line[0] == unknown_value) return;  // the word comes from the message
    run_.line = parsed.line;
    run_.command_word = parsed.word;
    run_.arg_pos = parsed.arg_pos;
    const std::string& word = parsed.word;
    if (holds_unknown(word)) return;
    if (parsed.row == nullptr) {
      unknown_word(line, word);
      return;
    }
    const int id = parsed.row->id;
    steps_.back().can_leave = parsed.row->group == script::CommandGroup::condition || id == script::cmd_quit ||
                              id == script::cmd_goto || id == script::cmd_je || id == script::cmd_jne;
    if (id == script::cmd_goto) endless_jump(line, script::rest_of_line(run_));
    if (id == script::cmd_nocase) uses_nocase_ = true;
    const std::string upper(parsed.row->word);
    // GOTO, JMP and QUIT end the way through the script whatever the
    // condition (logic prefixes only change the condition register): the
    // lines after them run only when a jump lands on a label in between.
    if ((id == script::cmd_goto || id == script::cmd_quit) && end_line_ == 0) {
      end_line_ = line;
      end_word_ = upper;
    }
    for (const ArgSpec& arg : parsed.row->arguments()) {
      std::vector<std::string> values;
      switch (arg.form) {
        case ArgForm::rest: values.push_back(script::rest_of_line(run_)); break;
        case ArgForm::word: values.push_back(script::next_word(run_)); break;
        case ArgForm::quoted: values.push_back(script::quoted_text(run_)); break;
        case ArgForm::words: values = script::word_list(run_); break;
      }
      if (values.empty() || values.front().empty()) {
        if (arg.required) find(line, upper + " is missing its " + arg.name);
        continue;
      }
      for (const std::string& value : values) {
        if (holds_unknown(value)) {
          // A message value may hold blanks, so the words after it may fall
          // elsewhere in a run: they are not checked.
          if (arg.form == ArgForm::word || arg.form == ArgForm::words) return;
          break;
        }
        check_argument(line, upper, arg, value);
      }
    }
  }

  void check_argument(int line, const std::string& command, const ArgSpec& arg, const std::string& value) {
    std::string problem;
    switch (arg.kind) {
      case ArgKind::label:
        jumps_.push_back({line, value});
        break;
      case ArgKind::address:
        problem = address_problem(command, arg, value);
        break;
      case ArgKind::number:
        problem = number_problem(command, arg, value);
        break;
      case ArgKind::flavour:
        problem = flavour_problem(command, value);
        break;
      case ArgKind::attach_mode:
        problem = attach_mode_problem(command, value);
        break;
      case ArgKind::template_file:
      case ArgKind::program: {
        platform::FileInfo info = platform::file_info(value);
        if (!info.exists || info.is_directory)
          problem = std::string(arg.kind == ArgKind::program ? "program '" : "template '") + value + "' of " +
                    command + " does not exist";
        break;
      }
      case ArgKind::directory: {
        // A message base is made when first written to; its folder must be there.
        const netmail::AreaText area = netmail::parse_area_text(value);
        if (area.kind == netmail::AreaKind::msg_directory) {
          if (!platform::is_directory(value))
            problem = "target directory '" + value + "' of " + command + " does not exist";
        } else {
          const std::string folder = platform::directory_part(area.path);
          if (!folder.empty() && !platform::is_directory(folder))
            problem = "folder '" + folder + "' of the message base " + value + " of " + command + " does not exist";
        }
        break;
      }
      case ArgKind::file_in_directory: {
        std::string directory = platform::directory_part(value);
        if (!directory.empty() && !platform::is_directory(directory))
          problem = "directory '" + directory + "' of " + command + " does not exist";
        break;
      }
      case ArgKind::text:
      case ArgKind::path:
        break;
    }
    if (!problem.empty()) find(line, problem);
  }

  // A GOTO back to a label with no condition, QUIT or other jump between
  // them never leaves: the run stops the script only at its line bound.
  void endless_jump(int line, const std::string& label) {
    if (label.empty() || holds_unknown(label)) return;
    std::size_t target = steps_.size();
    for (std::size_t i = 0; i + 1 < steps_.size() && target == steps_.size(); ++i)
      if (steps_[i].is_label && steps_[i].label == label) target = i;
    for (std::size_t i = 0; i + 1 < steps_.size() && target == steps_.size() && uses_nocase_; ++i)
      if (steps_[i].is_label && netmail::equal_ignoring_case(steps_[i].label, label)) target = i;
    if (target == steps_.size()) return;  // a jump forward, or to no label
    for (std::size_t i = target + 1; i + 1 < steps_.size(); ++i)
      if (steps_[i].can_leave) return;
    find(line, "GOTO " + label + " jumps back to line " + std::to_string(steps_[target].line) +
                   " with no condition or QUIT in between: the script loops until Veskaro stops it after " +
                   std::to_string(script::script_lines_per_message) + " lines");
  }

  void unknown_word(int line, const std::string& word) {
    if (word.empty()) {
      find(line, "line without a command word");
    } else if (word[0] == ';') {
      find(line, "indented comment: a comment must begin in column one, else it is an unknown command");
    } else if (word[0] == ':') {
      find(line, "indented label: a label must begin in column one, else it is an unknown command");
    } else if (std::string_view("&-^|").find(word[0]) != std::string_view::npos) {
      find(line, "indented logic prefix: prefixes must begin in column one, else '" + word +
                     "' is an unknown command");
    } else if (word.find('\t') != std::string::npos) {
      find(line, "unknown command '" + word + "': only blanks separate words, not tabs");
    } else {
      std::string nearest = nearest_word(word, command_words());
      find(line, "unknown command '" + word + "'" + (nearest.empty() ? "" : "; did you mean '" + nearest + "'?"));
    }
  }

  const std::string& script_;
  const std::string& sysop_name_;
  core::Settings settings_;
  core::EventLog log_;
  core::RunCounters counters_;
  transport::OutboundState outbound_;
  netmail::CurrentMessage msg_;
  script::MessageContext context_{settings_, log_, counters_, outbound_, msg_};
  ScriptRun run_{context_};
  std::vector<std::string> labels_;
  // The labels and command lines read so far, in order, for the loop check.
  struct Step {
    int line;
    bool is_label;
    std::string label;
    bool can_leave = false;  // a condition, QUIT or jump: the way may leave here
  };
  std::vector<Step> steps_;
  std::vector<Jump> jumps_;
  std::vector<ScriptFinding> findings_;
  bool uses_nocase_ = false;
  // The line of the GOTO, JMP or QUIT after which no line runs until the
  // next label (0: none; -1: the lines after it are reported already).
  int end_line_ = 0;
  std::string end_word_;
};

}  // namespace

std::string format_finding(const ScriptFinding& f) {
  return platform::format_text("%s:%d: %s", f.script.c_str(), f.line, f.message.c_str());
}

std::vector<ScriptFinding> check_script_text(std::string_view text, const std::string& script,
                                             const std::string& sysop_name) {
  Checker checker(script, sysop_name);
  for (const script::ScriptLine& line : script::split_script(text)) checker.line(line);
  return checker.finish();
}

std::vector<ScriptFinding> check_script_file(const std::string& path, const std::string& sysop_name) {
  std::string text;
  if (!platform::read_file(path, text).ok()) return {{path, 0, "cannot read the script file"}};
  return check_script_text(text, path, sysop_name);
}

}  // namespace tools
