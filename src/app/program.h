// The records of one run of the program, each with one job: the read-only
// settings, the event log, the run counters, what the run keeps of the
// outbound (packets kept locked, directories made), the current message, the
// kept copies of the scripts, and what the frame itself needs (the scanned
// directory, whether this run holds the busy flag). Handed down by the
// frame; the layers below take only the records they use.
#pragma once

#include <string>
#include <vector>

#include "core/event_log.h"
#include "core/run_counters.h"
#include "core/settings.h"
#include "netmail/current_message.h"
#include "script/script_run.h"
#include "transport/outbound_state.h"

namespace app {

struct Program {
  core::Settings settings;
  core::EventLog log;
  core::RunCounters counters;
  transport::OutboundState outbound;
  netmail::CurrentMessage msg;
  script::ScriptCache scripts;
  std::string scan_dir;          // drive and directory part of the scan mask
  bool holds_busy_flag = false;  // this run created "veskaro.bsy" and removes it at its end
  bool trace = false;            // /T: every script line run is shown with its result
  bool dry_run = false;          // /N: nothing is changed; actions say what they would do
  std::vector<std::string> would_exist;  // files a dry run would have made
};

}  // namespace app
