// The state of one script run (one script file against one message) and the
// argument forms every command reads from the current line. The command
// groups each get the run and their command identifier; they read their
// arguments with the helpers below, report through log_event, and never end
// the script run except where the runner says so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/event_log.h"
#include "core/run_counters.h"
#include "core/settings.h"
#include "netmail/current_message.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/read_ahead.h"
#include "script/script_line.h"
#include "transport/outbound_state.h"

namespace script {

// The most script lines that run for one message, all its scripts together;
// a script that jumps back for ever is stopped there.
inline constexpr long script_lines_per_message = 1000000;

// A script as last read from its file, its command lines without macros
// already taken apart. It serves only while the file's identity, size and
// modification time are unchanged, so a script edited between two messages
// is read afresh.
struct CachedScript {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::vector<ScriptLine> lines;
  std::vector<CommandLine> parsed;  // by line index; filled for command lines without macros
};

class ScriptCache {
 public:
  // The script at `path`, read when it is new or changed; nullptr when it
  // cannot be read.
  const CachedScript* load(const std::string& path);

 private:
  std::map<std::string, CachedScript> scripts_;
};

// What the commands of one message's scripts are told besides the records
// they work on: where generated messages go (the scanned directory, "." for
// the current one) and how the run was asked to behave.
struct ScriptOptions {
  std::string message_dir = ".";
  bool trace = false;    // every line run is shown with its result
  bool dry_run = false;  // actions change nothing and say what they would do
  // Files a dry run would have made (semaphores, written files), so that a
  // later EXISTFILE behaves as if they were there.
  std::vector<std::string>* would_exist = nullptr;
  // The messages of the scan read ahead, if they are: what a program run by
  // the script may have changed is read again.
  platform::ReadAhead* read_ahead = nullptr;
};

// What the scripts of one message work on: the run's settings, event log,
// counters and outbound state, the current message, the options, and what
// the runner keeps from one script of the message to the next.
struct MessageContext {
  const core::Settings& settings;
  core::EventLog& log;
  core::RunCounters& counters;
  transport::OutboundState& outbound;
  netmail::CurrentMessage& msg;
  ScriptOptions options{};
  ScriptCache* scripts = nullptr;  // nullptr: every script read from its file each time
  // Command lines run for this message so far, and the bound (lowered by
  // tests); `looped` once the bound stopped the scripts.
  long lines_run = 0;
  long line_limit = script_lines_per_message;
  bool looped = false;
};

// One script against one message: the records and options of its message
// (each held once, taken from the context it is made from) and the state of
// the script itself.
struct ScriptRun {
  explicit ScriptRun(MessageContext& c)
      : settings(c.settings),
        config(c.settings.config),
        log(c.log),
        counters(c.counters),
        outbound(c.outbound),
        msg(c.msg),
        options(c.options) {}

  const core::Settings& settings;
  const core::Config& config;  // settings.config, which most commands read
  core::EventLog& log;
  core::RunCounters& counters;
  transport::OutboundState& outbound;
  netmail::CurrentMessage& msg;
  const ScriptOptions& options;
  std::string script_path;

  // The current command line (macros expanded, prefixes removed), its
  // command word and the position just after the word and its spaces: views
  // of the parsed line, valid while its command runs.
  std::string_view line;
  std::string_view command_word;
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
  // What the last action did, for the trace (a dry run's "would ...").
  std::string outcome;
};

// Argument forms, read from run.line at run.arg_pos.
std::string rest_of_line(const ScriptRun& run);   // arg_pos not moved
std::string next_word(ScriptRun& run);            // split at blanks
std::string quoted_text(ScriptRun& run);          // split at double quotes
std::vector<std::string> word_list(ScriptRun& run);
// Decimal with leading blanks and a sign accepted; no digits give 0.
long argument_number(const std::string& text);

// In a dry run: says what the action would do ("would <what>"), remembers
// it for the trace and returns true, and the caller changes nothing on disk.
// Returns false in a real run.
bool would(ScriptRun& run, const std::string& what);
// In a dry run: notes a file the action would have made.
void would_make(ScriptRun& run, const std::string& path);

// After anything that waited on another program (a busy node, a packet
// lock, EXEC): true when the current message's file is still the one its
// bytes were read from. Otherwise another program has deleted, replaced or
// rewritten it meanwhile: the Warning "Message %s changed meanwhile, left
// for the next run" is logged, the file is closed untouched and the message
// counts as gone for the rest of its scripts. A message already gone is
// left alone (true).
bool message_still_as_read(ScriptRun& run);

// For the trace: the value a condition looked at ("to 2:5020/1").
std::string condition_value(const ScriptRun& run, int id);  // conditions.cpp

// A condition command's result: saves cond into prev_cond, stores `result`.
void set_condition(ScriptRun& run, bool result);

// The command groups. Each performs one command of its group.
void run_control_command(ScriptRun& run, int id);     // script_runner.cpp
void run_condition_command(ScriptRun& run, int id);   // conditions.cpp
void run_action_command(ScriptRun& run, int id);      // actions.cpp
void run_generated_command(ScriptRun& run, int id);   // templates.cpp
void run_outbound_command(ScriptRun& run, int id);    // outbound_commands.cpp
void run_packing_command(ScriptRun& run, int id);     // packing_commands.cpp

// BUSYSYSTEMCHECK: true when any busy flag of the node at `address` exists.
bool node_busy(ScriptRun& run, const std::string& address);  // outbound_commands.cpp
// For the "would ..." text of a dry run: " after waiting while node <node>
// is busy (<flag>)" when busy flags are in force and a flag of the node at
// `base` is there, so that the sysop learns the run would stand still;
// empty otherwise.
std::string would_wait(const ScriptRun& run, std::string_view base, std::string_view node_text);  // outbound_commands.cpp

// Logs the placeholder for a command whose implementation has not landed.
void log_not_implemented(ScriptRun& run);

}  // namespace script
