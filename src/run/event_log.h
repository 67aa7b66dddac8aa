// The event log: one line per event, appended to Config log_path (opened and
// closed for every event), filtered by the level's bit in log_mask, and echoed
// to the console under the level's name unless quiet mode is on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace run {

struct Program;

// The log_mask bit of a level character ('!' Error ... '@' External); 0x0200
// for any other character.
std::uint16_t level_bit(char level);
// The console name of a level character ("Error" ... "External", "Unknown").
std::string_view level_name(char level);

// The log line without its line end:
// "%c %2.2d %s %2.2d:%2.2d:%2.2d VESK %s %s%s%s".
std::string format_log_line(char level, const platform::LocalTime& time, std::string_view msg_path,
                            std::string_view prefix, std::string_view text, std::string_view suffix);

// Logs one event. The text is plain, not a format. When the level is masked
// out nothing happens (log_prefix and log_suffix stay for a later event).
// Otherwise the line is appended whole, echoed unless quiet, and the prefix
// and suffix are emptied. A log file that cannot be opened ends the run with
// exit code 7 (console text only).
void log_event(Program& program, char level, std::string_view text);

}  // namespace run
