// The veskaro program: runs one pass of the netmail tracker in the working
// directory and returns its exit code.
#include <string>
#include <vector>

#include "run/command_line.h"
#include "run/program.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  run::Program program;
  return run::run_veskaro(program, args);
}
