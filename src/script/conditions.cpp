/*
 * Evaluates the script's condition commands against the analysed message and stores each result in
 * the condition register through set_condition. run_condition_command is the entry point. INBODY
 * and MSGSIZE are handled first because they read the stored message file, and they are skipped
 * once message_gone is set. Every other id goes to state_test, which switches on the command id
 * and falls back to the command table's operand for attribute bits and FLAGS words. Each test
 * takes its own argument words from the script line with next_word or rest_of_line, while
 * condition_value turns the data a condition examined into a short text.
 */
#include "script/conditions.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "netmail/fido_address.h"
#include "netmail/msg_header.h"
#include "platform/dir_list.h"
#include "platform/path.h"
#include "platform/text_format.h"
#include "script/command_table.h"
#include "script/script_run.h"

namespace script {

namespace {

// FROMADR, FROMADR3D, TOADR, TOADR3D: true at the first address word that
// matches; the words after it are not read.
bool any_address_matches(ScriptRun& run, const netmail::FidoAddress& have, bool with_point) {
  // Returning at the first match leaves the later words unread on the script line; with no words
  // at all the result is false.
  for (std::string word = next_word(run); !word.empty(); word = next_word(run)) {
    netmail::FidoAddress want = netmail::parse_address(word);
    // With with_point false (the 3D forms) only zone, net and node are compared, so 2:450/12.7
    // matches an origin of 2:450/12.3.
    if (want.zone == have.zone && want.net == have.net && want.node == have.node &&
        (!with_point || want.point == have.point))
      return true;
  }
  return false;
}

// TOZONE .. FROMPOINT: true at the first number word equal to the part.
bool any_number_matches(ScriptRun& run, std::uint16_t part) {
  for (std::string word = next_word(run); !word.empty(); word = next_word(run))
    if (argument_number(word) == long{part}) return true;
  return false;
}

// EXISTATTACH: every subject word must name an existing path after attach_path; an empty subject
// has no words and gives true.
bool all_attachments_exist(const ScriptRun& run) {
  const std::string& subject = run.msg.header().subject;
  bool all = true;
  for (const std::string& word : netmail::split_words(subject))
    if (!platform::path_matches_any(attach_path(run.config.attach_dir, word))) all = false;
  return all;
}

// EXISTFILE: a file a dry run would have made counts as there.
bool file_exists(const ScriptRun& run, const std::string& path) {
  // A real path is tried first; the dry-run list is read only when it is set, and an entry there
  // must equal the path exactly.
  if (platform::path_matches_any(path)) return true;
  if (run.options.would_exist == nullptr) return false;
  for (const std::string& made : *run.options.would_exist)
    if (made == path) return true;
  return false;
}

// MSGSIZE: the file, header included, is shorter than the number given.
bool file_shorter_than(std::uint64_t length, long limit) {
  // A zero or negative limit, including a missing argument read as 0, is false; this also keeps
  // the cast below from wrapping. A 999-byte file passes MSGSIZE 1000 but not MSGSIZE 999.
  if (limit <= 0) return false;
  return length < static_cast<std::uint64_t>(limit);
}

// The tests that read the analysed message, the configuration, the start
// time of the run and their arguments (not the message file). Returns false
// in `known` for an identifier that is none of them.
bool state_test(ScriptRun& run, int id, bool& known) {
  const netmail::CurrentMessage& msg = run.msg;
  const netmail::MsgHeader& h = msg.header();
  // known starts true and is cleared only at the end, when neither the switch nor an operand kind
  // applies.
  known = true;
  switch (id) {
    case cmd_fromadr: return any_address_matches(run, msg.orig, true);
    case cmd_fromadr3d: return any_address_matches(run, msg.orig, false);
    case cmd_toadr: return any_address_matches(run, msg.dest, true);
    case cmd_toadr3d: return any_address_matches(run, msg.dest, false);
    case cmd_tozone: return any_number_matches(run, msg.dest.zone);
    case cmd_tonet: return any_number_matches(run, msg.dest.net);
    case cmd_tonode: return any_number_matches(run, msg.dest.node);
    case cmd_topoint: return any_number_matches(run, msg.dest.point);
    case cmd_fromzone: return any_number_matches(run, msg.orig.zone);
    case cmd_fromnet: return any_number_matches(run, msg.orig.net);
    case cmd_fromnode: return any_number_matches(run, msg.orig.node);
    case cmd_frompoint: return any_number_matches(run, msg.orig.point);
    case cmd_subj: return text_equals(h.subject, rest_of_line(run), run.nocase);
    case cmd_toname: return text_equals(h.to_name, rest_of_line(run), run.nocase);
    case cmd_fromname: return text_equals(h.from_name, rest_of_line(run), run.nocase);
    case cmd_insubj: return text_contains(h.subject, rest_of_line(run), run.nocase);
    case cmd_intoname: return text_contains(h.to_name, rest_of_line(run), run.nocase);
    case cmd_infromname: return text_contains(h.from_name, rest_of_line(run), run.nocase);
    case cmd_loop: return msg.is_loop;
    case cmd_anyloop: return msg.has_own_via;
    case cmd_dupe: return msg.is_dupe;
    case cmd_intl: return !msg.intl_dest.empty();
    case cmd_msgid: return !msg.msgid_text.empty();
    case cmd_empty: return msg.is_empty;
    case cmd_via: return msg.has_via;
    // The comparison is strict: with uue_line_limit 5, five UUE lines give false and six give
    // true.
    case cmd_uue: return msg.uue_lines > run.config.uue_line_limit;
    case cmd_tolisted:
      // The node index is made ready before is_listed is asked.
      core::require_node_index(run.settings, run.log);
      return run.settings.node_index.is_listed(msg.dest);
    case cmd_fromlisted:
      core::require_node_index(run.settings, run.log);
      return run.settings.node_index.is_listed(msg.orig);
    case cmd_existfile: return file_exists(run, rest_of_line(run));
    case cmd_existattach: return all_attachments_exist(run);
    case cmd_busysystemcheck: return node_busy(run, next_word(run));
    // Compares the time the run began with a strict >, so HOUR 99 is false and, with a missing
    // argument read as 0, HOUR is true for any hour after 0.
    case cmd_second: return run.start_time.second > argument_number(rest_of_line(run));
    case cmd_minute: return run.start_time.minute > argument_number(rest_of_line(run));
    case cmd_hour: return run.start_time.hour > argument_number(rest_of_line(run));
    default: break;
  }
  // PVT .. URQ and ZON .. HUB: the bit or FLAGS word is given by the row.
  const CommandOperand operand = command_operand(id);
  switch (operand.kind) {
    case OperandKind::attribute_test: return (h.attribute & operand.value) != 0;
    case OperandKind::kludge_flag: return msg.kludge_flags[operand.value];
    default: break;
  }
  // Neither path applied, so the caller logs the command as not implemented and leaves the
  // register as it was.
  known = false;
  return false;
}

}  // namespace

bool text_equals(std::string_view field, std::string_view argument, bool nocase) {
  // Without nocase the bytes must match exactly, so an empty argument matches only an empty field.
  return nocase ? netmail::equal_ignoring_case(field, argument) : field == argument;
}

bool text_contains(std::string_view field, std::string_view argument, bool nocase) {
  return netmail::contains_text(field, argument, nocase);
}

bool body_contains(std::string_view stored_text, std::string_view argument, bool nocase) {
  std::size_t start = 0;
  // Example: with 250 'a' bytes before NEEDLE, the first piece is bytes 0-253, which splits NEEDLE
  // across two pieces so that it is not found. An empty stored_text never enters the loop, so even
  // an empty argument gives false.
  while (start < stored_text.size()) {
    // A piece ends after a line feed or after inbody_piece_size bytes.
    std::size_t length = std::min(inbody_piece_size, stored_text.size() - start);
    std::size_t line_feed = stored_text.substr(start, length).find('\n');
    if (line_feed != std::string_view::npos) length = line_feed + 1;
    std::string_view piece = stored_text.substr(start, length);
    // Text after a NUL in a piece is never searched; when find returns npos the piece stays whole.
    piece = piece.substr(0, piece.find('\0'));
    if (netmail::contains_text(piece, argument, nocase)) return true;
    start += length;
  }
  return false;
}

std::string attach_path(std::string_view attach_dir, std::string_view word) {
  platform::PathParts parts = platform::split_path(word);
  // A word with a drive or directory part, or an empty attach_dir, is returned unchanged:
  // "sub/f.zip" stays as it is, while "f.zip" under "in" becomes in/f.zip.
  bool bare = parts.drive.empty() && parts.directory.empty();
  if (!bare || attach_dir.empty()) return std::string(word);
  return platform::join_path(attach_dir, word);
}

// Describes the message data a condition examined; ids with nothing to describe give an empty
// string.
std::string condition_value(const ScriptRun& run, int id) {
  const netmail::CurrentMessage& msg = run.msg;
  const netmail::MsgHeader& h = msg.header();
  auto quoted = [](const char* what, const std::string& text) { return std::string(what) + " '" + text + "'"; };
  switch (id) {
    case cmd_fromadr: case cmd_fromadr3d: case cmd_fromzone: case cmd_fromnet: case cmd_fromnode:
    case cmd_frompoint:
      return "from " + msg.orig_text;
    case cmd_toadr: case cmd_toadr3d: case cmd_tozone: case cmd_tonet: case cmd_tonode: case cmd_topoint:
      return "to " + msg.dest_text;
    case cmd_subj: case cmd_insubj: return quoted("subject", h.subject);
    case cmd_toname: case cmd_intoname: return quoted("to-name", h.to_name);
    case cmd_fromname: case cmd_infromname: return quoted("from-name", h.from_name);
    case cmd_tolisted: return msg.dest_text + (run.settings.node_index.is_listed(msg.dest) ? " is listed" : " is not listed");
    case cmd_fromlisted:
      return msg.orig_text + (run.settings.node_index.is_listed(msg.orig) ? " is listed" : " is not listed");
    case cmd_loop: return msg.is_loop ? "a Via line Veskaro wrote here" : "no Via line Veskaro wrote here";
    case cmd_anyloop: return msg.has_own_via ? "a Via line of this system" : "no Via line of this system";
    // The size is the whole stored file, header included, as MSGSIZE compares it.
    case cmd_msgsize: return msg.message_gone ? "" : "size " + std::to_string(msg.stored.size());
    case cmd_uue: return std::to_string(msg.uue_lines) + " UUE lines";
    case cmd_second: case cmd_minute: case cmd_hour:
      return platform::format_text("run began %02d:%02d:%02d", run.start_time.hour, run.start_time.minute,
                                   run.start_time.second);
    default: break;
  }
  // Spells out every set bit that attribute_words names, separated by spaces, or gives "none" when
  // no named bit is set.
  if (command_operand(id).kind == OperandKind::attribute_test) {
    std::string words;
    for (const netmail::AttributeWord& a : netmail::attribute_words)
      if (h.attribute & a.bit) words += std::string(words.empty() ? "" : " ") + a.word;
    return "attributes " + (words.empty() ? std::string("none") : words);
  }
  return {};
}

void run_condition_command(ScriptRun& run, int id) {
  netmail::CurrentMessage& msg = run.msg;
  if (id == cmd_inbody || id == cmd_msgsize) {
    // Both read the message file; once it is moved or deleted there is
    // nothing to read and the condition register stays as it was.
    if (msg.message_gone) {
      run.log.log('!', "Message file does not exist");
      return;
    }
    std::string argument = rest_of_line(run);
    if (id == cmd_inbody) set_condition(run, body_contains(msg.stored.stored_text(), argument, run.nocase));
    else set_condition(run, file_shorter_than(msg.stored.size(), argument_number(argument)));
    return;
  }
  bool known = false;
  bool result = state_test(run, id, known);
  // An unknown id never reaches set_condition, so cond and prev_cond keep their values.
  if (!known) {
    log_not_implemented(run);
    return;
  }
  set_condition(run, result);
}

}  // namespace script
