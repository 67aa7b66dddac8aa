#include "script/script_runner.h"

#include "script/script_run.h"

namespace script {

void run_scripts(run::Program& /*program*/) {}
void run_script(run::Program& /*program*/, const std::string& /*script_path*/) {}
std::string expand_macros(const run::Program& /*program*/, std::string_view line) { return std::string(line); }
void run_control_command(ScriptRun& run, int /*id*/) { log_not_implemented(run); }

}  // namespace script
