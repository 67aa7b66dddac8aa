// New messages in a message area, as the commands and the unpacker make
// them: the stored header and control lines of a message this system
// originates, and the adding of a whole message to an area (a `*.msg`
// directory or a base named by its area text, netmail/message_area.h) with
// the event its failure needs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/event_log.h"
#include "core/run_counters.h"
#include "core/settings.h"
#include "netmail/fido_address.h"
#include "netmail/stored_message.h"
#include "platform/staged_file.h"

namespace transport {

// Adds `bytes` (a whole stored message) to the area `directory` (an area
// text) as its next message (see netmail::MsgDirectory::add and the base
// kinds; Config update_lastread decides whether the lastread file of a
// directory is written). Returns the new message's name, or an empty text:
//   - the lastread file can be neither opened nor created: logs "Can't create
//     %s." (the lastread path) at '!';
//   - no message could be made (directory missing or read-only, the area
//     full, a base damaged or kept locked): logs nothing, the caller logs
//     its own failure.
//   - the bytes could not be written whole (a full disk): logs nothing
//     either; `failed_path` (when given) receives the name it was meant for.
std::string add_message(core::EventLog& log, const core::Config& config, core::RunCounters& counters,
                        const std::string& directory, std::string_view bytes,
                        std::string* failed_path = nullptr);
// The same for a message staged ahead in `directory` (platform::StageAhead);
// `staging` is the outcome of its staging.
std::string add_staged_message(core::EventLog& log, const core::Config& config, core::RunCounters& counters,
                               const std::string& directory, platform::StagedFile& staged,
                               platform::Status staging, std::string* failed_path = nullptr);

// Moves the stored message itself into `directory` as its next message
// (renamed, not copied). Returns the new path; an empty text after a logged
// lastread failure (as add_message); nullopt when the rename is not possible
// here (another file system, no free number, a base on either side), and
// then nothing changed.
std::optional<std::string> move_message_file(core::EventLog& log, const core::Config& config, core::RunCounters& counters,
                              const std::string& directory, netmail::StoredMessage& msg);

// The 190-byte stored header of a message this system originates: the names
// and subject (cut to 35, 35 and 71 characters), the date text of the local
// time now, nets and nodes of both addresses, attribute 0x0101 (0x0181 with
// Config kill_sent_created), every other field 0. Then the control lines:
// INTL always, FMPT and TOPT for points, and the MSGID with the next serial
// and `msgid_suffix` (usually the domain part of an address, or empty).
std::string originated_message_head(const core::Config& config, core::RunCounters& counters,
                                    std::string_view from_name, const netmail::FidoAddress& from,
                                    std::string_view to_name, const netmail::FidoAddress& to,
                                    std::string_view subject, std::string_view msgid_suffix);

}  // namespace transport
