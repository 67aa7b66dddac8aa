// Synchronous process start without a shell: the program is started directly
// (no PATH search; a name without `/` is taken relative to the working
// directory) and waited for.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct ProcessResult {
  bool started = false;
  int error = 0;        // errno of a failed start (2 for a missing program)
  int exit_status = 0;  // the program's exit status, or 128 + signal
};

// Splits an argument text at blanks; double quotes group an argument that
// holds blanks and are removed. Never yields commands, only arguments.
std::vector<std::string> split_arguments(std::string_view text);

// Starts `program` with `args` (argv[1..]) and waits for it to end.
ProcessResult run_process(std::string_view program, const std::vector<std::string>& args);

}  // namespace platform
