// The records of one run for the unit tests of the layers below the
// application: settings, event log, run counters, outbound state and current
// message, with the context and script run that the commands take, and
// scripts written into a directory and run through the runner.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/event_log.h"
#include "core/run_counters.h"
#include "core/settings.h"
#include "netmail/current_message.h"
#include "platform/file.h"
#include "script/script_run.h"
#include "script/script_runner.h"
#include "transport/outbound_state.h"
#include "support/unit_support.h"

namespace testing_support {

struct TestRun {
  core::Settings settings;
  core::EventLog log;
  core::RunCounters counters;
  transport::OutboundState outbound;
  netmail::CurrentMessage msg;
  core::Config& config = settings.config;
  script::MessageContext context{settings, log, counters, outbound, msg};
  script::ScriptRun run{context};

  // Events of the levels of `mask` go to "test.log" in `dir`.
  void log_to(const std::string& dir, std::uint16_t mask) { log_to_test_file(log, dir, mask); }

  // Writes `text` as the script file "test.scr" in `dir` and returns its path.
  std::string write_script(const std::string& dir, const std::string& text) {
    const std::string path = dir + "/test.scr";
    platform::File file;
    bool written = file.open(path, platform::OpenMode::create_truncate).ok() && file.write(text).ok();
    written = file.close().ok() && written;
    EXPECT_TRUE(written) << path;
    return path;
  }

  // Runs `text` as a script file of `dir` against the message, through the
  // runner as a scan runs it.
  void run_script_text(const std::string& dir, const std::string& text) {
    script::run_script(context, write_script(dir, text));
  }
};

}  // namespace testing_support
