#include "script/actions.h"

#include <optional>
#include <string>
#include <vector>

#include "core/settings.h"
#include "netmail/fido_address.h"
#include "netmail/msg_header.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/text_format.h"
#include "script/command_table.h"
#include "script/script_run.h"
#include "transport/new_messages.h"
#include "transport/node_packet.h"

namespace script {

namespace {

// Logs "Message file does not exist" and returns true once MOVE or DELETE
// has taken the message away.
bool message_is_gone(ScriptRun& run) {
  if (!run.msg.message_gone) return false;
  run.log.log('!', "Message file does not exist");
  return true;
}

// Adds a copy of the current message (the in-memory header, then the stored
// text, NULs included) to `directory` as its next message. Returns the new
// path, or an empty text after logging `failure`.
std::string copy_to_area(ScriptRun& run, const std::string& directory, const char* failure) {
  std::string path =
      transport::add_message(run.log, run.config, run.counters, directory, run.msg.stored.copy_bytes());
  if (path.empty()) run.log.log('!', failure);
  return path;
}

void move_message(ScriptRun& run) {
  if (message_is_gone(run)) return;
  const std::string directory = rest_of_line(run);
  if (would(run, "MOVE " + run.msg.msg_path + " to " + directory)) {
    run.msg.message_gone = true;
    return;
  }
  // A file that already holds what a copy would hold is renamed into the
  // area: one step, so a kill finds the message in one place or the other.
  std::optional<std::string> moved;
  if (run.msg.stored.file_matches_copy())
    moved = transport::move_message_file(run.log, run.config, run.counters, directory, run.msg.stored);
  if (moved && moved->empty()) {
    run.log.log('!', "Can't move message");
    return;
  }
  if (moved) {
    run.log.log('#', platform::format_text("Moved to %s", moved->c_str()));
    run.msg.message_gone = true;
    return;
  }
  std::string path = copy_to_area(run, directory, "Can't move message");
  if (path.empty()) return;
  run.log.log('#', platform::format_text("Moved to %s", path.c_str()));
  if (run.msg.stored.remove() != 0) run.log.log('!', "Permision denied to delete message file");
  run.msg.message_gone = true;
}

void copy_message_command(ScriptRun& run) {
  if (message_is_gone(run)) return;
  if (would(run, "COPY " + run.msg.msg_path + " to " + rest_of_line(run))) return;
  std::string path = copy_to_area(run, rest_of_line(run), "Can't copy message");
  if (!path.empty()) run.log.log('#', platform::format_text("Copied to %s", path.c_str()));
}

void create_semaphore(ScriptRun& run) {
  std::string path = rest_of_line(run);
  if (would(run, "create semaphore " + path)) {
    would_make(run, path);
    return;
  }
  platform::File file;
  bool created = file.open(path, platform::OpenMode::create_truncate).ok();
  created = file.close().ok() && created;
  if (created) run.log.log('&', platform::format_text("Creating Semaphore %s", path.c_str()));
  else run.log.log('!', platform::format_text("Can't Create %s", path.c_str()));
}

void delete_message(ScriptRun& run) {
  if (message_is_gone(run)) return;
  // The message has not reached where the script sent it (a full disk, a
  // packet that could not be written): it stays for the next run.
  if (run.msg.action_failed) {
    run.log.log('!', "Message not deleted: an earlier action on it failed");
    return;
  }
  if (would(run, "DELETE " + run.msg.msg_path)) {
    run.msg.message_gone = true;
    return;
  }
  if (run.msg.stored.remove() != 0) run.log.log('!', "Can't erase message file");
  else run.log.log('#', "Erased");
  run.msg.message_gone = true;
}

void delete_attachments(ScriptRun& run) {
  // A copy: the walk must not see the subject change under it.
  const std::string subject = run.msg.header().subject;
  if (would(run, "erase the files of the subject: " + subject)) return;
  for (const std::string& word : netmail::split_words(subject)) {
    if (platform::remove_file(word).ok())
      run.log.log('#', platform::format_text("Erased %s", word.c_str()));
    else
      run.log.log('!', platform::format_text("Can't erase %s", word.c_str()));
  }
}

// SETPVT .. CLEARURQ: the row gives the bit and whether it is set or cleared.
void change_attribute(ScriptRun& run, const CommandOperand& operand) {
  if (message_is_gone(run)) return;
  const std::string word(netmail::attribute_word(operand.value));
  const bool set = operand.kind == OperandKind::attribute_set;
  std::uint16_t& attribute = run.msg.header().attribute;
  attribute = static_cast<std::uint16_t>(set ? attribute | operand.value : attribute & ~operand.value);
  if (would(run, std::string(set ? "set " : "clear ") + word + " of " + run.msg.msg_path)) return;
  (void)rewrite_header(run);
  run.log.log('#', platform::format_text(set ? "Seting %s Flag" : "Cleaning %s Flag", word.c_str()));
}

// SETSUBJ, SETFROMNAME, SETTONAME: the text is cut to the field's width so
// that it keeps its NUL and never reaches the next field.
void change_header_text(ScriptRun& run, int id) {
  if (message_is_gone(run)) return;
  netmail::MsgHeader& header = run.msg.header();
  std::string text = rest_of_line(run);
  const char* event = nullptr;
  if (id == cmd_setsubj) {
    header.subject = text.substr(0, netmail::subject_width - 1);
    text = header.subject;
    event = "Seting Subject : %s";
  } else if (id == cmd_setfromname) {
    header.from_name = text.substr(0, netmail::from_name_width - 1);
    text = header.from_name;
    event = "Seting From Name : %s";
  } else {
    header.to_name = text.substr(0, netmail::to_name_width - 1);
    text = header.to_name;
    event = "Seting TO Name : %s";
  }
  if (would(run, "write the header of " + run.msg.msg_path + " (" + text + ")")) return;
  (void)rewrite_header(run);
  run.log.log('#', platform::format_text(event, text.c_str()));
}

void strip_paths(ScriptRun& run) {
  if (message_is_gone(run)) return;
  const std::string subject = run.msg.header().subject;
  std::string stripped;
  for (const std::string& word : netmail::split_words(subject)) {
    if (!stripped.empty()) stripped += ' ';
    stripped += platform::file_name_part(word);
  }
  run.msg.header().subject = stripped;
  if (would(run, "write the subject of " + run.msg.msg_path + " as '" + stripped + "'")) return;
  (void)rewrite_header(run);
}

// The run is started directly, never through a shell: the argument text
// is split into arguments (double quotes group blanks), so text that a macro
// brought in from a message can add arguments but never commands.
void execute_program(ScriptRun& run) {
  std::string program_name = next_word(run);
  std::string arguments = rest_of_line(run);
  if (would(run, "EXEC " + program_name + " " + arguments)) return;
  // The program may pack to (or send) the packets this run keeps locked.
  transport::release_kept_packets(run.outbound);
  int exit_status = 0;
  const platform::Status started = platform::run_process(program_name, platform::split_arguments(arguments), exit_status);
  // The program may have changed the messages the scan read ahead (they are
  // checked again when their turn comes) and the current one.
  if (run.options.read_ahead != nullptr) run.options.read_ahead->discard();
  if (!started.ok())
    run.log.log('!', platform::format_text("Error Executing '%s %s' error %d", program_name.c_str(),
                                                           arguments.c_str(), started.code()));
  else
    run.log.log('@',
                   platform::format_text("Executed '%s %s'", program_name.c_str(), arguments.c_str()));
  if (started.ok()) (void)message_still_as_read(run);
}

void change_zone(ScriptRun& run, int id) {
  netmail::CurrentMessage& msg = run.msg;
  const auto zone = static_cast<std::uint16_t>(argument_number(rest_of_line(run)));
  if (id == cmd_setfromzone) {
    msg.orig.zone = zone;
    msg.orig_text = netmail::format_address(msg.orig);
  } else {
    msg.dest.zone = zone;
    msg.dest_text = netmail::format_address(msg.dest);
  }
}

}  // namespace

bool rewrite_header(ScriptRun& run) { return run.msg.stored.rewrite_header(); }

void clear_packed_attrs(ScriptRun& run) {
  const std::uint16_t mask = core::attribute_mask_from_code(run.config.packed_clear_attrs);
  run.msg.header().attribute = static_cast<std::uint16_t>(run.msg.header().attribute & ~mask);
  (void)rewrite_header(run);
}

void set_packed_attrs(ScriptRun& run) {
  const std::uint16_t mask = core::attribute_mask_from_code(run.config.packed_set_attrs);
  run.msg.header().attribute = static_cast<std::uint16_t>(run.msg.header().attribute | mask);
  (void)rewrite_header(run);
}

void apply_packed_attrs(ScriptRun& run) {
  const std::uint16_t clear = core::attribute_mask_from_code(run.config.packed_clear_attrs);
  const std::uint16_t set = core::attribute_mask_from_code(run.config.packed_set_attrs);
  std::uint16_t& attribute = run.msg.header().attribute;
  attribute = static_cast<std::uint16_t>((attribute & ~clear) | set);
  if (run.options.dry_run) return;  // the in-memory header tells later tests
  // A file that already holds this header is left as it is.
  if (run.msg.stored.file_matches_copy()) return;
  (void)rewrite_header(run);
}

void run_action_command(ScriptRun& run, int id) {
  switch (id) {
    case cmd_move: move_message(run); break;
    case cmd_copy: copy_message_command(run); break;
    case cmd_semaphore: create_semaphore(run); break;
    case cmd_delete: delete_message(run); break;
    case cmd_deleteattach: delete_attachments(run); break;
    case cmd_setsubj:
    case cmd_setfromname:
    case cmd_settoname: change_header_text(run, id); break;
    case cmd_exec: execute_program(run); break;
    case cmd_strippath: strip_paths(run); break;
    case cmd_setfromzone:
    case cmd_settozone: change_zone(run, id); break;
    default: {
      const CommandOperand operand = command_operand(id);
      if (operand.kind == OperandKind::attribute_set || operand.kind == OperandKind::attribute_clear)
        change_attribute(run, operand);
      else
        log_not_implemented(run);
      break;
    }
  }
}

}  // namespace script
