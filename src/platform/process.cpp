/*
 * Runs an external program without a shell and answers simple questions about this process through
 * POSIX calls. split_arguments turns argument text into the vector that run_process takes.
 * run_process converts the program path with native_path, spawns it directly with the inherited
 * environment and blocks in waitpid until it ends. The remaining functions each wrap one system
 * call and fall back to a fixed answer when it fails.
 */
#include "platform/process.h"

#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <sys/resource.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/path.h"

extern char** environ;

namespace platform {

std::vector<std::string> split_arguments(std::string_view text) {
  std::vector<std::string> args;
  std::string current;
  bool in_token = false, quoted = false;
  for (char c : text) {
    // A quote only toggles grouping and marks a token as started, so "\"\"" yields an empty
    // argument while blanks alone yield none, and e"f g" joins into the single argument "ef g".
    if (c == '"') {
      quoted = !quoted;
      in_token = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (in_token) args.push_back(current);
      current.clear();
      in_token = false;
    } else {
      current.push_back(c);
      in_token = true;
    }
  }
  if (in_token) args.push_back(current);
  return args;
}

Status run_process(std::string_view program, const std::vector<std::string>& args, int& exit_status) {
  exit_status = 0;
  std::string path = native_path(program);
  if (path.empty()) return Status::from_errno(ENOENT);
  // No PATH search is done; a bare name gets a "./" prefix, which argv[0] also shows.
  if (path.find('/') == std::string::npos) path = "./" + path;
  std::vector<char*> argv;
  std::string arg0 = path;
  argv.push_back(arg0.data());
  // argv needs mutable char*, so the arguments are copied into strings owned here, and these and
  // arg0 must outlive the posix_spawn call.
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return Status::from_errno(rc);
  int status = 0;
  // Retries only on EINTR; any other waitpid failure is returned without an exit status.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Status::from_errno(errno);
  }
  // posix_spawn reports a failed exec through its result on glibc; a child
  // that still ended with 127 before running anything is taken as started.
  if (WIFEXITED(status)) exit_status = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) exit_status = 128 + WTERMSIG(status);
  return Status();
}

std::size_t open_file_limit() {
  struct rlimit limit;
  // An unreadable or unlimited soft limit is reported as 2^30 files.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::size_t{1} << 30;
  return static_cast<std::size_t>(limit.rlim_cur);
}

int own_process_id() { return static_cast<int>(getpid()); }

bool process_exists(int pid) {
  if (pid <= 0) return false;
  // Signal 0 sends nothing; EPERM means the process exists but may not be signalled by this one.
  return kill(pid, 0) == 0 || errno == EPERM;
}

std::string current_directory() {
  char buffer[PATH_MAX];
  // When getcwd fails, the relative "." is returned.
  if (getcwd(buffer, sizeof buffer) == nullptr) return ".";
  std::string dir = buffer;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

}  // namespace platform
