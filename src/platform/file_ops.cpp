/*
 * Wraps POSIX descriptors for the program's file access: File owns one descriptor and keeps the
 * errno of its last failure in error_, while the free functions act on paths after native_path
 * maps them. Every write goes through write_all, which retries interrupted calls and draws down
 * the test write budget, so a budget set by set_write_budget_for_tests reaches File::write,
 * write_at and staging alike. StagedFile writes bytes into an unnamed file or a hidden name, and
 * publish links that file under its final name, handing the descriptor to a File through
 * friendship when asked. remove_stale_temporaries clears hidden names whose process is gone.
 */
#include "platform/file_ops.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>

#include <atomic>
#include <utility>

#include "platform/dir_list.h"
#include "platform/path.h"

namespace platform {

namespace {
// Test hooks and staging state are read by the stager thread too
// (StageAhead), so they are atomics.
std::atomic<std::int64_t> write_budget{-1};

// The parts of a stat result the program uses.
FileInfo info_of(const struct stat& st) {
  // Times become nanoseconds since the epoch, e.g. tv_sec 2 with tv_nsec 5 gives 2000000005;
  // callers return a default FileInfo, with exists false, when stat fails instead.
  FileInfo info;
  info.exists = true;
  info.is_directory = S_ISDIR(st.st_mode);
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  info.ctime_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  info.device = static_cast<std::uint64_t>(st.st_dev);
  info.links = static_cast<std::uint64_t>(st.st_nlink);
  info.inode = static_cast<std::uint64_t>(st.st_ino);
  return info;
}
}  // namespace

// Read by write_all before each chunk; any negative value turns the budget off.
void set_write_budget_for_tests(std::int64_t bytes) { write_budget = bytes; }

bool writes_budgeted_for_tests() { return write_budget >= 0; }

namespace {

// Writes all of `data` to `fd`, at `offset` (pwrite) or, for a negative
// offset, at the file position; honours the disk-full test budget. 0 or the
// errno of the failure.
int write_all(int fd, const char* data, std::size_t size, std::int64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    std::size_t chunk = size - done;
    // The budget is read once per chunk and cuts it: with budget 3 and "abcd" left, 3 bytes are
    // written, the budget drops to 0, and the next pass returns ENOSPC with "abc" already on disk.
    const std::int64_t budget = write_budget.load();
    if (budget >= 0) {
      if (budget == 0) return ENOSPC;
      if (static_cast<std::int64_t>(chunk) > budget) chunk = static_cast<std::size_t>(budget);
    }
    // pwrite moves its offset on by `done`, so a partial write resumes right after what landed;
    // plain write relies on the file position moving itself.
    ssize_t n = offset < 0 ? ::write(fd, data + done, chunk)
                           : ::pwrite(fd, data + done, chunk, static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (n < 0) {
      // An interrupted call wrote nothing, so the same chunk is simply tried again.
      if (errno == EINTR) continue;
      return errno;
    }
    // Only bytes that were really written are charged against the budget.
    if (budget >= 0) write_budget -= n;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

// The moved-from handle gets -1, so its destructor closes nothing.
File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)), error_(other.error_) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // This handle's own descriptor is closed first so it is not leaked by the takeover.
    close();
    fd_ = std::exchange(other.fd_, -1);
    error_ = other.error_;
  }
  return *this;
}

File::~File() { close(); }

bool File::open(std::string_view path, OpenMode mode) {
  // Reopening closes any earlier descriptor, so one File never holds two.
  close();
  // O_CLOEXEC keeps the descriptor from being inherited across exec.
  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenMode::read: flags |= O_RDONLY; break;
    case OpenMode::read_write: flags |= O_RDWR; break;
    case OpenMode::create_truncate: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case OpenMode::append: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
    case OpenMode::create_exclusive: flags |= O_RDWR | O_CREAT | O_EXCL; break;
    case OpenMode::read_write_create: flags |= O_RDWR | O_CREAT; break;
  }
  std::string native = native_path(path);
  // An empty native form fails as ENOENT without calling open.
  if (native.empty()) {
    error_ = ENOENT;
    return false;
  }
  // The mode 0666 is further reduced by the process umask for new files.
  fd_ = ::open(native.c_str(), flags, 0666);
  if (fd_ < 0) {
    error_ = errno;
    return false;
  }
  // A directory opened for reading fails at its first read (EISDIR); one
  // opened for writing is refused by the open itself.
  error_ = 0;
  return true;
}

// Loops until `size` bytes or end of file; on an error it stops, keeps the count so far and sets
// error_, so callers tell a short read apart by error().
std::size_t File::read(void* data, std::size_t size) {
  if (fd_ < 0) return 0;
  auto* out = static_cast<char*>(data);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd_, out + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      break;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// A success leaves error_ as it was, so an earlier failure stays visible.
bool File::write(const void* data, std::size_t size) {
  if (fd_ < 0) {
    error_ = EBADF;
    return false;
  }
  int rc = write_all(fd_, static_cast<const char*>(data), size, -1);
  if (rc != 0) error_ = rc;
  return rc == 0;
}

bool File::write_at(std::uint64_t offset, std::string_view data) {
  if (fd_ < 0) {
    error_ = EBADF;
    return false;
  }
  int rc = write_all(fd_, data.data(), data.size(), static_cast<std::int64_t>(offset));
  if (rc != 0) error_ = rc;
  return rc == 0;
}

// A single read: 0 means end of file or an error, told apart by error().
std::size_t File::read_some(void* data, std::size_t size) {
  if (fd_ < 0) return 0;
  for (;;) {
    ssize_t n = ::read(fd_, data, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    error_ = errno;
    return 0;
  }
}

// `out` is sized up front and trimmed to the bytes read; on an error the partial bytes stay in it.
// A closed handle fails through pread with EBADF.
bool File::read_at(std::uint64_t offset, std::size_t size, std::string& out) {
  out.assign(size, '\0');
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd_, out.data() + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      out.resize(done);
      return false;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  return true;
}

// A failure yields a default FileInfo and leaves error_ untouched.
FileInfo File::info() {
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0) return FileInfo{};
  return info_of(st);
}

// Any read shorter than the 64 KiB buffer ends the loop; a file of exactly 65536 bytes takes one
// more read, which returns 0 and ends it.
bool File::read_rest(std::string& out) {
  out.clear();
  if (fd_ < 0) return false;
  // Read into a buffer that is not cleared first; most files fit at once.
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return false;
    }
    out.append(buffer, static_cast<std::size_t>(n));
    if (static_cast<std::size_t>(n) < sizeof buffer) return true;
  }
}

namespace {

// Sets a whole-file lock of `type`, waiting for it when `wait`, again after
// a signal; 0 or the errno. The lock belongs to the open file description
// (F_OFD_SETLK), so another descriptor of the same file opened and closed
// elsewhere in the process does not drop it, and it conflicts with the
// classic record locks an older run takes. A kernel without them gets the
// classic lock.
int set_lock(int fd, short type, bool wait) {
  // The open file description lock is tried first; EINVAL from it is taken to mean the kernel
  // lacks that command, so the classic lock is tried, and any other error is returned at once.
  for (bool ofd : {true, false}) {
    // Zeroed l_start and l_len cover the whole file, including bytes added later.
    struct flock lock{};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    const int command = ofd ? (wait ? F_OFD_SETLKW : F_OFD_SETLK) : (wait ? F_SETLKW : F_SETLK);
    int rc;
    // A wait cut short by a signal is restarted.
    while ((rc = fcntl(fd, command, &lock)) != 0 && errno == EINTR) {
    }
    if (rc == 0) return 0;
    if (!(ofd && errno == EINVAL)) return errno;
  }
  return EINVAL;
}

}  // namespace

bool File::lock_exclusive() {
  if (fd_ < 0) return false;
  error_ = set_lock(fd_, F_WRLCK, true);
  return error_ == 0;
}

bool File::try_lock_exclusive(bool& busy) {
  busy = false;
  if (fd_ < 0) return false;
  error_ = set_lock(fd_, F_WRLCK, false);
  // fcntl reports a lock held elsewhere as either EAGAIN or EACCES, so both count as busy.
  busy = error_ == EAGAIN || error_ == EACCES;
  return error_ == 0;
}

void File::unlock() {
  // Unlocking ignores errors and leaves error_ unchanged.
  if (fd_ >= 0) (void)set_lock(fd_, F_UNLCK, false);
}

bool File::seek(std::uint64_t offset) {
  if (fd_ < 0) return false;
  if (lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
    error_ = errno;
    return false;
  }
  return true;
}

bool File::seek_end() {
  if (fd_ < 0) return false;
  if (lseek(fd_, 0, SEEK_END) < 0) {
    error_ = errno;
    return false;
  }
  return true;
}

std::optional<std::uint64_t> File::tell() {
  if (fd_ < 0) return std::nullopt;
  off_t pos = lseek(fd_, 0, SEEK_CUR);
  if (pos < 0) {
    error_ = errno;
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(pos);
}

// Taken from fstat, so the file position does not move.
std::optional<std::uint64_t> File::size() {
  if (fd_ < 0) return std::nullopt;
  struct stat st;
  if (fstat(fd_, &st) != 0) {
    error_ = errno;
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(st.st_size);
}

bool File::truncate(std::uint64_t length) {
  if (fd_ < 0) return false;
  if (ftruncate(fd_, static_cast<off_t>(length)) != 0) {
    error_ = errno;
    return false;
  }
  return true;
}

// fd_ is dropped even when close reports an error, so neither a second close nor the destructor
// acts on that number again.
bool File::close() {
  if (fd_ < 0) return true;
  int rc = ::close(fd_);
  fd_ = -1;
  if (rc != 0) {
    error_ = errno;
    return false;
  }
  return true;
}

// stat follows symbolic links; any failure, an empty native path included, reads as not existing.
FileInfo file_info(std::string_view path) {
  struct stat st;
  std::string native = native_path(path);
  if (native.empty() || stat(native.c_str(), &st) != 0) return FileInfo{};
  return info_of(st);
}

bool is_directory(std::string_view path) { return file_info(path).is_directory; }

bool read_file(std::string_view path, std::string& out) {
  out.clear();
  File file;
  if (!file.open(path, OpenMode::read)) return false;
  // Sized by the file's length, a whole file comes in one read and the
  // short read that shows its end.
  const FileInfo info = file.info();
  // One byte past the known size makes the end show as a short read: a 10-byte file gets an
  // 11-byte buffer, one read returns 10, and the loop ends. Without a size the buffer starts at 64
  // KiB.
  const std::size_t want = info.exists ? static_cast<std::size_t>(info.size) + 1 : 65536;
  out.resize(want);
  std::size_t got = 0;
  for (;;) {
    std::size_t n = file.read_some(out.data() + got, out.size() - got);
    got += n;
    if (file.error() != 0) break;
    if (got < out.size()) {
      // With a known size any short read ends the loop; without one only a zero read does.
      if (n == 0 || info.exists) break;
      continue;
    }
    // A full buffer means the file may be longer than seen, so it doubles and reading goes on.
    out.resize(out.size() * 2);
  }
  out.resize(got);
  return file.error() == 0;
}

bool create_exclusive_empty(std::string_view path, int* error) {
  File file;
  // The close result counts too, so a failing close also fails the creation.
  bool ok = file.open(path, OpenMode::create_exclusive) && file.close();
  if (error != nullptr) *error = ok ? 0 : file.error();
  return ok;
}

bool error_is_name_taken(int error) { return error == EEXIST; }

bool error_is_missing(int error) { return error == ENOENT; }

// A filled quota (EDQUOT) is treated as a full disk.
bool error_is_no_space(int error) { return error == ENOSPC || error == EDQUOT; }

int remove_file(std::string_view path) {
  std::string native = native_path(path);
  if (::unlink(native.c_str()) != 0) return errno;
  return 0;
}

// The directory gets 0777 less the umask; "exists" fails like any other error.
bool make_directory(std::string_view path) {
  std::string native = native_path(path);
  return ::mkdir(native.c_str(), 0777) == 0;
}

int rename_file(std::string_view from, std::string_view to) {
  if (::rename(native_path(from).c_str(), native_path(to).c_str()) != 0) return errno;
  return 0;
}

int rename_no_replace(std::string_view from, std::string_view to) {
  std::string native_from = native_path(from);
  std::string native_to = native_path(to);
#ifdef SYS_renameat2
  // RENAME_NOREPLACE makes the kernel refuse an existing target with EEXIST in one step.
  if (syscall(SYS_renameat2, AT_FDCWD, native_from.c_str(), AT_FDCWD, native_to.c_str(), 1 /* RENAME_NOREPLACE */) == 0)
    return 0;
  // EINVAL or ENOSYS mean the kernel or file system lacks the call, so the link fallback is tried.
  if (errno != EINVAL && errno != ENOSYS) return errno;
#endif
  // link also refuses an existing target with EEXIST, keeping the no-replace rule before the old
  // name is removed.
  if (::link(native_from.c_str(), native_to.c_str()) != 0) return errno;
  (void)::unlink(native_from.c_str());
  return 0;
}

namespace {
// Hidden names are the prefix, the process id, a dash, the counter and the suffix;
// remove_stale_temporaries reads the id back out of them.
constexpr char staging_prefix[] = ".veskaro-";
constexpr char staging_suffix[] = ".tmp";
// Shared by every thread, so names made in one process never repeat.
std::atomic<unsigned> staging_counter{0};
// Cleared once an unnamed file could not be given a name (no /proc, as in
// some sandboxes): from then on files are staged under hidden names.
std::atomic<bool> unnamed_files_work{true};
// False makes publish act as if linking through /proc had failed.
std::atomic<bool> proc_naming_for_tests{true};

std::string directory_of(std::string_view directory) {
  std::string native = native_path(directory);
  // An empty native form stands for the working directory.
  return native.empty() ? std::string(".") : native;
}
}  // namespace

// An unpublished file is removed when the object goes.
StagedFile::~StagedFile() { discard(); }

StagedFile::StagedFile(StagedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      directory_(std::move(other.directory_)),
      temp_path_(std::exchange(other.temp_path_, std::string())),
      error_(other.error_) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    discard();
    fd_ = std::exchange(other.fd_, -1);
    directory_ = std::move(other.directory_);
    temp_path_ = std::exchange(other.temp_path_, std::string());
    error_ = other.error_;
  }
  return *this;
}

// Closing the last descriptor of an unnamed file makes it vanish; a hidden name must be unlinked
// as well.
void StagedFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_path_.empty()) (void)::unlink(temp_path_.c_str());
  temp_path_.clear();
}

// O_EXCL makes a clash with an existing name fail instead of reusing that file; temp_path_ is
// cleared on failure so discard never unlinks a file this object did not create.
bool StagedFile::open_named() {
  std::string name = std::string(staging_prefix) + std::to_string(getpid()) + "-" +
                     std::to_string(++staging_counter) + staging_suffix;
  // Avoids a doubled slash; directory_of guarantees directory_ is not empty, so back() is valid.
  temp_path_ = directory_ + (directory_.back() == '/' ? "" : "/") + name;
  fd_ = ::open(temp_path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd_ >= 0) return true;
  error_ = errno;
  temp_path_.clear();
  return false;
}

bool StagedFile::stage(std::string_view directory, std::string_view bytes) {
  // Any earlier staged file is dropped first, so one object stages one file at a time.
  discard();
  directory_ = directory_of(directory);
#ifdef O_TMPFILE
  // Skipped once unnamed files proved unnameable; when this is skipped or fails, fd_ stays -1 and
  // a hidden name is used.
  if (unnamed_files_work) fd_ = ::open(directory_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
#endif
  if (fd_ < 0 && !open_named()) return false;
  int rc = write_all(fd_, bytes.data(), bytes.size(), -1);
  // A failed write discards the file, so nothing half-written remains.
  if (rc != 0) {
    error_ = rc;
    discard();
    return false;
  }
  return true;
}

int StagedFile::publish(std::string_view path, File* keep) {
  // Without a staged file the call fails with EBADF.
  if (fd_ < 0) return error_ = EBADF;
  std::string target = native_path(path);
  int rc;
  if (temp_path_.empty()) {
    std::string proc = "/proc/self/fd/" + std::to_string(fd_);
    // An unnamed file can only be linked by naming its descriptor through /proc with
    // AT_SYMLINK_FOLLOW.
    rc = proc_naming_for_tests ? linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) : -1;
    // The hook sets ENOENT so the fallback branch below is taken.
    if (!proc_naming_for_tests) errno = ENOENT;
    // EEXIST means the name is taken; the file then stays staged, unnamed, for another try.
    if (rc != 0 && errno != EEXIST) {
      // No /proc to name the file by: the bytes move to a hidden name.
      unnamed_files_work = false;
      const int unnamed = fd_;
      fd_ = -1;
      std::string bytes;
      char buffer[65536];
      // The copy reads by offset from 0 because staging left the file position at the end.
      for (off_t at = 0;;) {
        ssize_t n = ::pread(unnamed, buffer, sizeof buffer, at);
        if (n <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        at += n;
      }
      ::close(unnamed);
      if (!open_named()) return error_;
      if (int written = write_all(fd_, bytes.data(), bytes.size(), -1); written != 0) {
        discard();
        return error_ = written;
      }
      // From here on the bytes live under a hidden name, and a later publish links that name.
      rc = ::link(temp_path_.c_str(), target.c_str());
    }
  } else {
    rc = ::link(temp_path_.c_str(), target.c_str());
  }
  // On failure fd_ and temp_path_ are left alone, so publish can be called again with another
  // name.
  if (rc != 0) return error_ = errno;
  int closed = 0;
  if (keep != nullptr) {
    (void)keep->close();
    // The descriptor moves into `keep` without a close, so close errors are not seen on this path.
    keep->fd_ = fd_;
    keep->error_ = 0;
  } else {
    closed = ::close(fd_);
  }
  fd_ = -1;
  // The hidden name goes once the final name holds the file, leaving a single name.
  if (!temp_path_.empty()) (void)::unlink(temp_path_.c_str());
  temp_path_.clear();
  if (closed != 0) return error_ = errno;
  return 0;
}

void set_unnamed_files_for_tests(bool usable) {
  // Unnamed files are tried again; with `usable` false the first one that
  // is published finds no way to be named and turns the fallback on.
  proc_naming_for_tests = usable;
  unnamed_files_work = true;
}

bool is_staging_name(std::string_view name) {
  return name.starts_with(staging_prefix) && name.ends_with(staging_suffix);
}

void remove_stale_temporaries(std::string_view directory) {
  for (const DirEntry& entry : list_matching(join_path(directory, ".veskaro-*.tmp"))) {
    if (entry.is_directory || !is_staging_name(entry.name)) continue;
    // atoi stops at the dash: for "4711-2.tmp" after the prefix it gives 4711; an unreadable id
    // gives 0 and that file is removed.
    int pid = atoi(entry.name.c_str() + sizeof staging_prefix - 1);
    if (pid > 0 && pid != getpid() && process_exists(pid)) continue;
    if (pid == getpid()) continue;
    (void)::unlink(native_path(join_path(directory, entry.name)).c_str());
  }
}

std::size_t open_file_limit() {
  struct rlimit limit;
  // A failed query or no limit gives 2^30.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::size_t{1} << 30;
  return static_cast<std::size_t>(limit.rlim_cur);
}

int own_process_id() { return static_cast<int>(getpid()); }

bool process_exists(int pid) {
  if (pid <= 0) return false;
  // Signal 0 only probes; EPERM means the process exists but cannot be signalled.
  return kill(pid, 0) == 0 || errno == EPERM;
}

std::string current_directory() {
  char buffer[PATH_MAX];
  // An unreadable working directory reads as ".".
  if (getcwd(buffer, sizeof buffer) == nullptr) return ".";
  std::string dir = buffer;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

}  // namespace platform
