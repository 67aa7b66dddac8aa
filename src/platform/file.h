// An owning handle on an open file: byte-for-byte reads and writes, its size
// and times, and the advisory locks other mail programs honour. Every path is
// mapped to its `/` form before it reaches the file system. Nothing here logs
// or exits; every call that can fail returns a Status (see status.h), and
// values come back through out-parameters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace platform {

enum class OpenMode {
  read,              // existing file, read only
  read_write,        // existing file, read and write, not truncated
  create_truncate,   // write only; created when missing, emptied when present
  append,            // write only, appending; created when missing
  create_exclusive,  // read and write; fails (name_taken) when the name is taken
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
  // Closes the file; a failure of that close goes unreported (call close()
  // where it matters).
  ~File();

  // Opens `path` (closing what was open). A directory opens for reading,
  // but every read of it fails.
  Status open(std::string_view path, OpenMode mode);
  bool is_open() const { return fd_ >= 0; }

  // Reads up to `size` bytes; `done` is the number read, fewer only at the
  // end of the file or on a failure (which the Status then gives).
  Status read(void* data, std::size_t size, std::size_t& done);
  // Writes all `size` bytes; fails when any of them could not be written.
  Status write(const void* data, std::size_t size);
  Status write(std::string_view text) { return write(text.data(), text.size()); }
  // Writes all of `data` at `offset` without moving the file position.
  Status write_at(std::uint64_t offset, std::string_view data);
  // One read of up to `size` bytes: `done` is the number read (0 at the end
  // or on a failure).
  Status read_some(void* data, std::size_t size, std::size_t& done);
  // Reads up to `size` bytes at `offset` into `out` (replacing it; fewer at
  // the end of the file) without moving the file position.
  Status read_at(std::uint64_t offset, std::size_t size, std::string& out);
  // Reads the rest of the file into `out` (replacing it) with as few reads
  // as the file allows: a short read of a regular file is taken as its end.
  Status read_rest(std::string& out);
  Status seek(std::uint64_t offset);
  Status seek_end();
  Status tell(std::uint64_t& position);
  Status size(std::uint64_t& bytes);
  // The open file's size, inode and times (`out.exists` is true on success).
  Status info(FileInfo& out);
  Status truncate(std::uint64_t length);
  // Closes the file; a failure here means written data may be lost. Closing
  // a handle that is not open succeeds.
  Status close();

  friend class StagedFile;

  // An exclusive advisory lock on the whole file (an open file description
  // lock, which conflicts with classic fcntl record locks too), waited for;
  // released by unlock() or when this handle is closed (not by the close of
  // another descriptor of the same file).
  Status lock_exclusive();
  // The same lock only if no other process holds it: busy() at once when
  // one does.
  Status try_lock_exclusive();
  // Releasing cannot fail in a way the caller could act on: the lock goes
  // with the handle at the latest.
  void unlock();
  // An exclusive lock on byte 0 only, the lock message-base programs take on
  // a base's header or data file while they change it: busy() at once when
  // another process holds it.
  Status try_lock_first_byte();
  // The same lock, waiting up to `wait_ms` for another process to let go of
  // it (polled); busy() when it stays taken.
  Status lock_first_byte(unsigned wait_ms);
  void unlock_first_byte();

 private:
  int fd_ = -1;
};

}  // namespace platform
