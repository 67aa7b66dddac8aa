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

struct FileInfo {
  bool exists = false;
  bool is_directory = false;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;  // the last change of the contents or the entry
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t links = 0;  // 0 once the file was deleted (seen through an open handle)
};

class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  ~File();

  // Opens `path`; on failure returns false and error() holds the errno. A
  // directory opens for reading, but every read of it fails.
  bool open(std::string_view path, OpenMode mode);
  bool is_open() const { return fd_ >= 0; }
  int error() const { return error_; }

  // Reads up to `size` bytes (fewer only at the end of the file or on an
  // error); returns the number read.
  std::size_t read(void* data, std::size_t size);
  // Writes all `size` bytes; false (and error()) when any of them failed.
  bool write(const void* data, std::size_t size);
  bool write(std::string_view text) { return write(text.data(), text.size()); }
  // Writes all of `data` at `offset` without moving the file position.
  bool write_at(std::uint64_t offset, std::string_view data);
  // One read of up to `size` bytes: the number read (0 at the end or on an
  // error).
  std::size_t read_some(void* data, std::size_t size);
  // Reads up to `size` bytes at `offset` into `out` (replacing it) without
  // moving the file position; false on an error.
  bool read_at(std::uint64_t offset, std::size_t size, std::string& out);
  // Reads the rest of the file into `out` (replacing it) with as few reads
  // as the file allows: a short read of a regular file is taken as its end.
  bool read_rest(std::string& out);
  bool seek(std::uint64_t offset);
  bool seek_end();
  std::optional<std::uint64_t> tell();
  std::optional<std::uint64_t> size();
  // The open file's size, inode and times (exists is false on an error).
  FileInfo info();
  bool truncate(std::uint64_t length);
  // Closes the file; false when the close reported an error (data may be lost).
  bool close();

  friend class StagedFile;

  // An exclusive advisory lock on the whole file (an open file description
  // lock, which conflicts with classic fcntl record locks too), waited for;
  // released by unlock() or when this handle is closed (not by the close of
  // another descriptor of the same file). False on error.
  bool lock_exclusive();
  // The same lock only if no other process holds it: false at once when one
  // does (busy is then true) or on an error.
  bool try_lock_exclusive(bool& busy);
  void unlock();

 private:
  int fd_ = -1;
  int error_ = 0;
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
// True when `error` says that the disk is full.
bool error_is_no_space(int error);
// True when `error` says that a name does not exist.
bool error_is_missing(int error);

// Deletes a file; returns 0 or the errno of the failure.
int remove_file(std::string_view path);

// Creates one directory level; failure (also "exists") is reported as false.
bool make_directory(std::string_view path);

// Renames a file, replacing the target; returns 0 or the errno.
int rename_file(std::string_view from, std::string_view to);

// Renames a file only if the target name is free, atomically where the
// system allows it (otherwise by a link and an unlink of the old name);
// returns 0, the errno EEXIST when the name is taken, or another errno.
int rename_no_replace(std::string_view from, std::string_view to);

// A new file that appears under its final name whole or not at all: its
// bytes are written into an unnamed file of the target directory (or, where
// the file system has none, a hidden temporary name beginning with
// ".veskaro-" and ending in ".tmp"), then published under a name that must be
// free. What is not published is gone when the object goes; a kill leaves at
// most a hidden temporary file, which remove_stale_temporaries clears.
class StagedFile {
 public:
  StagedFile() = default;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) noexcept;
  ~StagedFile();

  // Writes `bytes` into a new file of `directory`; false (error()) on failure.
  bool stage(std::string_view directory, std::string_view bytes);
  // Gives the staged file the name `path` (in the same directory) if that is
  // free: 0, EEXIST when taken (the file stays staged for another name), or
  // another errno. With `keep`, the published file stays open in it.
  int publish(std::string_view path, File* keep = nullptr);
  int error() const { return error_; }
  // True between a successful stage() and publish().
  bool is_staged() const { return fd_ >= 0; }

 private:
  void discard();
  bool open_named();
  int fd_ = -1;
  std::string directory_;
  std::string temp_path_;  // the hidden name, when the system had no unnamed file
  int error_ = 0;
};

// Test hook: with false, StagedFile behaves as on a system without /proc
// (an unnamed file cannot be named and moves to a hidden name); true again
// lets unnamed files be used.
void set_unnamed_files_for_tests(bool usable);

// True for a name that StagedFile uses for its hidden temporary files.
bool is_staging_name(std::string_view name);
// Removes the hidden temporary files of `directory` left by runs that are
// gone (their process id is no longer alive).
void remove_stale_temporaries(std::string_view directory);

// How many files this process may hold open at once (the soft limit); a
// very large number when there is no limit.
std::size_t open_file_limit();

// This process's id, and whether a process of that id lives on this machine.
int own_process_id();
bool process_exists(int pid);

// The working directory in `/` form, with no trailing separator.
std::string current_directory();

// Test hook for disk-full faults: after `bytes` more bytes have been written
// through File::write, every further write fails with ENOSPC. A negative value
// switches the fault off (the default).
void set_write_budget_for_tests(std::int64_t bytes);
// True while such a budget is set: writes then keep to one thread, so that
// the budget runs out at the same write every time.
bool writes_budgeted_for_tests();

}  // namespace platform
