// How a rule script is cut into lines and how a command line is taken apart:
// the one reader that the runner and the script checker share.
//
// A line ends after its LF; a longer physical line comes back as several
// pieces of at most 254 characters (the tail runs as a line of its own).
// Trailing CR, LF and blanks are removed. A line is a label when it begins
// with ':', a comment when it begins with ';', blank when nothing is left.
// A command line may begin with the logic prefixes & - ^ |, then the command
// word, then its arguments.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "script/command_table.h"

namespace script {

constexpr std::size_t script_line_limit = 254;

struct ScriptLine {
  enum class Kind { blank, label, comment, command };
  Kind kind = Kind::blank;
  int number = 0;          // the physical line of the file, from 1
  bool continues = false;  // the tail of a physical line longer than the limit
  std::string text;        // the piece without its line end
  bool has_macro = false;  // holds '~': expanded for every message
};

// The lines of a script text, in order.
std::vector<ScriptLine> split_script(std::string_view text);

// A command line after macro expansion: its prefixes, its command word and
// where the arguments begin.
struct CommandLine {
  std::string line;  // without the prefixes
  bool prefix_not = false;
  bool prefix_and = false;
  bool prefix_or = false;
  bool prefix_xor = false;
  std::string word;
  std::size_t arg_pos = 0;
  const CommandRow* row = nullptr;  // nullptr for an unknown word
};

CommandLine parse_command_line(std::string line);

}  // namespace script
