// The rule-script runner: runs every script of the script list against the
// current message, reading each script line by line straight from its file
// (an edited script takes effect with the next message), expanding macros,
// applying the logic prefixes and dispatching each command word.
#pragma once

#include <string>
#include <string_view>

namespace run {
struct Program;
}

namespace script {

struct ScriptRun;

// Runs the scripts of program.script_list in order against program.msg,
// honouring Config stop_mode once the message is gone. A script that cannot
// be opened ends the program with exit code 5.
void run_scripts(run::Program& program);

// One script run of `script_path` against the current message.
void run_script(run::Program& program, const std::string& script_path);

// The texts the macros of a script line stand for.
struct MacroValues {
  std::string from_name;  // ~F
  std::string to_name;    // ~T
  std::string subject;    // ~S
  std::string orig_text;  // ~O
  std::string dest_text;  // ~D
  std::string orig_3d;    // ~3F
  std::string dest_3d;    // ~3T
  std::string sysop_name; // ~N
};

// The values of the current message and the configuration. Double quotes in
// values taken from the message become single quotes, so that they cannot
// change how a line splits into arguments.
MacroValues message_macro_values(const run::Program& program);

// The macros of a script line expanded (~F ~T ~S ~O ~D ~3F ~3T ~N ~V ~~),
// cut to the 254-character line limit.
std::string expand_macros(const MacroValues& values, std::string_view line);
std::string expand_macros(const run::Program& program, std::string_view line);

}  // namespace script
