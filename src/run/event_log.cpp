/*
 * Maps level characters to log_mask bits and console names through one table, builds the dated log
 * line, and records events. log_event checks the mask first, appends the line to the log file,
 * echoes it to the console unless quiet, and then empties the prefix and suffix. Before any
 * console output, a progress line still waiting on the console is ended with a newline, so the
 * event starts on a line of its own.
 */
#include "run/event_log.h"

#include "netmail/msg_header.h"
#include "platform/console.h"
#include "platform/file_ops.h"
#include "platform/text_format.h"
#include "run/program.h"

namespace run {

namespace {
struct Level {
  char character;
  std::uint16_t bit;
  const char* name;
};
// Each level owns one distinct bit, 0x0001 up to 0x0100 in table order, so log_mask can let each
// level through on its own.
constexpr Level levels[] = {
    {'!', 0x0001, "Error"},     {'^', 0x0002, "Warning"}, {'-', 0x0004, "User"},
    {'#', 0x0008, "Netmail"},   {'+', 0x0010, "BSO"},     {'&', 0x0020, "Semaphore"},
    {'%', 0x0040, "File"},      {'~', 0x0080, "Debug"},   {'@', 0x0100, "External"},
};
// This bit sits just above the table's bits, so a mask chooses separately whether characters
// outside the table are logged.
constexpr std::uint16_t unknown_level_bit = 0x0200;
}  // namespace

std::uint16_t level_bit(char level) {
  for (const Level& l : levels)
    if (l.character == level) return l.bit;
  return unknown_level_bit;
}

std::string_view level_name(char level) {
  for (const Level& l : levels)
    if (l.character == level) return l.name;
  return "Unknown";
}

std::string format_log_line(char level, const platform::LocalTime& t, std::string_view msg_path,
                            std::string_view prefix, std::string_view text, std::string_view suffix) {
  // %2.2d gives two digits with a leading zero: day 5 at 9:07:03 becomes "05 Mar 09:07:03".
  std::string line = platform::format_text("%c %2.2d %s %2.2d:%2.2d:%2.2d VESK ", level, t.day,
                                           std::string(netmail::month_abbrev(t.month)).c_str(), t.hour,
                                           t.minute, t.second);
  line.append(msg_path);
  line.push_back(' ');
  line.append(prefix);
  line.append(text);
  line.append(suffix);
  return line;
}

void log_event(Program& program, char level, std::string_view text) {
  if ((program.config.log_mask & level_bit(level)) == 0) return;
  platform::File file;
  if (!file.open(program.config.log_path, platform::OpenMode::append)) {
    if (program.run.progress_shown) {
      platform::console_write("\n");
      program.run.progress_shown = false;
    }
    platform::console_write(
        platform::format_text("Fatal : Can't Open/Create Log File %s\n", program.config.log_path.c_str()));
    // quit_program is declared noreturn, so the formatting and writing below never run when the
    // file failed to open.
    quit_program(program, 7);
  }
  std::string line = format_log_line(level, platform::local_now(), program.msg.msg_path,
                                     program.log.log_prefix, text, program.log.log_suffix);
  line.push_back('\n');
  (void)file.write(line);  // errors while writing the log are not detected
  file.close();
  if (!program.run.quiet) {
    std::string echo;
    if (program.run.progress_shown) {
      echo = "\n";
      program.run.progress_shown = false;
    }
    echo.append(level_name(level));
    echo.append(" : ");
    echo.append(program.log.log_prefix);
    echo.append(text);
    echo.append(program.log.log_suffix);
    echo.push_back('\n');
    platform::console_write(echo);
  }
  // The prefix and suffix are emptied only after a written event, so each pair decorates exactly
  // one line.
  program.log.log_prefix.clear();
  program.log.log_suffix.clear();
}

}  // namespace run
