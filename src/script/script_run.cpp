/*
 * Reads the current command's arguments from run.line, moving run.arg_pos as words are taken, and
 * holds the helpers commands share for dry runs, condition results and a message changed by
 * another program.
 */
#include "script/script_run.h"

#include "netmail/fido_address.h"
#include "platform/text_format.h"

namespace script {

std::string rest_of_line(const ScriptRun& run) {
  if (run.arg_pos >= run.line.size()) return {};
  return std::string(run.line.substr(run.arg_pos));
}

std::string next_word(ScriptRun& run) {
  std::string word;
  run.arg_pos = netmail::split_token(run.line, word, run.arg_pos, ' ');
  return word;
}

std::string quoted_text(ScriptRun& run) {
  std::string text;
  run.arg_pos = netmail::split_token(run.line, text, run.arg_pos, '"');
  return text;
}

std::vector<std::string> word_list(ScriptRun& run) {
  std::vector<std::string> words;
  for (std::string w = next_word(run); !w.empty(); w = next_word(run)) words.push_back(std::move(w));
  return words;
}

long argument_number(const std::string& text) { return netmail::read_decimal(text); }

bool message_still_as_read(ScriptRun& run) {
  netmail::CurrentMessage& msg = run.msg;
  // A message already gone or not open gives true without a second warning, so the change is
  // logged once.
  if (msg.message_gone || !msg.stored.is_open() || msg.stored.still_as_read()) return true;
  run.log.log('^', platform::format_text("Message %s changed meanwhile, left for the next run", msg.msg_path.c_str()));
  msg.stored.close();
  msg.message_gone = true;
  return false;
}

bool would(ScriptRun& run, const std::string& what) {
  if (!run.options.dry_run) return false;
  run.outcome = "would " + what;
  // With trace on, the line trace prints run.outcome as the result, so it is not printed twice.
  if (!run.options.trace) run.log.console(run.outcome + "\n");
  return true;
}

void would_make(ScriptRun& run, const std::string& path) {
  if (run.options.would_exist != nullptr) run.options.would_exist->push_back(path);
}

void set_condition(ScriptRun& run, bool result) {
  // prev_cond is what the &, | and ^ prefixes combine the new result with.
  run.prev_cond = run.cond;
  run.cond = result;
}

void log_not_implemented(ScriptRun& run) {
  run.log.log('^', "Command " + std::string(run.command_word) + " is not implemented yet");
}

}  // namespace script
