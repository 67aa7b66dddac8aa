// veskaro-setup: compiles the text configuration into Veskaro's binary
// configuration and data files, checks scripts, and dumps the files as text.
#include "tool_commands.h"

int main(int argc, char** argv) { return tools::run_setup(std::vector<std::string>(argv + 1, argv + argc)); }
