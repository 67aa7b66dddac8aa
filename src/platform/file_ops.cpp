#include "platform/file_ops.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "platform/path.h"

namespace platform {

namespace {
std::int64_t write_budget = -1;
}

void set_write_budget_for_tests(std::int64_t bytes) { write_budget = bytes; }

File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)), error_(other.error_) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    error_ = other.error_;
  }
  return *this;
}

File::~File() { close(); }

bool File::open(std::string_view path, OpenMode mode) {
  close();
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
  if (native.empty()) {
    error_ = ENOENT;
    return false;
  }
  fd_ = ::open(native.c_str(), flags, 0666);
  if (fd_ < 0) {
    error_ = errno;
    return false;
  }
  if (mode == OpenMode::read || mode == OpenMode::read_write) {
    struct stat st;
    if (fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd_);
      fd_ = -1;
      error_ = EISDIR;
      return false;
    }
  }
  error_ = 0;
  return true;
}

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

bool File::write(const void* data, std::size_t size) {
  if (fd_ < 0) {
    error_ = EBADF;
    return false;
  }
  const auto* in = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    std::size_t chunk = size - done;
    if (write_budget >= 0) {
      if (write_budget == 0) {
        error_ = ENOSPC;
        return false;
      }
      if (static_cast<std::int64_t>(chunk) > write_budget) chunk = static_cast<std::size_t>(write_budget);
    }
    ssize_t n = ::write(fd_, in + done, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return false;
    }
    if (write_budget >= 0) write_budget -= n;
    done += static_cast<std::size_t>(n);
  }
  return true;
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

FileInfo file_info(std::string_view path) {
  FileInfo info;
  struct stat st;
  std::string native = native_path(path);
  if (native.empty() || stat(native.c_str(), &st) != 0) return info;
  info.exists = true;
  info.is_directory = S_ISDIR(st.st_mode);
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  info.device = static_cast<std::uint64_t>(st.st_dev);
  info.inode = static_cast<std::uint64_t>(st.st_ino);
  return info;
}

bool is_directory(std::string_view path) { return file_info(path).is_directory; }

bool read_file(std::string_view path, std::string& out) {
  out.clear();
  File file;
  if (!file.open(path, OpenMode::read)) return false;
  char buffer[65536];
  for (;;) {
    std::size_t n = file.read(buffer, sizeof buffer);
    out.append(buffer, n);
    if (n < sizeof buffer) break;
  }
  return file.error() == 0;
}

bool create_exclusive_empty(std::string_view path, int* error) {
  File file;
  bool ok = file.open(path, OpenMode::create_exclusive) && file.close();
  if (error != nullptr) *error = ok ? 0 : file.error();
  return ok;
}

bool error_is_name_taken(int error) { return error == EEXIST; }

bool error_is_missing(int error) { return error == ENOENT; }

int remove_file(std::string_view path) {
  std::string native = native_path(path);
  if (::unlink(native.c_str()) != 0) return errno;
  return 0;
}

bool make_directory(std::string_view path) {
  std::string native = native_path(path);
  return ::mkdir(native.c_str(), 0777) == 0;
}

int rename_file(std::string_view from, std::string_view to) {
  if (::rename(native_path(from).c_str(), native_path(to).c_str()) != 0) return errno;
  return 0;
}

std::string current_directory() {
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof buffer) == nullptr) return ".";
  std::string dir = buffer;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

}  // namespace platform
