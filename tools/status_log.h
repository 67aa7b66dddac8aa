// What the event log tells veskaro-status: its lines parsed back into level,
// date, message path and text; the year the lines do not carry, taken from
// the file's modification time and the order of the lines; the events
// counted by level and by action, per day and for the whole file; and the
// last run. Reads the live log and its rotated copies beside it (plain or
// gzip); never writes.
//
// A log line: "L DD Mon HH:MM:SS VESK <path> <text>", the path empty outside
// a message (two blanks after the tag). Lines of another shape are skipped.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

struct LogLine {
  char level = 0;
  int month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::string_view path;  // the message path, empty outside a message
  std::string_view text;
};

// Parses one line (without its line end); false for a line of another shape.
bool parse_log_line(std::string_view line, LogLine& out);

// The actions the log names, by the texts of their events.
enum class LogAction { none, moved, copied, packed, bounced, forwarded, unpacked, erased };
LogAction action_of(std::string_view text);
// The node of "Message From <a> to <b> Packed to <node>".
std::string_view packed_node(std::string_view text);
// The exit code a run ended with, when `text` is the Error it logs before a
// fatal end; nullopt for every other text.
std::optional<int> fatal_exit_code(std::string_view text);

struct Day {
  int year = 0, month = 0, day = 0;
};
inline bool operator<(const Day& a, const Day& b) {
  if (a.year != b.year) return a.year < b.year;
  if (a.month != b.month) return a.month < b.month;
  return a.day < b.day;
}
inline bool operator==(const Day& a, const Day& b) { return a.year == b.year && a.month == b.month && a.day == b.day; }

struct DayCounts {
  std::uint64_t scanned = 0, moved = 0, copied = 0, packed = 0, bounced = 0, forwarded = 0, unpacked = 0,
                erased = 0, errors = 0, warnings = 0;
  std::map<std::string, std::uint64_t, std::less<>> packed_by_node;
  void add(const DayCounts& other);
};

// The last run of the log: the lines from where it began to the end. Runs
// are told apart by the log alone: a run begins where a line outside a
// message follows a line of a message (start-up and unpacking come before
// the scan), where a message path sorts before the one before it (the scan
// goes in listing order), or after a pause of more than 15 minutes.
struct LastRun {
  bool found = false;
  Day started_day, ended_day;
  int ended_hour = 0, ended_minute = 0, ended_second = 0;
  std::optional<int> exit_status;  // when the run's last line is a fatal Error
  std::uint64_t errors = 0, warnings = 0, messages = 0;
  std::vector<std::string> error_texts, warning_texts;  // the first few of each, with their paths
};

// Everything counted from the lines of one or more log files.
struct LogSummary {
  std::map<Day, DayCounts> days;
  DayCounts total;
  std::map<char, std::uint64_t> by_level;
  LastRun last_run;
  std::uint64_t lines = 0, skipped = 0;
};

// How many texts of each level the last run keeps.
constexpr std::size_t last_run_text_limit = 10;
// A pause in the log longer than this begins a new run.
constexpr int run_pause_limit_s = 15 * 60;

// Adds the lines of one log file to `summary`. `text` is the whole file;
// `mtime_year`/`mtime_month`/`mtime_day` the local date of its modification
// time, which dates its last line. The year goes back by one where the month
// falls by more than six from one line to the next read backwards (a new
// year between them); a line whose month lies more than six months after the
// one before it is taken as a late line of the year before. The last run is
// the one of the file added last.
void add_log_text(std::string_view text, const Day& mtime_day, LogSummary& summary);

// The log files beside `log_path`, oldest first: rotated copies whose names
// start with the log's name and a '.' or '-' ("veskaro.log.1",
// "veskaro.log.2.gz", "veskaro.log-20261216.gz") by modification time, then
// the log itself (when it exists).
std::vector<std::string> log_files(const std::string& log_path, bool with_rotated);

// Reads the file at `path` (gunzipped when it is gzip) and adds it; false
// with a reason in `error` when it cannot be read or decoded (a missing
// file is no error: nothing is added).
bool add_log_file(const std::string& path, LogSummary& summary, std::string& error);

// "Dec", the month abbreviation of the log; "" outside 1 to 12.
std::string_view month_name(int month);

}  // namespace tools
