// veskaro-nodelist: compiles St. Louis format nodelists into veskaro.ndx.
#include "tool_commands.h"

int main(int argc, char** argv) { return tools::run_nodelist(std::vector<std::string>(argv + 1, argv + argc)); }
