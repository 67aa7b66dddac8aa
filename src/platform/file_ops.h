// Files and directories: an owning handle for byte-for-byte file access and
// the free functions for deleting, creating and inspecting entries. Every path
// is mapped to its `/` form before it reaches the file system. Nothing here
// logs or exits; failures come back as results carrying the saved errno.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

enum class OpenMode {
  read,              // existing file, read only
  read_write,        // existing file, read and write, not truncated
  create_truncate,   // write only; created when missing, emptied when present
  append,            // write only, appending; created when missing
  create_exclusive,  // read and write; fails with EEXIST when the name is taken
  read_write_create, // read and write; created when missing, not truncated
};

class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  ~File();

  // Opens `path`; on failure returns false and error() holds the errno.
  bool open(std::string_view path, OpenMode mode);
  bool is_open() const { return fd_ >= 0; }
  int error() const { return error_; }

  // Reads up to `size` bytes (fewer only at the end of the file or on an
  // error); returns the number read.
  std::size_t read(void* data, std::size_t size);
  // Writes all `size` bytes; false (and error()) when any of them failed.
  bool write(const void* data, std::size_t size);
  bool write(std::string_view text) { return write(text.data(), text.size()); }
  bool seek(std::uint64_t offset);
  bool seek_end();
  std::optional<std::uint64_t> tell();
  std::optional<std::uint64_t> size();
  bool truncate(std::uint64_t length);
  // Closes the file; false when the close reported an error (data may be lost).
  bool close();

 private:
  int fd_ = -1;
  int error_ = 0;
};

struct FileInfo {
  bool exists = false;
  bool is_directory = false;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

FileInfo file_info(std::string_view path);
bool is_directory(std::string_view path);

// Reads the whole file into `out`; false when it cannot be opened or read.
bool read_file(std::string_view path, std::string& out);

// Creates an empty file only if the name is free, atomically; false when the
// name is taken (errno EEXIST in `error`) or the file cannot be created.
bool create_exclusive_empty(std::string_view path, int* error = nullptr);

// True when `error` says that a name was already taken.
bool error_is_name_taken(int error);
// True when `error` says that a name does not exist.
bool error_is_missing(int error);

// Deletes a file; returns 0 or the errno of the failure.
int remove_file(std::string_view path);

// Creates one directory level; failure (also "exists") is reported as false.
bool make_directory(std::string_view path);

// Renames a file, replacing the target; returns 0 or the errno.
int rename_file(std::string_view from, std::string_view to);

// The working directory in `/` form, with no trailing separator.
std::string current_directory();

// Test hook for disk-full faults: after `bytes` more bytes have been written
// through File::write, every further write fails with ENOSPC. A negative value
// switches the fault off (the default).
void set_write_budget_for_tests(std::int64_t bytes);

}  // namespace platform
