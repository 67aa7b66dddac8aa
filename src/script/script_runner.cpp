#include "script/script_runner.h"

#include <cctype>

#include "netmail/fido_address.h"
#include "platform/text_format.h"
#include "run/command_line.h"
#include "run/event_log.h"
#include "run/program.h"
#include "script/command_table.h"
#include "script/script_run.h"

namespace script {

namespace {

// Reads a script file one line at a time, like a text-mode line read into a
// 255-byte buffer: a line ends after its LF, and a longer physical line comes
// back as several pieces of at most 254 characters.
class ScriptReader {
 public:
  explicit ScriptReader(platform::File& file) : file_(file) {}

  bool read_line(std::string& out) {
    out.clear();
    while (out.size() < script_line_limit) {
      if (pos_ == len_ && !fill()) return !out.empty();
      char c = buffer_[pos_++];
      out.push_back(c);
      if (c == '\n') break;
    }
    return true;
  }

  bool rewind() {
    pos_ = len_ = 0;
    return file_.seek(0);
  }

 private:
  bool fill() {
    pos_ = 0;
    len_ = file_.read(buffer_, sizeof buffer_);
    return len_ > 0;
  }

  platform::File& file_;
  char buffer_[16384];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

void strip_line_end(std::string& line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) line.pop_back();
}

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

std::string three_d(const netmail::FidoAddress& a) {
  return platform::format_text("%u:%u/%u", unsigned{a.zone}, unsigned{a.net}, unsigned{a.node});
}

// Goes back to the start of the script and reads on to the first label line
// that names `label`. False, after logging, when there is none.
bool jump_to_label(ScriptRun& run, ScriptReader& reader, const std::string& label) {
  std::string scratch;
  bool ok = reader.rewind();
  while (ok && reader.read_line(scratch)) {
    if (scratch.empty() || scratch[0] != ':') continue;
    strip_line_end(scratch);
    if (equal_text(std::string_view(scratch).substr(1), label, run.nocase)) return true;
  }
  run::log_event(run.program, '!', platform::format_text("Label %s no found", label.c_str()));
  return false;
}

void apply_pending_prefixes(ScriptRun& run) {
  if (run.pending_not) run.cond = !run.cond;
  if (run.pending_and) run.cond = run.prev_cond && run.cond;
  if (run.pending_or) run.cond = run.prev_cond || run.cond;
  if (run.pending_xor) run.cond = run.prev_cond != run.cond;
  run.pending_not = run.pending_and = run.pending_or = run.pending_xor = false;
}

void take_prefixes(ScriptRun& run) {
  std::size_t n = 0;
  for (; n < run.line.size(); ++n) {
    char c = run.line[n];
    if (c == '&') run.pending_and = true;
    else if (c == '-') run.pending_not = true;
    else if (c == '^') run.pending_xor = true;
    else if (c == '|') run.pending_or = true;
    else break;
  }
  run.line.erase(0, n);
}

enum class Group { control, condition, action, generated, outbound, packing };

Group group_of(int id) {
  if (id >= cmd_outlog && id <= cmd_jne) return Group::control;
  switch (id) {
    case cmd_writetojamecho: case cmd_appendtofile: case cmd_bounce: case cmd_forward:
    case cmd_makemsg: case cmd_writetofile:
      return Group::generated;
    case cmd_busysystemcheck: case cmd_busysystemset: case cmd_busysystemunset:
    case cmd_busysystemflags: case cmd_nobusysystemflags: case cmd_attach: case cmd_freq:
      return Group::outbound;
    case cmd_pack: case cmd_packpkt: case cmd_makepkt:
      return Group::packing;
    default:
      return is_condition_command(id) ? Group::condition : Group::action;
  }
}

void dispatch(ScriptRun& run, int id) {
  switch (group_of(id)) {
    case Group::control: run_control_command(run, id); break;
    case Group::condition: run_condition_command(run, id); break;
    case Group::action: run_action_command(run, id); break;
    case Group::generated: run_generated_command(run, id); break;
    case Group::outbound: run_outbound_command(run, id); break;
    case Group::packing: run_packing_command(run, id); break;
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
  if (id == cmd_goto || (id == cmd_je && run.cond) || (id == cmd_jne && !run.cond)) {
    jump.wanted = true;
    jump.label = rest_of_line(run);
  }
  return jump;
}

}  // namespace

MacroValues message_macro_values(const run::Program& program) {
  const netmail::CurrentMessage& msg = program.msg;
  MacroValues values;
  values.from_name = message_value(msg.header.from_name);
  values.to_name = message_value(msg.header.to_name);
  values.subject = message_value(msg.header.subject);
  values.orig_text = message_value(msg.orig_text);
  values.dest_text = message_value(msg.dest_text);
  values.orig_3d = three_d(msg.orig);
  values.dest_3d = three_d(msg.dest);
  values.sysop_name = program.config.sysop_name;
  return values;
}

std::string expand_macros(const MacroValues& values, std::string_view src) {
  std::string out;
  for (std::size_t i = 0; i < src.size() && out.size() < script_line_limit;) {
    if (src[i] != '~') {
      out.push_back(src[i++]);
      continue;
    }
    if (i + 1 >= src.size()) break;  // a final '~' is dropped
    char macro = static_cast<char>(std::toupper(static_cast<unsigned char>(src[i + 1])));
    i += 2;
    switch (macro) {
      case 'F': out += values.from_name; break;
      case 'T': out += values.to_name; break;
      case 'S': out += values.subject; break;
      case 'O': out += values.orig_text; break;
      case 'D': out += values.dest_text; break;
      case 'N': out += values.sysop_name; break;
      case 'V': out += run::banner_version; break;
      case '~': out.push_back('~'); break;
      case '3': {
        if (i >= src.size()) return out.substr(0, script_line_limit);
        char which = static_cast<char>(std::toupper(static_cast<unsigned char>(src[i])));
        ++i;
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

std::string expand_macros(const run::Program& program, std::string_view line) {
  // Lines without a macro, the common case, are taken as they are.
  if (line.find('~') == std::string_view::npos) return std::string(line.substr(0, script_line_limit));
  return expand_macros(message_macro_values(program), line);
}

void run_control_command(ScriptRun& run, int id) {
  run::Program& program = run.program;
  switch (id) {
    case cmd_outlog: run::log_event(program, '-', rest_of_line(run)); break;
    case cmd_logstart: program.log.log_prefix = rest_of_line(run); break;
    case cmd_logend: program.log.log_suffix = rest_of_line(run); break;
    case cmd_logdrop:
      program.log.log_prefix.clear();
      program.log.log_suffix.clear();
      break;
    case cmd_break: run.break_on_false = true; break;
    case cmd_nobreak: run.break_on_false = false; break;
    case cmd_nocase: run.nocase = true; break;
    case cmd_realcase: run.nocase = false; break;
    case cmd_quit: run.ended = true; break;
    default: break;  // jumps are carried out by the runner
  }
}

void run_script(run::Program& program, const std::string& script_path) {
  ScriptRun run(program);
  run.script_path = script_path;
  run.start_time = platform::local_now();
  if (!run.script_file.open(script_path, platform::OpenMode::read)) {
    run::log_event(program, '!', platform::format_text("Can't open script %s", script_path.c_str()));
    run::quit_program(program, 5);
  }
  ScriptReader reader(run.script_file);
  std::string raw;
  while (reader.read_line(raw)) {
    if (program.config.stop_mode != 0 && program.msg.message_gone) break;
    apply_pending_prefixes(run);
    if (!run.cond && run.break_on_false) break;
    strip_line_end(raw);
    if (raw.empty() || raw[0] == ':' || raw[0] == ';') continue;
    run.line = expand_macros(program, raw);
    take_prefixes(run);
    run.arg_pos = netmail::split_token(run.line, run.command_word, 0, ' ');
    run::log_event(program, '~',
                   platform::format_text("Parsing script command : '%s'", run.command_word.c_str()));
    int id = lookup_command(run.command_word);
    if (id == cmd_unknown) {
      run::log_event(program, '!', platform::format_text("Unknown command '%s' in script %s",
                                                          run.command_word.c_str(), script_path.c_str()));
      break;
    }
    dispatch(run, id);
    if (run.ended) break;
    JumpRequest jump = pending_jump(run, id);
    if (jump.wanted && !jump_to_label(run, reader, jump.label)) break;
  }
  run.script_file.close();
}

void run_scripts(run::Program& program) {
  for (const std::string& script_path : program.script_list) {
    run_script(program, script_path);
    if (program.config.stop_mode == 2 && program.msg.message_gone) break;
  }
}

}  // namespace script
