/*
 * Adds whole messages to message areas and builds the head of a message this system originates.
 * add_message, add_staged_message and move_message_file each build an area from the area text,
 * Config update_lastread and the run's message-number memory in the counters. Each runs one
 * operation, add, add_staged or adopt, and turns its AddResult into a path or an empty text
 * through report. originated_message_head returns the stored header and control lines as one
 * string and takes a serial from the counters.
 */
#include "transport/new_messages.h"

#include "netmail/control_lines.h"
#include "netmail/message_area.h"
#include "netmail/msg_directory.h"
#include "netmail/msg_header.h"
#include "platform/clock.h"
#include "platform/staged_file.h"
#include "platform/text_format.h"

namespace transport {

namespace {

// Only an added message yields a path. A lastread failure is logged at '!' with the path the
// result carries. Every other outcome is left for the caller to log.
std::string report(core::EventLog& log, const netmail::AddResult& result) {
  if (result.outcome == netmail::AddOutcome::added) return result.path;
  if (result.outcome == netmail::AddOutcome::lastread_failed)
    log.log('!', platform::format_text("Can't create %s.", result.path.c_str()));
  return {};
}

}  // namespace

std::string add_message(core::EventLog& log, const core::Config& config, core::RunCounters& counters,
                        const std::string& directory, std::string_view bytes, std::string* failed_path) {
  std::unique_ptr<netmail::MessageArea> area = netmail::make_message_area(
      netmail::parse_area_text(directory), config.update_lastread != 0, counters.message_numbers);
  netmail::AddResult result;
  // When the area text yields no area, add is not called and the default-constructed result is
  // reported.
  if (area != nullptr) result = area->add(bytes);
  // The failed path is handed out only for an incomplete write; otherwise it is emptied, so a
  // stale value never survives.
  if (failed_path != nullptr) *failed_path = result.outcome == netmail::AddOutcome::write_failed ? result.path : "";
  return report(log, result);
}

std::string add_staged_message(core::EventLog& log, const core::Config& config, core::RunCounters& counters,
                               const std::string& directory, platform::StagedFile& staged,
                               platform::Status staging, std::string* failed_path) {
  netmail::MsgDirectory area(directory, config.update_lastread != 0, counters.message_numbers);
  netmail::AddResult result = area.add_staged(staged, staging);
  if (failed_path != nullptr) *failed_path = result.outcome == netmail::AddOutcome::write_failed ? result.path : "";
  return report(log, result);
}

std::optional<std::string> move_message_file(core::EventLog& log, const core::Config& config,
                                             core::RunCounters& counters, const std::string& directory,
                                             netmail::StoredMessage& msg) {
  // Moving is a rename, so it applies only to a message stored as a file and to a `*.msg`
  // directory target. Anything else returns nullopt before touching either side.
  if (msg.in_base() || netmail::parse_area_text(directory).kind != netmail::AreaKind::msg_directory)
    return std::nullopt;
  netmail::MsgDirectory area(directory, config.update_lastread != 0, counters.message_numbers);
  netmail::AddResult result = area.adopt(msg);
  // A message that could not be given a name is reported as nullopt like the cases above, not as
  // an empty text.
  if (result.outcome == netmail::AddOutcome::create_failed) return std::nullopt;
  return report(log, result);
}

std::string originated_message_head(const core::Config& config, core::RunCounters& counters,
                                    std::string_view from_name, const netmail::FidoAddress& from,
                                    std::string_view to_name, const netmail::FidoAddress& to,
                                    std::string_view subject, std::string_view msgid_suffix) {
  netmail::MsgHeader header;
  header.from_name = std::string(from_name.substr(0, netmail::from_name_width - 1));
  header.to_name = std::string(to_name.substr(0, netmail::to_name_width - 1));
  header.subject = std::string(subject.substr(0, netmail::subject_width - 1));
  header.date_time = netmail::format_date_text(platform::local_now());
  header.dest_node = to.node;
  header.orig_node = from.node;
  header.orig_net = from.net;
  header.dest_net = to.net;
  header.attribute = config.kill_sent_created ? 0x0181 : 0x0101;
  netmail::MsgHeaderBytes bytes = netmail::encode_msg_header(header);
  std::string head(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // The INTL line names the destination before the origin, and point lines follow only for
  // addresses that have points.
  head += netmail::intl_line(to, from);
  head += netmail::point_lines(from, to);
  head += netmail::msgid_line(from, msgid_suffix, counters.next_serial());
  return head;
}

}  // namespace transport
