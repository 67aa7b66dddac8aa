// The scan: the listing of the scan mask taken once, and for every message
// file the analysis, the scripts and the closing of the file.
#pragma once

#include "app/program.h"
#include "netmail/message_analysis.h"

namespace app {

// Scans the messages of Config scan_mask. Logs "Nothing to do" (Warning)
// when none matches.
void scan_messages(Program& program);

// Analyses the message at program.msg.msg_path and runs the scripts on it,
// then closes the file unless a script moved or deleted the message. A file
// that cannot be opened logs "Can't open this message" (Error) and runs no
// script. Logs the analysis' warnings ("Unknown flag %s", "No MSGID Kludge",
// "Unlisted From Address", "No INTL Kludge", "Unlisted To Address"); out of
// memory for the duplicate set logs an Error and ends the run with exit
// code 2. The own-address rules are made from the settings, or given (made
// once for a whole scan).
void analyse_message(Program& program);
void analyse_message(Program& program, const netmail::AnalysisRules& rules);

}  // namespace app
