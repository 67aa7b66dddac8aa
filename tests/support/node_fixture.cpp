/*
 * Runs programs for the tests and builds the node directory they work in. run_in forks a program
 * in a given directory, with stdout and stderr on pipes, and collects both until they close or a
 * deadline passes. NodeFixture::run uses it to start the node binary. SetUp makes a fresh
 * directory and default config, write_config writes the fixture's lists into the binary's files,
 * and log and scan_messages read back the log that run produces.
 */
#include "support/node_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "netmail/msg_header.h"

namespace testing_support {

RunResult run_in(const std::string& dir, const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& env, int timeout_s) {
  RunResult result;
  int out_fds[2];
  int err_fds[2];
  // Both pipes must exist before the fork, because the child inherits their write ends; on failure
  // the result is returned as constructed.
  if (pipe(out_fds) != 0 || pipe(err_fds) != 0) {
    ADD_FAILURE() << "pipe failed";
    return result;
  }
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out_fds[1], 1);
    dup2(err_fds[1], 2);
    close(out_fds[0]);
    close(out_fds[1]);
    close(err_fds[0]);
    close(err_fds[1]);
    // In the child, exit code 126 means the directory could not be entered and 127 means execv
    // failed; execv takes program as a path and does no PATH search.
    if (chdir(dir.c_str()) != 0) _exit(126);
    // TZ is set before env is applied, so an env entry for TZ overrides it.
    setenv("TZ", "UTC", 1);
    for (const std::string& e : env) putenv(strdup(e.c_str()));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(out_fds[1]);
  close(err_fds[1]);
  time_t deadline = time(nullptr) + timeout_s;
  char buffer[4096];
  bool out_open = true;
  bool err_open = true;
  while (out_open || err_open) {
    // A closed stream gets fd -1, which poll ignores. The 200 ms wait means the deadline is
    // checked at least that often, even when the child is silent.
    struct pollfd p[2] = {{out_open ? out_fds[0] : -1, POLLIN, 0}, {err_open ? err_fds[0] : -1, POLLIN, 0}};
    int ready = poll(p, 2, 200);
    for (int i = 0; ready > 0 && i < 2; ++i) {
      if ((p[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      ssize_t n = read(p[i].fd, buffer, sizeof buffer);
      // Zero or an error marks that stream closed. The loop ends only when both streams are
      // closed, so a descendant that still holds a pipe keeps it going until the deadline.
      if (n <= 0) {
        (i == 0 ? out_open : err_open) = false;
        continue;
      }
      // The console as a terminal shows it: both streams in the order written.
      result.console.append(buffer, static_cast<std::size_t>(n));
      (i == 0 ? result.output : result.errors).append(buffer, static_cast<std::size_t>(n));
    }
    if (time(nullptr) > deadline) {
      // Only the direct child is killed; the waitpid below reaps it.
      kill(pid, SIGKILL);
      ADD_FAILURE() << program << " ran longer than " << timeout_s << " s";
      break;
    }
  }
  close(out_fds[0]);
  close(err_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A preloaded fake clock leaves its shared-memory files behind.
  const std::string shm = "/dev/shm/faketime_shm_" + std::to_string(pid);
  const std::string sem = "/dev/shm/sem.faketime_sem_" + std::to_string(pid);
  unlink(shm.c_str());
  unlink(sem.c_str());
  // A death by signal is reported the way a shell reports it: SIGKILL (9) gives 137.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_bytes(const std::string& path, const std::string& bytes) {
  std::filesystem::path p(path);
  // Missing parent directories are created, and an existing file is truncated.
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool exists(const std::string& path) {
  std::error_code ec;
  // The error_code overload makes an unreadable path count as absent instead of throwing.
  return std::filesystem::exists(path, ec);
}

std::string make_message(const std::string& from, const std::string& to, const std::string& subject,
                         std::uint16_t orig_net, std::uint16_t orig_node, std::uint16_t dest_net,
                         std::uint16_t dest_node, std::uint16_t attribute, const std::string& text) {
  netmail::MsgHeader h;
  h.from_name = from;
  h.to_name = to;
  h.subject = subject;
  h.date_time = "16 Dec 26  06:00:00";
  h.orig_net = orig_net;
  h.orig_node = orig_node;
  h.dest_net = dest_net;
  h.dest_node = dest_node;
  h.attribute = attribute;
  netmail::MsgHeaderBytes bytes = netmail::encode_msg_header(h);
  // The text follows the encoded header directly, so callers supply its CR line ends and any
  // kludges.
  return std::string(bytes.begin(), bytes.end()) + text;
}

std::string mask_log_times(const std::string& log) {
  // For example, "! 16 Dec 06:00:00 VESK" at the start of a line becomes "! TIME VESK"; the first
  // character is kept.
  static const std::regex stamp(R"((^|\n)(.) \d\d [A-Z][a-z][a-z] \d\d:\d\d:\d\d VESK)");
  return std::regex_replace(log, stamp, "$1$2 TIME VESK");
}

std::vector<std::string> pinned_clock_env(const std::string& when) {
  return {std::string("LD_PRELOAD=") + faketime_library, "FAKETIME=" + when, "DONT_FAKE_MONOTONIC=1",
          "NO_FAKE_STAT=1",
          // the clock library is preloaded ahead of a sanitizer runtime
          "ASAN_OPTIONS=verify_asan_link_order=0"};
}

std::string first_message_events(const std::string& log) {
  std::string out, line;
  for (char c : mask_log_times(log)) {
    line += c;
    if (c != '\n') continue;
    // Only complete lines are kept: a last line without a newline is dropped.
    if (line.find(" VESK netmail/1.msg ") != std::string::npos && line.find("Unlisted") == std::string::npos)
      out += line;
    line.clear();
  }
  return out;
}

void NodeFixture::SetUp() {
  std::string pattern = (std::filesystem::temp_directory_path() / "veskaro-node-XXXXXX").string();
  // mkdtemp replaces XXXXXX and creates the directory itself, so each test gets its own; if it
  // fails, ASSERT_NE returns from SetUp.
  char* made = mkdtemp(pattern.data());
  ASSERT_NE(made, nullptr);
  dir = made;
  config.scan_mask = "netmail/*.msg";
  config.log_path = "veskaro.log";
  config.main_address = "2:450/12";
  config.sysop_name = "Sysop";
  config.log_mask = 0x01FF;
  std::filesystem::create_directories(dir + "/netmail");
}

void NodeFixture::TearDown() {
  std::error_code ec;
  // A failed test keeps its directory so it can be inspected.
  if (!HasFailure()) std::filesystem::remove_all(dir, ec);
  else std::cerr << "node directory kept: " << dir << "\n";
}

std::string NodeFixture::path(const std::string& name) const { return dir + "/" + name; }

void NodeFixture::write_config() {
  write_bytes(path("veskaro.cfg"), core::encode_config(config));
  // Optional files are written only when their lists are filled; a file from an earlier call stays
  // in place if the list is later emptied.
  if (!nodes.empty()) {
    std::string data;
    for (const auto& n : nodes) data += core::encode_node_index_record(n);
    write_bytes(path("veskaro.ndx"), data);
  }
  if (!scripts.empty()) {
    std::string data;
    for (const auto& s : scripts) data += core::encode_script_record(s);
    write_bytes(path("veskaro.msk"), data);
  }
  std::vector<core::DomainRecord> dmn = domains;
  // With no domains set, one default record is written, so veskaro.dmn is always written.
  if (dmn.empty()) dmn.push_back(core::DomainRecord{"@fidonet", "outbound", 1, 1, 2, "1,2,3,4,5,6"});
  std::string data;
  for (const auto& d : dmn) data += core::encode_domain_record(d);
  write_bytes(path("veskaro.dmn"), data);
  if (!akas.empty()) {
    std::string a;
    for (const auto& k : akas) a += core::encode_aka_record(k);
    write_bytes(path("veskaro.aka"), a);
  }
}

RunResult NodeFixture::run(const std::vector<std::string>& args) { return run_in(dir, VESKARO_BINARY, args); }

std::string NodeFixture::scan_messages(const std::vector<std::string>& messages) {
  write_config();
  // Earlier messages are removed first, and the log is deleted afterwards, so each call returns
  // only the events of its own run.
  std::filesystem::remove_all(path("netmail"));
  std::filesystem::create_directories(path("netmail"));
  for (std::size_t i = 0; i < messages.size(); ++i)
    write_bytes(path("netmail/" + std::to_string(i + 1) + ".msg"), messages[i]);
  auto r = run({"/Q"});
  EXPECT_EQ(r.exit_code, 0) << r.console;
  std::string masked = mask_log_times(log());
  std::filesystem::remove(path("veskaro.log"));
  return masked;
}

std::string NodeFixture::log() const { return read_bytes(path("veskaro.log")); }

}  // namespace testing_support
