// The rule-script runner: runs every script of the script list against the
// current message, taking each script from its file (or the kept copy of an
// unchanged file, so an edited script takes effect with the next message),
// expanding macros, applying the logic prefixes and dispatching each command
// word by its row of the command table.
#pragma once

#include <string>
#include <string_view>

namespace script {

struct ScriptRun;
struct MessageContext;

// Runs the scripts of the script list in order against the current message,
// honouring Config stop_mode once the message is gone. A script that cannot
// be opened ends the run with exit code 5. After context.line_limit command
// lines for the message (script_lines_per_message), "Script %s loops:
// stopped at line %d" (Error) is logged and no further line runs for it.
// An Error of PACK, PACKPKT, MOVE, COPY, BOUNCE or FORWARD sets
// msg.action_failed, which keeps the message from a later DELETE.
void run_scripts(MessageContext& context);

// One script run of `script_path` against the current message.
void run_script(MessageContext& context, const std::string& script_path);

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
MacroValues message_macro_values(const ScriptRun& run);

// The macros of a script line expanded (~F ~T ~S ~O ~D ~3F ~3T ~N ~V ~~),
// cut to the 254-character line limit.
std::string expand_macros(const MacroValues& values, std::string_view line);
std::string expand_macros(const ScriptRun& run, std::string_view line);

}  // namespace script
