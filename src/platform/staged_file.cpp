/*
 * Writes a new file's bytes before it has a name, then gives it its final name with a hard link
 * that fails rather than replace an existing entry. stage() prefers an O_TMPFILE file with no name
 * and falls back to a hidden temporary name, and publish() links whichever it got. Two
 * process-wide flags steer that choice, and remove_stale_temporaries sweeps hidden names whose
 * process is gone.
 */
#include "platform/staged_file.h"

#include <atomic>
#include <utility>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform/dir_list.h"
#include "platform/file_internal.h"
#include "platform/path.h"
#include "platform/process.h"

namespace platform {

namespace internal {
// The test hook clears this so that publish acts as if /proc were absent.
std::atomic<bool> proc_naming{true};
// Cleared by publish's first failed /proc link; from then on stage goes straight to hidden names.
std::atomic<bool> unnamed_files_work{true};
}  // namespace internal

namespace {
constexpr char staging_prefix[] = ".veskaro-";
constexpr char staging_suffix[] = ".tmp";
// With the process id, this keeps the hidden names of stagings on two threads of one process
// apart.
std::atomic<unsigned> staging_counter{0};

// An empty path becomes ".", so the directory_.back() in open_named always has a character to
// read.
std::string directory_of(std::string_view directory) {
  std::string native = native_path(directory);
  return native.empty() ? std::string(".") : native;
}
}  // namespace

StagedFile::~StagedFile() { discard(); }

// The moved-from object is left with no descriptor and no name, so its discard() does nothing.
StagedFile::StagedFile(StagedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      directory_(std::move(other.directory_)),
      temp_path_(std::exchange(other.temp_path_, std::string())) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    // What this object had staged before is dropped before it takes over the other's.
    discard();
    fd_ = std::exchange(other.fd_, -1);
    directory_ = std::move(other.directory_);
    temp_path_ = std::exchange(other.temp_path_, std::string());
  }
  return *this;
}

void StagedFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_path_.empty()) (void)::unlink(temp_path_.c_str());
  temp_path_.clear();
}

// For example, the third staging of process 4021 gets prefix, "4021-3", suffix; O_EXCL makes a
// collision fail instead of reusing someone's file.
Status StagedFile::open_named() {
  std::string name = std::string(staging_prefix) + std::to_string(getpid()) + "-" +
                     std::to_string(++staging_counter) + staging_suffix;
  temp_path_ = directory_ + (directory_.back() == '/' ? "" : "/") + name;
  fd_ = ::open(temp_path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd_ >= 0) return Status();
  const Status failed = Status::from_errno(errno);
  // On failure no name is kept, so discard() never unlinks a file this object did not create.
  temp_path_.clear();
  return failed;
}

Status StagedFile::stage(std::string_view directory, std::string_view bytes) {
  discard();
  directory_ = directory_of(directory);
#ifdef O_TMPFILE
  if (internal::unnamed_files_work) fd_ = ::open(directory_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
#endif
  // With O_TMPFILE missing, switched off or refused, fd_ is still -1 here.
  if (fd_ < 0) {
    if (Status named = open_named(); !named.ok()) return named;
  }
  int rc = internal::write_all(fd_, bytes.data(), bytes.size(), -1);
  if (rc != 0) {
    // The partly written file goes, so a failed stage leaves nothing staged.
    discard();
    return Status::from_errno(rc);
  }
  return Status();
}

Status StagedFile::publish(std::string_view path, File* keep) {
  // Nothing is staged if stage() was never called, it failed, or the file was already published.
  if (fd_ < 0) return Status::from_errno(EBADF);
  std::string target = native_path(path);
  int rc;
  if (temp_path_.empty()) {
    std::string proc = "/proc/self/fd/" + std::to_string(fd_);
    const bool proc_naming = internal::proc_naming;
    // AT_SYMLINK_FOLLOW makes linkat link the open file that the /proc entry points at.
    rc = proc_naming ? linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) : -1;
    if (!proc_naming) errno = ENOENT;
    // EEXIST skips the fallback and returns name_taken below, with the file still staged.
    if (rc != 0 && errno != EEXIST) {
      // No /proc to name the file by: the bytes move to a hidden name.
      internal::unnamed_files_work = false;
      const int unnamed = fd_;
      fd_ = -1;
      std::string bytes;
      char buffer[65536];
      // pread reads from offset 0, because the write left the file offset at the end.
      for (off_t at = 0;;) {
        ssize_t n = ::pread(unnamed, buffer, sizeof buffer, at);
        if (n <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        at += n;
      }
      ::close(unnamed);
      if (Status named = open_named(); !named.ok()) return named;
      if (int written = internal::write_all(fd_, bytes.data(), bytes.size(), -1); written != 0) {
        discard();
        return Status::from_errno(written);
      }
      rc = ::link(temp_path_.c_str(), target.c_str());
    }
  } else {
    rc = ::link(temp_path_.c_str(), target.c_str());
  }
  if (rc != 0) return Status::from_errno(errno);
  int closed = 0;
  // With keep, the descriptor is handed over instead of closed, so there is no close error to
  // report.
  if (keep != nullptr) {
    (void)keep->close();
    keep->fd_ = fd_;
  } else {
    closed = ::close(fd_);
  }
  const int close_error = closed != 0 ? errno : 0;
  fd_ = -1;
  // The final name now links to the same file, so dropping the hidden name loses no bytes.
  if (!temp_path_.empty()) (void)::unlink(temp_path_.c_str());
  temp_path_.clear();
  return Status::from_errno(close_error);
}

bool is_staging_name(std::string_view name) {
  return name.starts_with(staging_prefix) && name.ends_with(staging_suffix);
}

void remove_stale_temporaries(std::string_view directory) {
  for (const DirEntry& entry : list_matching(join_path(directory, ".veskaro-*.tmp"))) {
    if (entry.is_directory || !is_staging_name(entry.name)) continue;
    // The process id starts right after the prefix; atoi stops at the '-' that follows it.
    int pid = atoi(entry.name.c_str() + sizeof staging_prefix - 1);
    // Names of other live processes and of this process stay; an id of 0 or a dead process's name
    // is removed.
    if (pid > 0 && pid != getpid() && process_exists(pid)) continue;
    if (pid == getpid()) continue;
    (void)::unlink(native_path(join_path(directory, entry.name)).c_str());
  }
}

}  // namespace platform
