// The script checker of the setup utility: reads a rule script the way
// Veskaro's runner reads it (254-character pieces, trailing CR, LF and
// blanks removed, labels, comments and logic prefixes only in column one,
// macros expanded before the command word is taken) without running it, and
// lists what a run would report as an Error in the log or silently read as
// something else: unknown command words (indented comments, labels and
// prefixes among them, with the nearest command word as a hint), jumps to
// labels that do not exist, missing arguments, every argument checked by
// the kind its row in the command table gives (whole addresses without
// wildcards, numbers of digits within their range, flavour words, K or T,
// templates and programs that exist, target directories of MOVE and COPY,
// directories of the files SEMAPHORE, WRITETOFILE, APPENDTOFILE and
// WRITETOJAMECHO create), lines longer than 254 characters, and the lines
// after a GOTO, JMP or QUIT that no label lets a run reach (the first of
// them is reported), and a GOTO back to a label with no condition, QUIT or
// other jump in between (a loop that never ends). Paths are taken relative to the working directory, as
// Veskaro takes them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tools {

struct ScriptFinding {
  std::string script;
  int line = 0;  // physical line of the script file, from 1
  std::string message;
};

std::string format_finding(const ScriptFinding& f);

// Checks the text of a script. `script` names it in the findings;
// `sysop_name` is what the ~N macro inserts (the other message macros are
// unknown before a run, and a command word or argument that holds one is
// taken as present and not checked further).
std::vector<ScriptFinding> check_script_text(std::string_view text, const std::string& script,
                                             const std::string& sysop_name);

// Reads the file and checks it; a file that cannot be read is one finding.
std::vector<ScriptFinding> check_script_file(const std::string& path, const std::string& sysop_name);

}  // namespace tools
