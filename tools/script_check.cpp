#include "script_check.h"

#include <algorithm>
#include <cctype>

#include "netmail/fido_address.h"
#include "platform/file_ops.h"
#include "platform/path.h"
#include "platform/text_format.h"
#include "run/command_line.h"
#include "run/program.h"
#include "script/command_table.h"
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

enum class Form { rest, word, quoted, words };
// What an argument names, for the checks that look at the file system.
enum class Role { plain, label, template_file, directory, program, file_in_directory };

struct Arg {
  Form form;
  bool required;
  const char* name;
  Role role = Role::plain;
};

// The arguments of each command, in the order the command reads them.
std::vector<Arg> arguments_of(int id) {
  using namespace script;
  switch (id) {
    case cmd_outlog:
      return {{Form::rest, true, "text"}};
    case cmd_goto: case cmd_je: case cmd_jne:
      return {{Form::rest, true, "label name", Role::label}};
    case cmd_insubj: case cmd_intoname: case cmd_infromname: case cmd_inbody:
      return {{Form::rest, true, "text to look for"}};
    case cmd_fromadr: case cmd_fromadr3d: case cmd_toadr: case cmd_toadr3d:
      return {{Form::words, true, "address"}};
    case cmd_tozone: case cmd_tonet: case cmd_tonode: case cmd_topoint: case cmd_fromzone:
    case cmd_fromnet: case cmd_fromnode: case cmd_frompoint:
      return {{Form::words, true, "number"}};
    case cmd_msgsize: case cmd_second: case cmd_minute: case cmd_hour:
      return {{Form::rest, true, "number"}};
    case cmd_existfile:
      return {{Form::rest, true, "path"}};
    case cmd_move: case cmd_copy:
      return {{Form::rest, true, "target directory", Role::directory}};
    case cmd_semaphore:
      return {{Form::rest, true, "semaphore file", Role::file_in_directory}};
    case cmd_exec:
      return {{Form::word, true, "program", Role::program}};
    case cmd_setfromzone: case cmd_settozone:
      return {{Form::rest, true, "zone number"}};
    case cmd_writetojamecho:
      return {{Form::word, true, "base path", Role::file_in_directory}, {Form::quoted, true, "from-name"},
              {Form::word, true, "origin address"},    {Form::quoted, true, "to-name"},
              {Form::word, true, "template", Role::template_file}, {Form::quoted, false, "subject"}};
    case cmd_appendtofile: case cmd_writetofile:
      return {{Form::word, true, "template", Role::template_file},
              {Form::word, true, "target file", Role::file_in_directory}};
    case cmd_bounce:
      return {{Form::word, true, "template", Role::template_file}};
    case cmd_forward:
      return {{Form::word, true, "target address"}, {Form::word, true, "template", Role::template_file}};
    case cmd_makemsg:
      return {{Form::quoted, true, "from-name"}, {Form::word, true, "from address"},
              {Form::quoted, true, "to-name"},   {Form::word, true, "to address"},
              {Form::quoted, false, "subject"},  {Form::word, true, "template", Role::template_file}};
    case cmd_makepkt:
      return {{Form::quoted, true, "from-name"},  {Form::word, true, "from address"},
              {Form::quoted, true, "to-name"},    {Form::word, true, "to address"},
              {Form::quoted, false, "subject"},   {Form::word, true, "area"},
              {Form::word, true, "template", Role::template_file},
              {Form::word, true, "packet destination address"}};
    case cmd_busysystemcheck: case cmd_busysystemset: case cmd_busysystemunset:
      return {{Form::word, true, "address"}};
    default:
      return {};
  }
}

struct Jump {
  int line;
  std::string label;
};

class Checker {
 public:
  Checker(const std::string& script, const std::string& sysop_name)
      : script_(script), sysop_name_(sysop_name), run_(program_) {}

  void piece(int line, std::string text, bool continues_a_line) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (text.empty()) return;
    if (continues_a_line)
      find(line, "line longer than 254 characters: the rest is read as a line of its own");
    if (text[0] == ':') {
      labels_.push_back(text.substr(1));
      return;
    }
    if (text[0] == ';') return;
    command_line(line, text);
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
    run_.line = expand_for_check(text, sysop_name_);
    std::size_t prefixes = run_.line.find_first_not_of("&-^|");
    run_.line.erase(0, prefixes == std::string::npos ? run_.line.size() : prefixes);
    if (!run_.line.empty() && run_.line[0] == unknown_value) return;  // the word comes from the message
    run_.arg_pos = netmail::split_token(run_.line, run_.command_word, 0, ' ');
    const std::string& word = run_.command_word;
    if (holds_unknown(word)) return;
    int id = script::lookup_command(word);
    if (id == script::cmd_unknown) {
      unknown_word(line, word);
      return;
    }
    if (id == script::cmd_nocase) uses_nocase_ = true;
    std::string upper = word;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const Arg& arg : arguments_of(id)) {
      std::string value;
      switch (arg.form) {
        case Form::rest: value = script::rest_of_line(run_); break;
        case Form::word: value = script::next_word(run_); break;
        case Form::quoted: value = script::quoted_text(run_); break;
        case Form::words: {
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
        if (arg.form == Form::word || arg.form == Form::words) break;
        continue;
      }
      check_argument(line, upper, arg, value);
    }
  }

  void check_argument(int line, const std::string& command, const Arg& arg, const std::string& value) {
    switch (arg.role) {
      case Role::plain:
        break;
      case Role::label:
        jumps_.push_back({line, value});
        break;
      case Role::template_file:
      case Role::program: {
        platform::FileInfo info = platform::file_info(value);
        if (!info.exists || info.is_directory)
          find(line, std::string(arg.role == Role::program ? "program '" : "template '") + value + "' of " +
                         command + " does not exist");
        break;
      }
      case Role::directory:
        if (!platform::is_directory(value))
          find(line, "target directory '" + value + "' of " + command + " does not exist");
        break;
      case Role::file_in_directory: {
        std::string directory = platform::directory_part(value);
        if (!directory.empty() && !platform::is_directory(directory))
          find(line, "directory '" + directory + "' of " + command + " does not exist");
        break;
      }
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
  run::Program program_;
  ScriptRun run_;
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
  int line = 1;
  std::size_t pos = 0;
  bool continues = false;
  while (pos < text.size()) {
    // A piece ends after its LF or after 254 characters, as the runner reads.
    std::size_t end = pos;
    while (end < text.size() && end - pos < script::script_line_limit) {
      if (text[end++] == '\n') break;
    }
    std::string piece(text.substr(pos, end - pos));
    bool ends_line = !piece.empty() && piece.back() == '\n';
    checker.piece(line, piece, continues);
    continues = !ends_line;
    if (ends_line) ++line;
    pos = end;
  }
  return checker.finish();
}

std::vector<ScriptFinding> check_script_file(const std::string& path, const std::string& sysop_name) {
  std::string text;
  if (!platform::read_file(path, text)) return {{path, 0, "cannot read the script file"}};
  return check_script_text(text, path, sysop_name);
}

}  // namespace tools
