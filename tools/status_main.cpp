// veskaro-status: where is my mail? The queue of every outbound, what needs
// the sysop, the last run, metrics for monitoring and the history per day.
#include "status_command.h"

int main(int argc, char** argv) { return tools::run_status(std::vector<std::string>(argv + 1, argv + argc)); }
