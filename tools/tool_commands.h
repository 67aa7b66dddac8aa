// The command lines of the two tools, as functions so that the tests can run
// them in a working directory of their own. Output goes to the console
// (reports to standard output, diagnostics to standard error); the result is
// the process's exit code.
#pragma once

#include <string>
#include <vector>

namespace tools {

// veskaro-setup [--strict] [CONFIG] | --check [--strict] [CONFIG] | --dump | --help
//   Compiling checks every script as --check does and prints its findings
//   as warnings; --strict makes every warning an error.
//   0 done (warnings allowed), 1 errors or findings (nothing written),
//   2 wrong command line.
int run_setup(const std::vector<std::string>& args);

// veskaro-nodelist [--no-down] [--no-hold] [--zone N] NODELIST...
//   0 done (malformed lines reported and skipped), 1 a nodelist cannot be
//   read, no node at all, or the index cannot be written; 2 wrong command line.
int run_nodelist(const std::vector<std::string>& args);

}  // namespace tools
