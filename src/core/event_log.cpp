/*
 * Builds the log lines and sends each event to the log file and the console. log() counts Errors
 * and filters by the level's mask bit. It then appends the formatted line to a file opened and
 * closed for that one event, echoes it unless quiet, and clears the prefix and suffix. console and
 * console_failure first end any waiting progress line; console_failure also marks that a failure
 * reached standard error, which report_failed_run checks.
 */
#include "core/event_log.h"

#include "core/quit.h"
#include "netmail/msg_header.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/text_format.h"

namespace core {

namespace {
struct Level {
  char character;
  std::uint16_t bit;
  const char* name;
};
constexpr Level levels[] = {
    {'!', 0x0001, "Error"},     {'^', 0x0002, "Warning"}, {'-', 0x0004, "User"},
    {'#', 0x0008, "Netmail"},   {'+', 0x0010, "BSO"},     {'&', 0x0020, "Semaphore"},
    {'%', 0x0040, "File"},      {'~', 0x0080, "Debug"},   {'@', 0x0100, "External"},
};
constexpr std::uint16_t unknown_level_bit = 0x0200;
}  // namespace

// Linear search of the nine levels; any other character gets unknown_level_bit, so a mask holding
// bit 0x0200 writes it.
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
  // With path "p" and an empty prefix, text and suffix, the line is "! 05 Mar 09:07:03 VESK p " of
  // 25 characters; an empty path leaves two spaces before the text.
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

void EventLog::configure(std::string log_path, std::uint16_t log_mask) {
  log_path_ = std::move(log_path);
  log_mask_ = log_mask;
}

void EventLog::log(char level, std::string_view text) {
  // Errors are counted and remembered before the mask check, so a masked-out Error still counts
  // and reaches report_failed_run; the flag stays false until this Error's own echo lands on
  // standard error.
  if (level == '!') {
    ++errors_;
    last_error_ = text;
    reason_on_stderr_ = false;
  }
  if (!wants(level)) return;
  std::string line = format_log_line(level, platform::local_now(), msg_path_, prefix_, text, suffix_);
  line.push_back('\n');
  platform::File file;
  // In a dry run, opened and written both count as true without the file being opened.
  bool opened = dry_run_ || file.open(log_path_, platform::OpenMode::append).ok();
  bool written = dry_run_ || (opened && file.write(line).ok());
  written = file.close().ok() && written;
  if (!opened) {
    console_failure(platform::format_text("Fatal : Can't Open/Create Log File %s\n", log_path_.c_str()));
    console_failure(line);
    quit_program(7);
  }
  // A line that could not be written (a full disk) still reaches the sysop.
  if (!written) console_failure(line);
  if (!quiet_) {
    std::string echo(level_name(level));
    echo.append(" : ");
    echo.append(prefix_);
    echo.append(text);
    echo.append(suffix_);
    echo.push_back('\n');
    if (level == '!') console_failure(echo);
    else console(echo);
  }
  drop_decorations();
}

void EventLog::show_progress(std::string_view text) {
  progress_shown_ = true;
  if (quiet_) return;
  // The carriage return, 79 spaces and second carriage return blank the previous progress text
  // before the new one is written.
  std::string line = "\r" + std::string(79, ' ') + "\r";
  line.append(text);
  platform::console_write(line);
}

void EventLog::end_progress() {
  if (!progress_shown_) return;
  progress_shown_ = false;
  platform::console_write("\n");
}

void EventLog::end_scan() {
  progress_shown_ = false;
  platform::console_write("\n");
}

void EventLog::console(std::string_view text) {
  end_progress();
  platform::console_write(text);
}

void EventLog::console_failure(std::string_view text) {
  end_progress();
  platform::console_error(text);
  reason_on_stderr_ = true;
}

void EventLog::report_failed_run() {
  if (reason_on_stderr_ || last_error_.empty()) return;
  std::string text = "Error : " + last_error_;
  if (text.back() != '\n') text.push_back('\n');
  console_failure(text);
}

}  // namespace core
