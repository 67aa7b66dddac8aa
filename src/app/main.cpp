// The veskaro program: runs one pass of the netmail tracker in the working
// directory and returns its exit code.
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/program.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  app::Program program;
  return app::run_veskaro(program, args);
}
