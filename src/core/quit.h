// The one door out for fatal ends: quit_program throws QuitProgram, which
// only the program's entry catches and turns into the exit code (after
// removing the busy flag it holds). Open files close as the stack unwinds.
#pragma once

namespace core {

struct QuitProgram {
  int exit_code;
};

[[noreturn]] inline void quit_program(int exit_code) { throw QuitProgram{exit_code}; }

}  // namespace core
