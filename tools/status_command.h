// The command line of veskaro-status, as a function so that the tests can
// run it in a node directory of their own. Reports go to standard output,
// diagnostics to standard error; the result is the process's exit code.
#pragma once

#include <string>
#include <vector>

namespace tools {

// Exit codes of veskaro-status.
constexpr int status_all_well = 0;        // nothing needs the sysop (or the history was shown)
constexpr int status_needs_sysop = 1;     // something needs the sysop
constexpr int status_bad_arguments = 2;   // wrong command line
constexpr int status_no_settings = 3;     // veskaro.cfg or veskaro.dmn missing, foreign or empty
constexpr int status_cannot_write = 4;    // the --prometheus or --html file cannot be written
constexpr int status_cannot_read_log = 5; // --history: a log file cannot be read or decoded

// veskaro-status [--json] [--prometheus FILE] [--inbound DIR]... [--stale-minutes N]
// veskaro-status --history [--days N] [--html FILE]
// veskaro-status --help
int run_status(const std::vector<std::string>& args);

// The help text.
const char* status_help_text();

}  // namespace tools
