#include "platform/process.h"

#include <errno.h>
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

ProcessResult run_process(std::string_view program, const std::vector<std::string>& args) {
  ProcessResult result;
  std::string path = native_path(program);
  if (path.empty()) {
    result.error = ENOENT;
    return result;
  }
  if (path.find('/') == std::string::npos) path = "./" + path;
  std::vector<char*> argv;
  std::string arg0 = path;
  argv.push_back(arg0.data());
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) {
    result.error = rc;
    return result;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      result.error = errno;
      return result;
    }
  }
  // posix_spawn reports a failed exec through its result on glibc; a child
  // that still ended with 127 before running anything is treated as started.
  result.started = true;
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) result.exit_status = 128 + WTERMSIG(status);
  return result;
}

}  // namespace platform
