/*
 * Parses the veskaro-status arguments into options, loads the node settings, then takes one of two
 * paths. History mode folds the event log and its rotated copies into one summary over a window of
 * days and prints it as text or writes an HTML page. Status mode collects the current state,
 * optionally writes Prometheus metrics, then prints text or JSON. Parsing stops at the first bad
 * argument, and the settings are read before either path. A single clock reading is shared by
 * everything computed in the run.
 */
#include "status_command.h"

#include <charconv>

#include "platform/clock.h"
#include "platform/console.h"
#include "status_html.h"
#include "status_metrics.h"
#include "status_report.h"

namespace tools {

namespace {

constexpr char help_text[] =
    "Usage: veskaro-status [options]       (run in the node's directory)\n"
    "Where is my mail? Shows what waits in every outbound, what needs the sysop\n"
    "and the last run of the event log.\n"
    "\n"
    "  --json               the same facts as one JSON document\n"
    "  --prometheus FILE    write the facts and the log's event counts as metrics\n"
    "                       for node_exporter's textfile collector (nothing is\n"
    "                       printed unless --json is given too)\n"
    "  --inbound DIR        an inbound folder to look at (repeatable)\n"
    "  --stale-minutes N    busy flags and inbound packets older than this need\n"
    "                       the sysop (default 60)\n"
    "  --history            the mail per day from the event log and its rotated\n"
    "                       copies (plain or gzip)\n"
    "  --days N             the days of the history (default 14)\n"
    "  --html FILE          write the history as one page with charts\n"
    "  --help               this text\n"
    "\n"
    "Exit status: 0 nothing needs the sysop (or the history was written),\n"
    "1 something needs the sysop, 2 wrong command line, 3 veskaro.cfg or\n"
    "veskaro.dmn cannot be read, 4 an output file cannot be written,\n"
    "5 a log file cannot be read.\n";

// Accepts only a whole decimal string within 1..max. from_chars rejects leading spaces and
// overflow; ptr == end rejects trailing text such as "5m". A negative number parses but fails the
// range check.
bool read_count(const std::string& text, long max, long& out) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && ptr == end && out >= 1 && out <= max;
}

int usage_error(const std::string& text) {
  platform::console_error("veskaro-status: " + text + "\nTry veskaro-status --help.\n");
  return status_bad_arguments;
}

}  // namespace

const char* status_help_text() { return help_text; }

int run_status(const std::vector<std::string>& args) {
  bool json = false, history = false;
  std::string prometheus_file, html_file;
  long days = 14;
  StatusOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument as the option's value and advances i past it. A missing or empty
    // next argument fails, so `--inbound ""` is refused.
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size() || args[i + 1].empty()) return false;
      out = args[++i];
      return true;
    };
    std::string v;
    if (a == "--help" || a == "-h") {
      platform::console_write(help_text);
      return status_all_well;
    } else if (a == "--json") {
      json = true;
    } else if (a == "--history") {
      history = true;
    } else if (a == "--prometheus") {
      if (!value(prometheus_file)) return usage_error("--prometheus needs a file name");
    } else if (a == "--html") {
      if (!value(html_file)) return usage_error("--html needs a file name");
      // --html implies --history, so it is also refused together with --json or --prometheus
      // below.
      history = true;
    } else if (a == "--inbound") {
      if (!value(v)) return usage_error("--inbound needs a folder");
      options.inbound_dirs.push_back(v);
    } else if (a == "--days") {
      if (!value(v) || !read_count(v, 3660, days)) return usage_error("--days needs a number from 1 to 3660");
    } else if (a == "--stale-minutes") {
      long minutes = 0;
      // The upper bound keeps minutes * 60 small. For example, 90 gives a stale_limit_s of 5400.
      if (!value(v) || !read_count(v, 525600, minutes)) return usage_error("--stale-minutes needs a number of minutes");
      options.stale_limit_s = minutes * 60;
    } else {
      return usage_error("unknown argument " + a);
    }
  }
  // Checked after the loop, so the order of the options does not matter.
  if (history && (json || !prometheus_file.empty()))
    return usage_error("--history and --html go without --json and --prometheus");

  core::Settings settings;
  std::string error;
  if (!read_node_settings(settings, error)) {
    platform::console_error("veskaro-status: " + error + "\n");
    return status_no_settings;
  }
  const std::int64_t now = platform::unix_now();

  if (history) {
    LogSummary log;
    // Every log file feeds the same summary. The first file that cannot be read ends the run, so
    // no partial history is shown.
    for (const std::string& file : log_files(settings.config.log_path, true)) {
      if (!add_log_file(file, log, error)) {
        platform::console_error("veskaro-status: " + error + "\n");
        return status_cannot_read_log;
      }
    }
    const std::vector<Day> window = history_days(now, static_cast<int>(days));
    if (!html_file.empty()) {
      // An empty main address gives the title "this node".
      std::string title = settings.config.main_address.empty() ? std::string("this node") : settings.config.main_address;
      if (!write_file_whole(html_file, history_html(log, window, title, local_time_text(now)), error)) {
        platform::console_error("veskaro-status: " + error + "\n");
        return status_cannot_write;
      }
      return status_all_well;
    }
    platform::console_write(history_text(log, window));
    return status_all_well;
  }

  Status status = collect_status(settings, options, now);
  // The metrics file is written before anything is printed, so a write failure returns
  // status_cannot_write with nothing on standard output.
  if (!prometheus_file.empty() && !write_file_whole(prometheus_file, prometheus_text(status), error)) {
    platform::console_error("veskaro-status: " + error + "\n");
    return status_cannot_write;
  }
  if (json) platform::console_write(status_json(status));
  else if (prometheus_file.empty()) platform::console_write(status_text(status));
  // The exit code follows needs_sysop in every output mode, including a metrics-only run that
  // prints nothing.
  return status.needs_sysop() ? status_needs_sysop : status_all_well;
}

}  // namespace tools
