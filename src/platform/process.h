// This process and others: starting a program without a shell and waiting
// for it, the process id, whether another process lives, the open-file limit
// and the working directory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace platform {

// Splits an argument text at blanks; double quotes group an argument that
// holds blanks and are removed. Never yields commands, only arguments.
std::vector<std::string> split_arguments(std::string_view text);

// Starts `program` with `args` (argv[1..]) directly (no PATH search; a name
// without `/` is taken relative to the working directory) and waits for it
// to end: `exit_status` is its exit status, or 128 + the signal that ended
// it. A failed start gives the errno of it (missing() for a missing
// program).
Status run_process(std::string_view program, const std::vector<std::string>& args, int& exit_status);

// The questions below answer without a failure a caller could act on.

// How many files this process may hold open at once (the soft limit); a
// very large number when there is no limit or it cannot be read.
std::size_t open_file_limit();

// This process's id, and whether a process of that id lives on this machine.
int own_process_id();
bool process_exists(int pid);

// The working directory in `/` form, with no trailing separator ("." when
// it cannot be had).
std::string current_directory();

}  // namespace platform
