#include "app/scan.h"

#include <new>

#include "core/quit.h"
#include "netmail/message_analysis.h"
#include "netmail/msg_area.h"
#include "platform/path.h"
#include "platform/read_ahead.h"
#include "platform/text_format.h"
#include "script/script_runner.h"

namespace app {

namespace {

void record_msgid_lines(Program& program, std::vector<std::string>& lines) {
  for (std::string& line : lines) {
    bool inserted = false;
    try {
      inserted = program.counters.dupe_list.insert(std::move(line)).second;
    } catch (const std::bad_alloc&) {
      program.log.log('!', "Not Enough memmory to add dupe base record\n");
      core::quit_program(2);
    }
    if (!inserted) program.msg.is_dupe = true;
  }
}

// The trace's head of a message: who it is from and to, and the warnings of
// the analysis with the addresses they are about.
void trace_message(Program& program, const netmail::AnalysisNotes& notes, const std::vector<const char*>& warnings) {
  const netmail::CurrentMessage& msg = program.msg;
  std::string text = msg.msg_path + ": from " + msg.header().from_name + " (" + msg.orig_text + ") to " +
                     msg.header().to_name + " (" + msg.dest_text + "), subject '" + msg.header().subject + "'";
  if (msg.is_dupe) text += ", a duplicate";
  if (msg.is_loop) text += ", looping";
  text += "\n";
  for (const std::string& word : notes.unknown_flags) text += "  warning: Unknown flag " + word + "\n";
  for (const char* warning : warnings) {
    std::string about;
    if (warning == netmail::warning_unlisted_from) about = " (" + msg.orig_text + ")";
    else if (warning == netmail::warning_unlisted_to) about = " (" + msg.dest_text + ")";
    else if (warning == netmail::warning_no_intl) about = " (destination taken as " + msg.dest_text + ")";
    else if (warning == netmail::warning_no_msgid) about = " (origin zone taken as " + std::to_string(msg.orig.zone) + ")";
    text += "  warning: " + std::string(warning) + about + "\n";
  }
  program.log.console(text);
}

netmail::AnalysisRules analysis_rules(const Program& program) {
  return netmail::make_analysis_rules(program.settings.config.allowed_flags, program.settings.config.main_address,
                                      program.settings.aka_list);
}

// The analysis and the scripts of the message at program.msg.msg_path, whose
// file was `opened` into program.msg.stored (or could not be).
void analyse_opened(Program& program, const netmail::AnalysisRules& rules, bool opened,
                    platform::ReadAhead* read_ahead) {
  netmail::CurrentMessage& msg = program.msg;
  if (!opened) {
    program.log.log('!', "Can't open this message");
    msg.message_gone = true;
    return;
  }
  // Shorter than a header: no message yet (a tosser may still be writing
  // it). Nothing runs on it, and the next run looks at it again.
  if (msg.stored.size() < netmail::msg_header_size) {
    program.log.log('^', platform::format_text("%s is not a message (%u bytes)", msg.msg_path.c_str(),
                                               static_cast<unsigned>(msg.stored.size())));
    msg.stored.close();
    msg.message_gone = true;
    return;
  }
  netmail::AnalysisNotes notes;
  netmail::analyse_text(msg, rules, notes);
  for (const std::string& word : notes.unknown_flags) program.log.log('^', "Unknown flag " + word);
  record_msgid_lines(program, notes.msgid_lines);
  const std::vector<const char*> warnings = netmail::derive_addresses(msg, program.settings.node_index);
  for (const char* warning : warnings) program.log.log('^', warning);
  if (program.trace) trace_message(program, notes, warnings);

  script::MessageContext context{program.settings, program.log, program.counters, msg,
                                 program.scan_dir.empty() ? std::string(".") : program.scan_dir, &program.scripts};
  context.trace = program.trace;
  context.dry_run = program.dry_run;
  context.would_exist = &program.would_exist;
  context.read_ahead = read_ahead;
  script::run_scripts(context);
  if (!msg.message_gone) msg.stored.close();
  msg.message_gone = true;
}

}  // namespace

void analyse_message(Program& program) { analyse_message(program, analysis_rules(program)); }

void analyse_message(Program& program, const netmail::AnalysisRules& rules) {
  program.msg.reset_for_next();
  analyse_opened(program, rules, program.msg.stored.open(program.msg.msg_path, !program.dry_run), nullptr);
}

void scan_messages(Program& program) {
  program.scan_dir = platform::directory_part(program.settings.config.scan_mask);
  // The listing is taken once, before the first message: messages that the
  // scripts write into the scanned directory wait for the next run, so a
  // generated message is never analysed by the run that made it.
  netmail::MsgDirectory area(program.scan_dir, program.settings.config.update_lastread != 0,
                             program.counters.message_numbers);
  std::vector<std::string> paths =
      area.list(platform::file_name_part(program.settings.config.scan_mask));
  if (paths.empty()) program.log.log('^', "Nothing to do");
  // Room for a MSGID line a message, so the duplicate set grows without rehashing.
  try {
    program.counters.dupe_list.reserve(program.counters.dupe_list.size() + paths.size());
  } catch (const std::bad_alloc&) {
    // Grown one by one then, with the usual event if memory runs out.
  }
  const bool debug = program.log.wants('~');
  const netmail::AnalysisRules rules = analysis_rules(program);
  // The messages are opened and read on a second thread, a few ahead of the
  // one the scripts work on.
  platform::ReadAhead read_ahead(paths, program.dry_run ? platform::OpenMode::read : platform::OpenMode::read_write);
  // A run that ends inside a message (a fatal event) leaves no file handed to
  // the reader after it is gone.
  struct CloseFirst {
    netmail::StoredMessage& stored;
    ~CloseFirst() { stored.close(); }
  } close_first{program.msg.stored};
  for (const std::string& path : paths) {
    program.msg.msg_path = path;
    program.log.set_message_path(path);
    program.log.show_progress("Scaning : " + path);
    if (!program.log.quiet() && debug) program.log.log('~', "Scaning : " + path);
    program.msg.reset_for_next();
    const bool opened = program.msg.stored.adopt(path, read_ahead.next(), &read_ahead);
    analyse_opened(program, rules, opened, &read_ahead);
  }
  program.log.end_scan();
}

}  // namespace app
