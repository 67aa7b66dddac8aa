// The state of one script run (one script file against one message) and the
// argument forms every command reads from the current line. The command
// groups each get the run and their command identifier; they read their
// arguments with the helpers below, report through log_event, and never end
// the script run except where the runner says so.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/file_ops.h"

namespace run {
struct Program;
}

namespace script {

constexpr std::size_t script_line_limit = 254;

struct ScriptRun {
  explicit ScriptRun(run::Program& p) : program(p) {}

  run::Program& program;
  std::string script_path;
  platform::File script_file;

  // The current command line (macros expanded, prefixes removed), its
  // command word and the position just after the word and its spaces.
  std::string line;
  std::string command_word;
  std::size_t arg_pos = 0;

  bool cond = true;
  bool prev_cond = true;
  bool break_on_false = true;
  bool nocase = false;
  bool pending_not = false;
  bool pending_and = false;
  bool pending_or = false;
  bool pending_xor = false;
  bool use_busy_flags = false;
  platform::LocalTime start_time;

  // Set by a command that ends the run (QUIT, a failed jump).
  bool ended = false;
};

// Argument forms, read from run.line at run.arg_pos.
std::string rest_of_line(const ScriptRun& run);   // arg_pos not moved
std::string next_word(ScriptRun& run);            // split at blanks
std::string quoted_text(ScriptRun& run);          // split at double quotes
std::vector<std::string> word_list(ScriptRun& run);
// Decimal with leading blanks and a sign accepted; no digits give 0.
long argument_number(const std::string& text);

// A condition command's result: saves cond into prev_cond, stores `result`.
void set_condition(ScriptRun& run, bool result);

// The command groups. Each performs one command of its group.
void run_control_command(ScriptRun& run, int id);     // script_runner.cpp
void run_condition_command(ScriptRun& run, int id);   // conditions.cpp
void run_action_command(ScriptRun& run, int id);      // actions.cpp
void run_generated_command(ScriptRun& run, int id);   // templates.cpp
void run_outbound_command(ScriptRun& run, int id);    // outbound_commands.cpp
void run_packing_command(ScriptRun& run, int id);     // packing_commands.cpp

// Logs the placeholder for a command whose implementation has not landed.
void log_not_implemented(ScriptRun& run);

}  // namespace script
