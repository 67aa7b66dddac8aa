// The frame of every run: banner, the instance busy flag "veskaro.bsy", the
// two passes over the command line (/H /Q /F /S /U), loading the settings,
// and the scan (scan.h). The one place that catches the fatal end.
#pragma once

#include <string>
#include <vector>

#include "netmail/fido_address.h"

namespace app {

struct Program;

enum OptionId {
  option_help = 1, option_quiet = 2, option_mask = 3, option_script = 4, option_unpack = 5, option_trace = 6,
  option_dry_run = 7
};
extern const netmail::KeywordEntry option_table[];


// Runs the whole program on the arguments (without the program name) and
// returns the process's exit code: 0 for a normal end, after /H and when
// another instance is busy; the codes of quit_program otherwise. Running out
// of memory anywhere else ends the run with "Not Enough memmory." (Error)
// and exit code 2. The busy flag is removed on every end.
int run_veskaro(Program& program, const std::vector<std::string>& args);

}  // namespace app
