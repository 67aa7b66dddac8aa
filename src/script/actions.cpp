#include "script/actions.h"

#include <optional>
#include <string>
#include <vector>

#include "netmail/fido_address.h"
#include "netmail/msg_header.h"
#include "platform/file_ops.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/text_format.h"
#include "run/config_files.h"
#include "run/event_log.h"
#include "run/program.h"
#include "script/command_table.h"
#include "script/script_run.h"
#include "transport/message_area.h"

namespace script {

namespace {

// Logs "Message file does not exist" and returns true once MOVE or DELETE
// has taken the message away.
bool message_is_gone(run::Program& program) {
  if (!program.msg.message_gone) return false;
  run::log_event(program, '!', "Message file does not exist");
  return true;
}

// Writes the in-memory header and then the stored text (every byte from
// offset 190 to the end, NULs included) into `target`, and closes it. False
// when anything could not be read, written or closed.
bool copy_message(netmail::CurrentMessage& msg, platform::File& target) {
  std::optional<std::uint64_t> size = msg.file.size();
  if (!size || !msg.file.seek(netmail::msg_header_size)) return false;
  const std::uint64_t text_size = *size > netmail::msg_header_size ? *size - netmail::msg_header_size : 0;

  netmail::MsgHeaderBytes header = netmail::encode_msg_header(msg.header);
  bool ok = target.write(header.data(), header.size());
  std::vector<char> buffer(65536);
  std::uint64_t copied = 0;
  while (ok) {
    std::size_t got = msg.file.read(buffer.data(), buffer.size());
    if (got == 0) break;
    ok = target.write(buffer.data(), got);
    copied += got;
  }
  // A short read means the text could not be read whole.
  if (copied < text_size) ok = false;
  return target.close() && ok;
}

// Creates the next message of `directory` and copies the current message
// into it. Returns the new path, or an empty text after logging `failure`;
// a partly written copy is removed again.
std::string copy_to_area(run::Program& program, const std::string& directory, const char* failure) {
  std::string path;
  platform::File target = transport::new_message_file(program, directory, path);
  if (!target.is_open()) {
    run::log_event(program, '!', failure);
    return {};
  }
  if (!copy_message(program.msg, target)) {
    (void)platform::remove_file(path);
    run::log_event(program, '!', failure);
    return {};
  }
  return path;
}

void move_message(ScriptRun& run) {
  run::Program& program = run.program;
  if (message_is_gone(program)) return;
  std::string path = copy_to_area(program, rest_of_line(run), "Can't move message");
  if (path.empty()) return;
  program.msg.file.close();
  run::log_event(program, '#', platform::format_text("Moved to %s", path.c_str()));
  if (platform::remove_file(program.msg.msg_path) != 0)
    run::log_event(program, '!', "Permision denied to delete message file");
  program.msg.message_gone = true;
}

void copy_message_command(ScriptRun& run) {
  run::Program& program = run.program;
  if (message_is_gone(program)) return;
  std::string path = copy_to_area(program, rest_of_line(run), "Can't copy message");
  if (!path.empty()) run::log_event(program, '#', platform::format_text("Copied to %s", path.c_str()));
}

void create_semaphore(ScriptRun& run) {
  std::string path = rest_of_line(run);
  platform::File file;
  bool created = file.open(path, platform::OpenMode::create_truncate);
  created = file.close() && created;
  if (created) run::log_event(run.program, '&', platform::format_text("Creating Semaphore %s", path.c_str()));
  else run::log_event(run.program, '!', platform::format_text("Can't Create %s", path.c_str()));
}

void delete_message(ScriptRun& run) {
  run::Program& program = run.program;
  if (message_is_gone(program)) return;
  program.msg.file.close();
  if (platform::remove_file(program.msg.msg_path) != 0) run::log_event(program, '!', "Can't erase message file");
  else run::log_event(program, '#', "Erased");
  program.msg.message_gone = true;
}

void delete_attachments(ScriptRun& run) {
  // A copy: the walk must not see the subject change under it.
  const std::string subject = run.program.msg.header.subject;
  std::string word;
  for (std::size_t pos = netmail::split_token(subject, word, 0, ' '); !word.empty();
       pos = netmail::split_token(subject, word, pos, ' ')) {
    if (platform::remove_file(word) == 0)
      run::log_event(run.program, '#', platform::format_text("Erased %s", word.c_str()));
    else
      run::log_event(run.program, '!', platform::format_text("Can't erase %s", word.c_str()));
  }
}

void change_attribute(ScriptRun& run, int id) {
  run::Program& program = run.program;
  if (message_is_gone(program)) return;
  const netmail::AttributeWord& attr = netmail::attribute_words[static_cast<std::size_t>(id - cmd_setpvt) / 2];
  const bool set = (id - cmd_setpvt) % 2 == 0;
  std::uint16_t& attribute = program.msg.header.attribute;
  attribute = static_cast<std::uint16_t>(set ? attribute | attr.bit : attribute & ~attr.bit);
  (void)rewrite_header(program);
  run::log_event(program, '#', platform::format_text(set ? "Seting %s Flag" : "Cleaning %s Flag", attr.word));
}

// SETSUBJ, SETFROMNAME, SETTONAME: the text is cut to the field's width so
// that it keeps its NUL and never reaches the next field.
void change_header_text(ScriptRun& run, int id) {
  run::Program& program = run.program;
  if (message_is_gone(program)) return;
  netmail::MsgHeader& header = program.msg.header;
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
  (void)rewrite_header(program);
  run::log_event(program, '#', platform::format_text(event, text.c_str()));
}

void strip_paths(ScriptRun& run) {
  run::Program& program = run.program;
  if (message_is_gone(program)) return;
  const std::string subject = program.msg.header.subject;
  std::string stripped;
  std::string word;
  for (std::size_t pos = netmail::split_token(subject, word, 0, ' '); !word.empty();
       pos = netmail::split_token(subject, word, pos, ' ')) {
    if (!stripped.empty()) stripped += ' ';
    stripped += platform::file_name_part(word);
  }
  program.msg.header.subject = stripped;
  (void)rewrite_header(program);
}

// The program is started directly, never through a shell: the argument text
// is split into arguments (double quotes group blanks), so text that a macro
// brought in from a message can add arguments but never commands.
void execute_program(ScriptRun& run) {
  std::string program_name = next_word(run);
  std::string arguments = rest_of_line(run);
  platform::ProcessResult result = platform::run_process(program_name, platform::split_arguments(arguments));
  if (!result.started)
    run::log_event(run.program, '!', platform::format_text("Error Executing '%s %s' error %d", program_name.c_str(),
                                                           arguments.c_str(), result.error));
  else
    run::log_event(run.program, '@',
                   platform::format_text("Executed '%s %s'", program_name.c_str(), arguments.c_str()));
}

void change_zone(ScriptRun& run, int id) {
  netmail::CurrentMessage& msg = run.program.msg;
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

bool rewrite_header(run::Program& program) {
  netmail::MsgHeaderBytes bytes = netmail::encode_msg_header(program.msg.header);
  platform::File& file = program.msg.file;
  return file.seek(0) && file.write(bytes.data(), bytes.size());
}

void clear_packed_attrs(run::Program& program) {
  const std::uint16_t mask = run::attribute_mask_from_code(program.config.packed_clear_attrs);
  program.msg.header.attribute = static_cast<std::uint16_t>(program.msg.header.attribute & ~mask);
  (void)rewrite_header(program);
}

void set_packed_attrs(run::Program& program) {
  const std::uint16_t mask = run::attribute_mask_from_code(program.config.packed_set_attrs);
  program.msg.header.attribute = static_cast<std::uint16_t>(program.msg.header.attribute | mask);
  (void)rewrite_header(program);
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
    default:
      if (id >= cmd_setpvt && id <= cmd_clearurq) change_attribute(run, id);
      else log_not_implemented(run);
      break;
  }
}

}  // namespace script
