// A node directory for end-to-end tests: a fresh temporary directory with the
// configuration and data files written from records, the real veskaro binary
// run there, and helpers to read what it left behind.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/settings.h"

namespace testing_support {

struct RunResult {
  int exit_code = -1;
  std::string console;  // standard output and standard error together
  std::string output;   // standard output alone
  std::string errors;   // standard error alone
};

// Runs `program` with `args` in `dir`, with TZ and any `env` settings, and
// collects its output. Fails the test on a run longer than `timeout_s`.
RunResult run_in(const std::string& dir, const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& env = {}, int timeout_s = 60);

std::string read_bytes(const std::string& path);
void write_bytes(const std::string& path, const std::string& bytes);
bool exists(const std::string& path);

// A stored message: a 190-byte header encoded from the fields, and a text.
std::string make_message(const std::string& from, const std::string& to, const std::string& subject,
                         std::uint16_t orig_net, std::uint16_t orig_node, std::uint16_t dest_net,
                         std::uint16_t dest_node, std::uint16_t attribute, const std::string& text);

// Replaces the clock-dependent part of every log line ("dd Mon hh:mm:ss")
// with "TIME", so log files compare as text.
std::string mask_log_times(const std::string& log);

// libfaketime, preloaded into the binary by the tests that pin its clock.
inline constexpr char faketime_library[] = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

// The moment the pinned-clock tests set, 2026-12-16 10:00:00 with UTC as
// the local zone, in seconds since 1970.
inline constexpr std::uint32_t pinned_unix = 1797415200;

// The tearline the binary puts under the messages it writes.
inline const std::string veskaro_tearline = "\r--- Veskaro 3.08/Win32 netmail tracker";

// The environment of a run whose clock stands still at `when`
// ("2026-12-16 10:00:00"), file times left real.
std::vector<std::string> pinned_clock_env(const std::string& when);

// The lines of `log` about netmail/1.msg, times masked, the analysis's
// "Unlisted" address warnings left out.
std::string first_message_events(const std::string& log);

class NodeFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The full path of a name inside the node directory.
  std::string path(const std::string& name) const;
  // Writes veskaro.cfg from `config` and the data files from the lists given;
  // a list left empty writes no file, except the domain file, which gets one
  // default domain unless `domains` is given.
  void write_config();
  RunResult run(const std::vector<std::string>& args = {});
  // Writes the configuration and `messages` as netmail/1.msg, 2.msg, ... in
  // a fresh netmail directory, scans them with /Q and returns the log with
  // the times masked; the log file is removed for the next scan.
  std::string scan_messages(const std::vector<std::string>& messages);
  std::string log() const;

  std::string dir;
  core::Config config;
  std::vector<netmail::NodeIndexRecord> nodes;
  std::vector<std::string> scripts;
  std::vector<core::DomainRecord> domains;
  std::vector<netmail::AkaRecord> akas;
};

}  // namespace testing_support
