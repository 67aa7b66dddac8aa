/*
 * Cuts script text into numbered ScriptLine pieces, each classed and marked for macros, and takes
 * one command line apart into prefix flags, command word, argument position and command-table row;
 * the runner parses each command line only after any macro expansion.
 */
#include "script/script_line.h"

#include "netmail/fido_address.h"

namespace script {

std::vector<ScriptLine> split_script(std::string_view text) {
  std::vector<ScriptLine> lines;
  int number = 1;
  bool continues = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = pos;
    // A piece stops after its LF or at 254 characters, the LF counted: a 300-character line plus
    // LF gives a 254-character piece, then a 47-character tail with the same number.
    while (end < text.size() && end - pos < script_line_limit)
      if (text[end++] == '\n') break;
    ScriptLine line;
    line.number = number;
    line.continues = continues;
    line.text = std::string(text.substr(pos, end - pos));
    const bool ends_line = text[end - 1] == '\n';
    while (!line.text.empty() && (line.text.back() == '\r' || line.text.back() == '\n' || line.text.back() == ' '))
      line.text.pop_back();
    if (line.text.empty()) line.kind = ScriptLine::Kind::blank;
    else if (line.text[0] == ':') line.kind = ScriptLine::Kind::label;
    else if (line.text[0] == ';') line.kind = ScriptLine::Kind::comment;
    else line.kind = ScriptLine::Kind::command;
    line.has_macro = line.text.find('~') != std::string::npos;
    lines.push_back(std::move(line));
    continues = !ends_line;
    if (ends_line) ++number;
    pos = end;
  }
  return lines;
}

CommandLine parse_command_line(std::string line) {
  CommandLine parsed;
  std::size_t n = 0;
  for (; n < line.size(); ++n) {
    char c = line[n];
    if (c == '&') parsed.prefix_and = true;
    else if (c == '-') parsed.prefix_not = true;
    else if (c == '^') parsed.prefix_xor = true;
    else if (c == '|') parsed.prefix_or = true;
    else break;
  }
  // Any run of the four prefix characters is taken, in any order; a repeated one just sets its
  // flag again.
  line.erase(0, n);
  parsed.line = std::move(line);
  parsed.arg_pos = netmail::split_token(parsed.line, parsed.word, 0, ' ');
  parsed.row = find_command(parsed.word);
  return parsed;
}

}  // namespace script
