#include "script/script_run.h"

namespace script {

void run_condition_command(ScriptRun& run, int /*id*/) { log_not_implemented(run); }

}  // namespace script
