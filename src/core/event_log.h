// The event log: one line per event, appended to the log file (opened and
// closed for every event, so a rotated log is picked up at once), filtered by
// the level's bit in the log mask, and echoed to the console under the
// level's name unless quiet mode is on. The only owner of the log file, the
// console echo and the progress line.
//
// Error events and the fatal texts go to standard error, everything else to
// standard output, so that a run with its standard output thrown away is
// quiet on success and still loud on failure. An event that cannot be
// written to the log file goes to standard error instead (also when quiet),
// and the run then ends with exit code 7 as before.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace core {

// The log mask bit of a level character ('!' Error ... '@' External); 0x0200
// for any other character.
std::uint16_t level_bit(char level);
// The console name of a level character ("Error" ... "External", "Unknown").
std::string_view level_name(char level);

// The log line without its line end:
// "%c %2.2d %s %2.2d:%2.2d:%2.2d VESK %s %s%s%s".
std::string format_log_line(char level, const platform::LocalTime& time, std::string_view msg_path,
                            std::string_view prefix, std::string_view text, std::string_view suffix);

class EventLog {
 public:
  // Where events go and which levels are written; until then nothing is
  // written (the events before the configuration is read are console texts).
  void configure(std::string log_path, std::uint16_t log_mask);
  void set_quiet(bool quiet) { quiet_ = quiet; }
  // A dry run writes no log file; its events are only echoed.
  void set_dry_run(bool dry_run) { dry_run_ = dry_run; }
  bool dry_run() const { return dry_run_; }
  bool quiet() const { return quiet_; }
  // The message path written into every line (empty between messages).
  void set_message_path(std::string_view path) { msg_path_ = path; }
  const std::string& message_path() const { return msg_path_; }

  // True when events of `level` are written.
  bool wants(char level) const { return (log_mask_ & level_bit(level)) != 0; }

  // Logs one event. The text is plain, not a format. When the level is
  // masked out nothing happens (prefix and suffix stay for a later event).
  // Otherwise the line is appended whole, echoed unless quiet, and the
  // prefix and suffix are emptied. A log file that cannot be opened or
  // written prints "Fatal : Can't Open/Create Log File %s" and the event on
  // standard error and ends the run with exit code 7.
  void log(char level, std::string_view text);

  // The number of Error events logged so far, and the text of the last one
  // (for the trace: an action that logged an Error failed).
  int errors() const { return errors_; }
  const std::string& last_error() const { return last_error_; }

  // LOGSTART, LOGEND, LOGDROP: texts put around the next written event.
  void set_prefix(std::string text) { prefix_ = std::move(text); }
  void set_suffix(std::string text) { suffix_ = std::move(text); }
  void drop_decorations() {
    prefix_.clear();
    suffix_.clear();
  }

  // The progress line "Scaning : <path>", rewritten in place (standard
  // output, not when quiet). Any later console text starts on a new line.
  void show_progress(std::string_view text);
  // Ends a progress line that waits without its newline.
  void end_progress();
  // The newline that ends the scan's console output, progress line or not.
  void end_scan();

  // A plain console text on standard output (banner, help, loading lines).
  void console(std::string_view text);
  // A failure text on standard error (fatal texts, refused arguments).
  void console_failure(std::string_view text);

  // For a run that ends with a non-zero exit code: writes "Error : <text>"
  // of the last Error event to standard error unless that text, or a fatal
  // console text after it, is there already (quiet mode, a masked level,
  // an echo that went to the log only). A failed run under cron is never
  // silent.
  void report_failed_run();

 private:
  std::string log_path_;
  std::uint16_t log_mask_ = 0;
  bool quiet_ = false;
  bool dry_run_ = false;
  int errors_ = 0;
  bool progress_shown_ = false;
  std::string msg_path_;
  std::string prefix_;
  std::string suffix_;
  std::string last_error_;
  bool reason_on_stderr_ = false;  // the last Error or fatal text reached standard error
};

}  // namespace core
