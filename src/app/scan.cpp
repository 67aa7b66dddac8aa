#include "app/scan.h"

#include <new>

#include "core/quit.h"
#include "netmail/message_analysis.h"
#include "netmail/message_area.h"
#include "netmail/msg_directory.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/read_ahead.h"
#include "platform/text_format.h"
#include "script/script_runner.h"
#include "transport/node_packet.h"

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

  script::MessageContext context{program.settings, program.log, program.counters, program.outbound, msg};
  context.options.message_dir = program.scan_dir.empty() ? std::string(".") : program.scan_dir;
  context.options.trace = program.trace;
  context.options.dry_run = program.dry_run;
  context.options.would_exist = &program.would_exist;
  context.options.read_ahead = read_ahead;
  context.scripts = &program.scripts;
  script::run_scripts(context);
  if (!msg.message_gone) msg.stored.close();
  msg.message_gone = true;
}

// The message at `path` as the file holds it now: what was read ahead when
// the file is still that (one stat), otherwise read again here (a file
// deleted since then fails to open as a missing file does). False, with a
// Warning, when the file changes under the reading, or is shorter than it
// was: a program is still writing it, and it is left for the next run.
bool take_current(Program& program, const std::string& path, platform::ReadAheadFile& read, platform::OpenMode mode) {
  if (platform::check_on_disk(read, path) == platform::OnDisk::as_read) return true;
  platform::ReadAheadFile again = platform::read_now(path, mode);
  const bool same_file = read.status.ok() && again.status.ok() && again.info.device == read.info.device &&
                         again.info.inode == read.info.inode;
  if (again.status.ok() && (!again.settled() || (same_file && again.bytes.size() < read.bytes.size()))) {
    program.log.log('^', platform::format_text("Message %s is being written, left for the next run", path.c_str()));
    return false;
  }
  read = std::move(again);
  return true;
}

}  // namespace

void analyse_message(Program& program) { analyse_message(program, analysis_rules(program)); }

void analyse_message(Program& program, const netmail::AnalysisRules& rules) {
  program.msg.reset_for_next();
  netmail::AreaText area_text;
  std::uint32_t number = 0;
  bool opened = false;
  if (netmail::parse_base_message_name(program.msg.msg_path, area_text, number)) {
    std::unique_ptr<netmail::MessageArea> area = netmail::make_message_area(
        area_text, program.settings.config.update_lastread != 0, program.counters.message_numbers);
    opened = area != nullptr && area->open(program.msg.msg_path, program.msg.stored, !program.dry_run);
  } else {
    opened = program.msg.stored.open(program.msg.msg_path, !program.dry_run);
  }
  analyse_opened(program, rules, opened, nullptr);
}

namespace {

// The listing is taken once, before the first message: messages that the
// scripts write into the scanned area wait for the next run, so a generated
// message is never analysed by the run that made it.
void start_scan(Program& program, const std::vector<std::string>& names) {
  if (names.empty()) program.log.log('^', "Nothing to do");
  // Room for a MSGID line a message, so the duplicate set grows without rehashing.
  try {
    program.counters.dupe_list.reserve(program.counters.dupe_list.size() + names.size());
  } catch (const std::bad_alloc&) {
    // Grown one by one then, with the usual event if memory runs out.
  }
}

void show_message(Program& program, const std::string& name, bool debug) {
  program.msg.msg_path = name;
  program.log.set_message_path(name);
  program.log.show_progress("Scaning : " + name);
  if (!program.log.quiet() && debug) program.log.log('~', "Scaning : " + name);
  program.msg.reset_for_next();
}

// The scan of a message base: every message not deleted, in number order,
// opened through the base (no read-ahead: a base is read in few large files).
void scan_base(Program& program, const netmail::AreaText& area_text) {
  program.scan_dir = area_text.text;
  std::unique_ptr<netmail::MessageArea> area = netmail::make_message_area(
      area_text, program.settings.config.update_lastread != 0, program.counters.message_numbers);
  std::vector<std::string> names;
  if (area != nullptr) {
    if (!program.dry_run) area->set_right();
    names = area->list("");
  }
  start_scan(program, names);
  const bool debug = program.log.wants('~');
  const netmail::AnalysisRules rules = analysis_rules(program);
  struct CloseFirst {
    netmail::StoredMessage& stored;
    ~CloseFirst() { stored.close(); }
  } close_first{program.msg.stored};
  for (const std::string& name : names) {
    show_message(program, name, debug);
    const bool opened = area->open(name, program.msg.stored, !program.dry_run);
    analyse_opened(program, rules, opened, nullptr);
    transport::release_overdue_packets(program.outbound);
  }
  program.log.end_scan();
}

}  // namespace

void scan_messages(Program& program) {
  const netmail::AreaText area_text = netmail::parse_area_text(program.settings.config.scan_mask);
  if (area_text.kind != netmail::AreaKind::msg_directory) {
    scan_base(program, area_text);
    return;
  }
  program.scan_dir = platform::directory_part(program.settings.config.scan_mask);
  netmail::MsgDirectory area(program.scan_dir, program.settings.config.update_lastread != 0,
                             program.counters.message_numbers);
  std::vector<std::string> paths =
      area.list(platform::file_name_part(program.settings.config.scan_mask));
  start_scan(program, paths);
  const bool debug = program.log.wants('~');
  const netmail::AnalysisRules rules = analysis_rules(program);
  // The messages are opened and read on a second thread, a few ahead of the
  // one the scripts work on.
  const platform::OpenMode mode = program.dry_run ? platform::OpenMode::read : platform::OpenMode::read_write;
  platform::ReadAhead read_ahead(paths, mode);
  // A run that ends inside a message (a fatal event) leaves no file handed to
  // the reader after it is gone.
  struct CloseFirst {
    netmail::StoredMessage& stored;
    ~CloseFirst() { stored.close(); }
  } close_first{program.msg.stored};
  for (const std::string& path : paths) {
    show_message(program, path, debug);
    // Read ahead, perhaps long ago: another program may have deleted,
    // replaced or rewritten the file since.
    platform::ReadAheadFile read = read_ahead.next();
    if (take_current(program, path, read, mode)) {
      const bool opened = program.msg.stored.adopt(path, std::move(read), &read_ahead);
      analyse_opened(program, rules, opened, &read_ahead);
    }
    // Packets kept locked are let go of once their time is up, also when
    // no further message goes to them.
    transport::release_overdue_packets(program.outbound);
  }
  program.log.end_scan();
}

}  // namespace app
