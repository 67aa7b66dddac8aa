// The frame of every run: banner, the instance busy flag "veskaro.bsy", the
// two passes over the command line (/H /Q /F /S /U), loading the
// configuration, and the scan of scan_mask that hands each message file to
// the analysis. Also quit_program and file_exists (declared in program.h).
#pragma once

#include <string>
#include <vector>

#include "netmail/fido_address.h"

namespace run {

struct Program;

enum OptionId { option_help = 1, option_quiet = 2, option_mask = 3, option_script = 4, option_unpack = 5 };
extern const netmail::KeywordEntry option_table[];

inline constexpr char banner_version[] = "3.08/Win32";
inline constexpr char busy_flag_name[] = "veskaro.bsy";

// Runs the whole program on the arguments (without the program name) and
// returns the process's exit code: 0 for a normal end, after /H and when
// another instance is busy; the codes of quit_program otherwise.
int run_veskaro(Program& program, const std::vector<std::string>& args);

}  // namespace run
