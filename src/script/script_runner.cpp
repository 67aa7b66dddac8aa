/*
 * Runs rule scripts against the current message. ScriptCache keeps each script split into lines,
 * with its macro-free command lines already parsed; run_script walks those lines, expands and
 * reparses lines holding '~' macros, and passes each command to its group through dispatch. A
 * line's logic prefixes wait in the ScriptRun and are applied at the top of the next iteration,
 * before the BREAK test. Jump commands only leave run.cond and their label behind: the runner
 * decides the jump, finds the label and moves the line index.
 */
#include "script/script_runner.h"

#include <cctype>
#include <optional>
#include <vector>

#include "core/quit.h"
#include "core/version.h"
#include "netmail/fido_address.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/text_format.h"
#include "script/command_table.h"
#include "script/script_run.h"

namespace script {

namespace {

bool equal_text(std::string_view a, std::string_view b, bool ignore_case) {
  return ignore_case ? netmail::equal_ignoring_case(a, b) : a == b;
}

// A value taken from the message (names, subject, addresses) with its double
// quotes turned into single ones: a sender cannot end a quoted argument that
// the script put the value into, and so cannot pick another template, file or
// address for the command.
std::string message_value(std::string_view value) {
  std::string out(value);
  for (char& c : out)
    if (c == '"') c = '\'';
  return out;
}

// Zone, net and node without the point, for the ~3F and ~3T macros: {2, 5020, 1, 0} gives
// "2:5020/1".
std::string three_d(const netmail::FidoAddress& a) {
  return platform::format_text("%u:%u/%u", unsigned{a.zone}, unsigned{a.net}, unsigned{a.node});
}

// The index of the first label line that names `label`, or nullopt after
// logging "Label %s no found".
std::optional<std::size_t> find_label(ScriptRun& run, const std::vector<ScriptLine>& lines, const std::string& label) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].kind != ScriptLine::Kind::label) continue;
    // The label text after its ':' is compared with the whole rest of the jump line, so GOTO a b
    // looks for ':a b'; the first match wins.
    if (equal_text(std::string_view(lines[i].text).substr(1), label, run.nocase)) return i;
  }
  run.log.log('!', platform::format_text("Label %s no found", label.c_str()));
  return std::nullopt;
}

// NOT is applied first, then AND, OR and XOR against prev_cond: with prev_cond true, cond false
// and prefixes '-&', NOT makes cond true and AND keeps it true. Clearing the flags makes them act
// once.
void apply_pending_prefixes(ScriptRun& run) {
  if (run.pending_not) run.cond = !run.cond;
  if (run.pending_and) run.cond = run.prev_cond && run.cond;
  if (run.pending_or) run.cond = run.prev_cond || run.cond;
  if (run.pending_xor) run.cond = run.prev_cond != run.cond;
  run.pending_not = run.pending_and = run.pending_or = run.pending_xor = false;
}

void take_command_line(ScriptRun& run, const CommandLine& parsed) {
  // The pending flags were cleared at the top of this iteration, so these are this line's
  // prefixes, applied only before the next line.
  run.pending_not = run.pending_not || parsed.prefix_not;
  run.pending_and = run.pending_and || parsed.prefix_and;
  run.pending_or = run.pending_or || parsed.prefix_or;
  run.pending_xor = run.pending_xor || parsed.prefix_xor;
  // Views into `parsed`, which must outlive the command: the cached CommandLine or the loop's
  // `expanded`.
  run.line = parsed.line;
  run.command_word = parsed.word;
  run.arg_pos = parsed.arg_pos;
}

void dispatch(ScriptRun& run, const CommandRow& row) {
  const int id = row.id;
  switch (row.group) {
    case CommandGroup::control: run_control_command(run, id); break;
    case CommandGroup::condition: run_condition_command(run, id); break;
    case CommandGroup::action: run_action_command(run, id); break;
    case CommandGroup::generated: run_generated_command(run, id); break;
    case CommandGroup::outbound: run_outbound_command(run, id); break;
    case CommandGroup::packing: run_packing_command(run, id); break;
  }
}

// The pending jump of GOTO/JE/JNE, carried out by the runner, which owns the
// reader of the script file.
struct JumpRequest {
  bool wanted = false;
  std::string label;
};

JumpRequest pending_jump(const ScriptRun& run, int id) {
  JumpRequest jump;
  // run.cond here already carries the previous line's prefixes, applied at the top of the loop,
  // but not those of this jump line.
  if (id == cmd_goto || (id == cmd_je && run.cond) || (id == cmd_jne && !run.cond)) {
    jump.wanted = true;
    jump.label = rest_of_line(run);
  }
  return jump;
}

// The trace of one script line: "script:line: COMMAND args -> result".
class LineTrace {
 public:
  LineTrace(ScriptRun& run, const ScriptLine& line, const CommandLine& parsed)
      : run_(run), line_(line), parsed_(parsed), errors_before_(run.log.errors()) {
    run.outcome.clear();
  }

  // After the command ran; `jump` is what the runner does next.
  void done(const JumpRequest& jump, bool jump_found) {
    std::string result;
    const CommandRow& row = *parsed_.row;
    // An Error logged while the command ran outranks every other result.
    if (run_.log.errors() > errors_before_) {
      result = "failed: " + run_.log.last_error();
    } else if (row.group == CommandGroup::condition) {
      result = run_.cond ? "true" : "false";
      std::string value = condition_value(run_, row.id);
      if (!value.empty()) result += " (" + value + ")";
      if (parsed_.prefix_not || parsed_.prefix_and || parsed_.prefix_or || parsed_.prefix_xor) {
        // A copy, so the real run keeps its pending prefixes for the loop to apply before the next
        // line.
        ScriptRun after = run_;
        apply_pending_prefixes(after);
        result += std::string(", with the prefixes ") + (after.cond ? "true" : "false");
      }
    } else if (row.id == cmd_goto || row.id == cmd_je || row.id == cmd_jne) {
      if (!jump.wanted) result = "no jump (condition " + std::string(run_.cond ? "true" : "false") + ")";
      else result = jump_found ? "jumped to " + jump.label : "failed: no label " + jump.label;
    } else if (run_.ended) {
      result = "stopped";
    } else {
      result = run_.outcome.empty() ? "done" : run_.outcome;
    }
    std::string text = platform::format_text("%s:%d: ", run_.script_path.c_str(), line_.number) + parsed_.line;
    // The trace shows the expanded line without prefixes; a macro line also shows its text as
    // written.
    if (line_.has_macro) text += " [as written: " + line_.text + "]";
    run_.log.console(text + " -> " + result + "\n");
  }

 private:
  ScriptRun& run_;
  const ScriptLine& line_;
  const CommandLine& parsed_;
  int errors_before_;
};

// The actions whose failure keeps the message from a later DELETE: each
// one's Error means the message has not reached where the script sends it.
bool guards_delete(int id) {
  switch (id) {
    case cmd_pack: case cmd_packpkt: case cmd_move: case cmd_copy: case cmd_bounce: case cmd_forward: return true;
    default: return false;
  }
}

// Printed instead of a LineTrace when the runner stops before running this line.
void trace_stop(ScriptRun& run, const ScriptLine& line, const char* why) {
  run.log.console(platform::format_text("%s:%d: stopped before this line: %s\n", run.script_path.c_str(),
                                        line.number, why));
}

}  // namespace

MacroValues message_macro_values(const ScriptRun& run) {
  const netmail::CurrentMessage& msg = run.msg;
  MacroValues values;
  // The message's own texts lose their double quotes; the sysop name and the 3D forms are taken as
  // they are.
  values.from_name = message_value(msg.header().from_name);
  values.to_name = message_value(msg.header().to_name);
  values.subject = message_value(msg.header().subject);
  values.orig_text = message_value(msg.orig_text);
  values.dest_text = message_value(msg.dest_text);
  values.orig_3d = three_d(msg.orig);
  values.dest_3d = three_d(msg.dest);
  values.sysop_name = run.config.sysop_name;
  return values;
}

std::string expand_macros(const MacroValues& values, std::string_view src) {
  std::string out;
  // The length is checked before each source character, so copying stops once 254 characters are
  // out; a long value may overshoot, which the final resize trims.
  for (std::size_t i = 0; i < src.size() && out.size() < script_line_limit;) {
    if (src[i] != '~') {
      out.push_back(src[i++]);
      continue;
    }
    if (i + 1 >= src.size()) break;  // a final '~' is dropped
    // The macro letter is read case-insensitively: ~f and ~F are the same.
    char macro = static_cast<char>(netmail::ascii_upper(src[i + 1]));
    i += 2;
    switch (macro) {
      case 'F': out += values.from_name; break;
      case 'T': out += values.to_name; break;
      case 'S': out += values.subject; break;
      case 'O': out += values.orig_text; break;
      case 'D': out += values.dest_text; break;
      case 'N': out += values.sysop_name; break;
      case 'V': out += core::banner_version; break;
      case '~': out.push_back('~'); break;
      case '3': {
        if (i >= src.size()) return out.substr(0, script_line_limit);
        char which = static_cast<char>(netmail::ascii_upper(src[i]));
        ++i;
        // Anything but F or T after ~3 is consumed and adds nothing; '~3T' with destination {2,
        // 5020, 1, 0} gives "2:5020/1".
        if (which == 'F') out += values.orig_3d;
        else if (which == 'T') out += values.dest_3d;
        break;
      }
      default: break;  // an unknown macro vanishes with its letter
    }
  }
  if (out.size() > script_line_limit) out.resize(script_line_limit);
  return out;
}

std::string expand_macros(const ScriptRun& run, std::string_view line) {
  // Lines without a macro, the common case, are taken as they are.
  if (line.find('~') == std::string_view::npos) return std::string(line.substr(0, script_line_limit));
  return expand_macros(message_macro_values(run), line);
}

void run_control_command(ScriptRun& run, int id) {
  switch (id) {
    case cmd_outlog: run.log.log('-', rest_of_line(run)); break;
    case cmd_logstart: run.log.set_prefix(rest_of_line(run)); break;
    case cmd_logend: run.log.set_suffix(rest_of_line(run)); break;
    case cmd_logdrop: run.log.drop_decorations(); break;
    case cmd_break: run.break_on_false = true; break;
    case cmd_nobreak: run.break_on_false = false; break;
    case cmd_nocase: run.nocase = true; break;
    case cmd_realcase: run.nocase = false; break;
    case cmd_quit: run.ended = true; break;
    // GOTO, JE and JNE arrive here too and do nothing; pending_jump reads them after dispatch.
    default: break;  // jumps are carried out by the runner
  }
}

const CachedScript* ScriptCache::load(const std::string& path) {
  platform::FileInfo info = platform::file_info(path);
  auto found = scripts_.find(path);
  if (info.exists && !info.is_directory && found != scripts_.end()) {
    const CachedScript& kept = found->second;
    if (kept.device == info.device && kept.inode == info.inode && kept.size == info.size &&
        kept.mtime_ns == info.mtime_ns)
      return &kept;
  }
  std::string text;
  if (!platform::read_file(path, text).ok()) {
    // Dropping the entry means an old copy is never returned for a file that cannot be read now.
    if (found != scripts_.end()) scripts_.erase(found);
    return nullptr;
  }
  CachedScript fresh;
  fresh.device = info.device;
  fresh.inode = info.inode;
  fresh.size = info.size;
  fresh.mtime_ns = info.mtime_ns;
  fresh.lines = split_script(text);
  fresh.parsed.resize(fresh.lines.size());
  for (std::size_t i = 0; i < fresh.lines.size(); ++i) {
    const ScriptLine& line = fresh.lines[i];
    // Macro lines are parsed per message after expansion, so their parsed slot stays default, with
    // row nullptr.
    if (line.kind == ScriptLine::Kind::command && !line.has_macro)
      fresh.parsed[i] = parse_command_line(line.text.substr(0, script_line_limit));
  }
  // The map node keeps its address, so the pointer stays usable until the same path is loaded
  // again and replaced or erased.
  CachedScript& slot = scripts_[path];
  slot = std::move(fresh);
  return &slot;
}

void run_script(MessageContext& context, const std::string& script_path) {
  // Once the line bound has stopped a script, no further script of this message starts.
  if (context.looped) return;
  ScriptRun run(context);
  run.script_path = script_path;
  run.start_time = platform::local_now();
  ScriptCache own_cache;
  ScriptCache& cache = context.scripts != nullptr ? *context.scripts : own_cache;
  const CachedScript* script = cache.load(script_path);
  if (script == nullptr) {
    run.log.log('!', platform::format_text("Can't open script %s", script_path.c_str()));
    core::quit_program(5);
  }
  // The lines as the cache held them when this run began; nothing reloads the
  // script until the run ends, so an EXEC that edits the script file changes
  // neither the lines run nor those a jump target is searched in.
  const std::vector<ScriptLine>& lines = script->lines;
  const bool debug = run.log.wants('~');
  const bool trace = context.options.trace;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const ScriptLine& line = lines[i];
    // Any nonzero StopMode ends this script once the message is gone, checked before every line.
    if (run.config.stop_mode != 0 && run.msg.message_gone) {
      if (trace) trace_stop(run, line, "the message is gone (StopMode)");
      break;
    }
    // Applied on blank, label and comment lines too, before the BREAK test; they clear themselves,
    // so they act once.
    apply_pending_prefixes(run);
    if (!run.cond && run.break_on_false) {
      if (trace) trace_stop(run, line, "the condition is false (BREAK)");
      break;
    }
    if (line.kind != ScriptLine::Kind::command) continue;
    // Checked before counting: with the bound at 1000000, the 1000001st command line of the
    // message stops the run.
    if (context.lines_run >= context.line_limit) {
      run.log.log('!', platform::format_text("Script %s loops: stopped at line %d", script_path.c_str(), line.number));
      context.looped = true;
      if (trace) trace_stop(run, line, "too many lines for one message");
      break;
    }
    ++context.lines_run;
    CommandLine expanded;
    const CommandLine* parsed = &script->parsed[i];
    // Macro lines are expanded with this message's values and parsed again each time.
    if (line.has_macro) {
      expanded = parse_command_line(expand_macros(run, line.text));
      parsed = &expanded;
    }
    take_command_line(run, *parsed);
    if (debug)
      run.log.log('~', platform::format_text("Parsing script command : '%s'", parsed->word.c_str()));
    // An unknown command word ends this script; the next script of the list still runs.
    if (parsed->row == nullptr) {
      run.log.log('!', platform::format_text("Unknown command '%s' in script %s", parsed->word.c_str(),
                                             script_path.c_str()));
      if (trace) trace_stop(run, line, "unknown command");
      break;
    }
    std::optional<LineTrace> traced;
    if (trace) traced.emplace(run, line, *parsed);
    const int errors_before = run.log.errors();
    dispatch(run, *parsed->row);
    // Comparing Error counts makes only an Error of this very command count.
    if (run.log.errors() > errors_before && guards_delete(parsed->row->id)) run.msg.action_failed = true;
    JumpRequest jump = run.ended ? JumpRequest{} : pending_jump(run, parsed->row->id);
    std::optional<std::size_t> target;
    if (jump.wanted) target = find_label(run, lines, jump.label);
    if (traced) traced->done(jump, target.has_value());
    if (run.ended) break;
    if (!jump.wanted) continue;
    // A missing label has been logged by find_label and ends this script.
    if (!target) break;
    // The loop's ++i then moves past the label line, so the label itself never meets the prefix
    // and BREAK tests.
    i = *target;  // the run goes on after the label line
  }
}

void run_scripts(MessageContext& context) {
  for (const std::string& script_path : context.settings.script_list) {
    run_script(context, script_path);
    if (context.looped) break;
    // StopMode 2 also skips the remaining scripts once the message is gone; other nonzero values
    // end only the running script.
    if (context.settings.config.stop_mode == 2 && context.msg.message_gone) break;
  }
}

}  // namespace script
