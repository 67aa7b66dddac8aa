// The analysis of one message file: opens msg_path, reads the stored header
// and the control lines into the program's CurrentMessage, derives the origin
// and destination, and runs the rule scripts on it with the file still open.
#pragma once

namespace run {
struct Program;
}

namespace netmail {

// Analyses the message at program.msg.msg_path and runs the scripts on it.
// A file that cannot be opened logs "Can't open this message" (Error).
void analyse_message(run::Program& program);

}  // namespace netmail
