// The facts of veskaro-status and their two console forms: the status of the
// node (queue, what needs the sysop, the last run) as text for an 80-column
// terminal and as one JSON document, and the history per day as text. The
// JSON shape is documented in docs/running.md ("Where is my mail?").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/settings.h"
#include "status_log.h"
#include "status_queue.h"

namespace tools {

struct Status {
  std::int64_t now = 0;  // seconds since 1970
  QueueReport queue;
  std::string log_path;
  LogSummary log;         // the live log only
  std::string log_error;  // why the log could not be read, if so
  bool needs_sysop() const { return !queue.attention.empty(); }
};

// Reads "veskaro.cfg" and "veskaro.dmn" of the working directory without a
// word on the console (the node list and scripts are not needed). False with
// a reason when either is missing, foreign or empty.
bool read_node_settings(core::Settings& settings, std::string& error);

// Collects the queue and reads the live log; the last run's Errors become
// an item that needs the sysop.
Status collect_status(const core::Settings& settings, const StatusOptions& options, std::int64_t now);

std::string status_text(const Status& status);
std::string status_json(const Status& status);

// The days of the history window: `days` days up to the day of `now`.
std::vector<Day> history_days(std::int64_t now, int days);
// The history as text: one line per day from the first day with events,
// a stretch of days without events as one line.
std::string history_text(const LogSummary& log, const std::vector<Day>& days);
// The nodes packed to most over `days`, at most `limit`, most first.
std::vector<std::pair<std::string, std::uint64_t>> top_nodes(const LogSummary& log, const std::vector<Day>& days,
                                                             std::size_t limit);

// A JSON string literal of `text` (bytes that are not UTF-8 are taken as
// Latin-1, so the document is always valid UTF-8).
std::string json_string(const std::string& text);
// "2026-12-16", and "2026-12-16 18:08:39" of a time in seconds.
std::string day_text(const Day& day);
std::string local_time_text(std::int64_t unix_seconds);

}  // namespace tools
