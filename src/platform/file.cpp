/*
 * Wraps a POSIX file descriptor in the move-only File handle: opening with mapped paths, full
 * reads and writes that retry after signals, positioned I/O, size and stat data, and
 * open-file-description locks that fall back to classic fcntl locks. Both write methods go through
 * internal::write_all, which honours the process-wide write_budget counter. Failures come back as
 * Status values built from errno, and most methods answer a handle whose descriptor is -1 with
 * EBADF.
 */
#include "platform/file.h"

#include <chrono>
#include <thread>
#include <utility>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_internal.h"
#include "platform/path.h"

namespace platform {

namespace internal {

// -1 leaves writes unlimited; a value of 0 or more is the number of bytes all writes together may
// still put out before they fail with ENOSPC.
std::atomic<std::int64_t> write_budget{-1};

FileInfo info_of(const struct stat& st) {
  FileInfo info;
  info.exists = true;
  info.is_directory = S_ISDIR(st.st_mode);
  info.size = static_cast<std::uint64_t>(st.st_size);
  // Seconds and nanoseconds are joined into one nanosecond count: 3 s and 500 ns give 3000000500.
  info.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  info.ctime_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  info.device = static_cast<std::uint64_t>(st.st_dev);
  info.links = static_cast<std::uint64_t>(st.st_nlink);
  info.inode = static_cast<std::uint64_t>(st.st_ino);
  return info;
}

int write_all(int fd, const char* data, std::size_t size, std::int64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    std::size_t chunk = size - done;
    const std::int64_t budget = write_budget.load();
    // Each chunk is clipped to the budget: with 100 bytes left, a 250-byte write puts out 100, the
    // budget drops to 0, and the next pass returns ENOSPC after those 100 bytes.
    if (budget >= 0) {
      if (budget == 0) return ENOSPC;
      if (static_cast<std::int64_t>(chunk) > budget) chunk = static_cast<std::size_t>(budget);
    }
    // A negative offset writes at the file position; otherwise pwrite writes at offset + done and
    // leaves the position where it was.
    ssize_t n = offset < 0 ? ::write(fd, data + done, chunk)
                           : ::pwrite(fd, data + done, chunk, static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // The budget is lowered by what was actually written, which after a short write is less than
    // the chunk.
    if (budget >= 0) write_budget -= n;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace internal

namespace {

Status not_open() { return Status::from_errno(EBADF); }

Status last_error() { return Status::from_errno(errno); }

// Sets a lock of `type` on the first `length` bytes (0: the whole file),
// waiting for it when `wait`, again after a signal. The lock belongs to the
// open file description (F_OFD_SETLK), so another descriptor of the same
// file opened and closed elsewhere in the process does not drop it, and it
// conflicts with the classic record locks an older run or another program
// takes. A kernel without them gets the classic lock. A lock held by another
// process fails with EAGAIN (some systems say EACCES for it: made EAGAIN, so
// that Status::busy() has one code to look for).
Status set_lock(int fd, short type, bool wait, off_t length = 0) {
  for (bool ofd : {true, false}) {
    struct flock lock{};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_len = length;
    const int command = ofd ? (wait ? F_OFD_SETLKW : F_OFD_SETLK) : (wait ? F_SETLKW : F_SETLK);
    int rc;
    while ((rc = fcntl(fd, command, &lock)) != 0 && errno == EINTR) {
    }
    if (rc == 0) return Status();
    // Only EINVAL from the OFD command leads on to the classic lock; any other failure, and any
    // failure of the classic command, is returned at once.
    if (!(ofd && errno == EINVAL)) return Status::from_errno(!wait && errno == EACCES ? EAGAIN : errno);
  }
  return Status::from_errno(EINVAL);
}

}  // namespace

File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

// Self-assignment is skipped so the handle is not closed under itself; otherwise the old
// descriptor is closed and its close status dropped.
File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    (void)close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

File::~File() { (void)close(); }

Status File::open(std::string_view path, OpenMode mode) {
  (void)close();
  // O_CLOEXEC keeps the descriptor from passing into programs started with exec.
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
  if (native.empty()) return Status::from_errno(ENOENT);
  // Mode 0666 applies only when the file is created, and the process umask reduces it further.
  fd_ = ::open(native.c_str(), flags, 0666);
  // A directory opened for reading fails at its first read (EISDIR); one
  // opened for writing is refused by the open itself.
  if (fd_ < 0) return last_error();
  return Status();
}

Status File::read(void* data, std::size_t size, std::size_t& done) {
  done = 0;
  if (fd_ < 0) return not_open();
  auto* out = static_cast<char*>(data);
  while (done < size) {
    ssize_t n = ::read(fd_, out + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    // A zero-byte read is the end of the file, so done stays short of size.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return Status();
}

Status File::write(const void* data, std::size_t size) {
  if (fd_ < 0) return not_open();
  return Status::from_errno(internal::write_all(fd_, static_cast<const char*>(data), size, -1));
}

Status File::write_at(std::uint64_t offset, std::string_view data) {
  if (fd_ < 0) return not_open();
  return Status::from_errno(internal::write_all(fd_, data.data(), data.size(), static_cast<std::int64_t>(offset)));
}

Status File::read_some(void* data, std::size_t size, std::size_t& done) {
  done = 0;
  if (fd_ < 0) return not_open();
  for (;;) {
    ssize_t n = ::read(fd_, data, size);
    if (n >= 0) {
      done = static_cast<std::size_t>(n);
      return Status();
    }
    if (errno != EINTR) return last_error();
  }
}

Status File::read_at(std::uint64_t offset, std::size_t size, std::string& out) {
  out.assign(size, '\0');
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd_, out.data() + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      const Status failed = last_error();
      // On failure out keeps only the bytes already read, so its size tells how far the read got.
      out.resize(done);
      return failed;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  return Status();
}

Status File::info(FileInfo& out) {
  out = FileInfo{};
  if (fd_ < 0) return not_open();
  struct stat st;
  if (fstat(fd_, &st) != 0) return last_error();
  out = internal::info_of(st);
  return Status();
}

Status File::read_rest(std::string& out) {
  out.clear();
  if (fd_ < 0) return not_open();
  // Read into a buffer that is not cleared first; most files fit at once.
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    out.append(buffer, static_cast<std::size_t>(n));
    // A read shorter than the 64 KiB buffer ends the loop; a file of exactly 64 KiB takes one more
    // read, which returns 0.
    if (static_cast<std::size_t>(n) < sizeof buffer) return Status();
  }
}

Status File::lock_exclusive() {
  if (fd_ < 0) return not_open();
  return set_lock(fd_, F_WRLCK, true);
}

Status File::try_lock_exclusive() {
  if (fd_ < 0) return not_open();
  return set_lock(fd_, F_WRLCK, false);
}

void File::unlock() {
  if (fd_ >= 0) (void)set_lock(fd_, F_UNLCK, false);
}

Status File::try_lock_first_byte() {
  if (fd_ < 0) return not_open();
  return set_lock(fd_, F_WRLCK, false, 1);
}

Status File::lock_first_byte(unsigned wait_ms) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const Status locked = try_lock_first_byte();
    // Only a busy result is retried; success or any other error returns at once, and once wait_ms
    // has passed the last busy status is returned. With 10 ms between attempts, a wait of 50 ms
    // makes roughly five.
    if (!locked.busy() || std::chrono::steady_clock::now() - start > std::chrono::milliseconds(wait_ms)) return locked;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void File::unlock_first_byte() {
  if (fd_ >= 0) (void)set_lock(fd_, F_UNLCK, false, 1);
}

Status File::seek(std::uint64_t offset) {
  if (fd_ < 0) return not_open();
  if (lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return last_error();
  return Status();
}

Status File::seek_end() {
  if (fd_ < 0) return not_open();
  if (lseek(fd_, 0, SEEK_END) < 0) return last_error();
  return Status();
}

Status File::tell(std::uint64_t& position) {
  position = 0;
  if (fd_ < 0) return not_open();
  off_t pos = lseek(fd_, 0, SEEK_CUR);
  if (pos < 0) return last_error();
  position = static_cast<std::uint64_t>(pos);
  return Status();
}

Status File::size(std::uint64_t& bytes) {
  bytes = 0;
  if (fd_ < 0) return not_open();
  struct stat st;
  if (fstat(fd_, &st) != 0) return last_error();
  bytes = static_cast<std::uint64_t>(st.st_size);
  return Status();
}

Status File::truncate(std::uint64_t length) {
  if (fd_ < 0) return not_open();
  if (ftruncate(fd_, static_cast<off_t>(length)) != 0) return last_error();
  return Status();
}

Status File::close() {
  if (fd_ < 0) return Status();
  int rc = ::close(fd_);
  // The descriptor is forgotten even when close fails, so it is never closed twice.
  fd_ = -1;
  if (rc != 0) return last_error();
  return Status();
}

}  // namespace platform
