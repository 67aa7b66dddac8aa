#include "script_check.h"

#include <algorithm>
#include <cctype>

#include "netmail/fido_address.h"
#include "platform/file_ops.h"
#include "platform/path.h"
#include "platform/text_format.h"
#include "script/command_table.h"
#include "script/script_line.h"
#include "script/script_run.h"
#include "script/script_runner.h"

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
      return;
    }
    if (line.kind == script::ScriptLine::Kind::comment) return;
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
    if (!parsed.line.empty() && parsed.line[0] == unknown_value) return;  // the word comes from the message
    run_.line = parsed.line;
    run_.command_word = parsed.word;
    run_.arg_pos = parsed.arg_pos;
    const std::string& word = run_.command_word;
    if (holds_unknown(word)) return;
    if (parsed.row == nullptr) {
      unknown_word(line, word);
      return;
    }
    if (parsed.row->id == script::cmd_nocase) uses_nocase_ = true;
    const std::string upper(parsed.row->word);
    for (const ArgSpec& arg : parsed.row->arguments()) {
      std::string value;
      switch (arg.form) {
        case ArgForm::rest: value = script::rest_of_line(run_); break;
        case ArgForm::word: value = script::next_word(run_); break;
        case ArgForm::quoted: value = script::quoted_text(run_); break;
        case ArgForm::words: {
          std::vector<std::string> words = script::word_list(run_);
          if (!words.empty()) value = words.front();
          break;
        }
      }
      if (value.empty()) {
        if (arg.required) find(line, upper + " is missing its " + arg.name);
        continue;
      }
      if (holds_unknown(value)) {
        // A message value may hold blanks, so the words after it may fall
        // elsewhere in a run: they are not checked.
        if (arg.form == ArgForm::word || arg.form == ArgForm::words) break;
        continue;
      }
      check_argument(line, upper, arg, value);
    }
  }

  void check_argument(int line, const std::string& command, const ArgSpec& arg, const std::string& value) {
    switch (arg.kind) {
      case ArgKind::label:
        jumps_.push_back({line, value});
        break;
      case ArgKind::template_file:
      case ArgKind::program: {
        platform::FileInfo info = platform::file_info(value);
        if (!info.exists || info.is_directory)
          find(line, std::string(arg.kind == ArgKind::program ? "program '" : "template '") + value + "' of " +
                         command + " does not exist");
        break;
      }
      case ArgKind::directory:
        if (!platform::is_directory(value))
          find(line, "target directory '" + value + "' of " + command + " does not exist");
        break;
      case ArgKind::file_in_directory: {
        std::string directory = platform::directory_part(value);
        if (!directory.empty() && !platform::is_directory(directory))
          find(line, "directory '" + directory + "' of " + command + " does not exist");
        break;
      }
      default:
        break;
    }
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
      find(line, "unknown command '" + word + "'");
    }
  }

  const std::string& script_;
  const std::string& sysop_name_;
  core::Settings settings_;
  core::EventLog log_;
  core::RunCounters counters_;
  netmail::CurrentMessage msg_;
  script::MessageContext context_{settings_, log_, counters_, msg_};
  ScriptRun run_{context_};
  std::vector<std::string> labels_;
  std::vector<Jump> jumps_;
  std::vector<ScriptFinding> findings_;
  bool uses_nocase_ = false;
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
  if (!platform::read_file(path, text)) return {{path, 0, "cannot read the script file"}};
  return check_script_text(text, path, sysop_name);
}

}  // namespace tools
