/*
 * Answers questions about paths and performs whole-file reads and entry changes, returning Status
 * values built from errno. Paths pass through native_path first; stat results are mapped by the
 * shared internal info_of, and read_file sizes its buffer from File::info and fills it with
 * File::read_some.
 */
#include "platform/file_system.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/file_internal.h"
#include "platform/path.h"

namespace platform {

FileInfo file_info(std::string_view path) {
  struct stat st;
  std::string native = native_path(path);
  if (native.empty() || stat(native.c_str(), &st) != 0) return FileInfo{};
  return internal::info_of(st);
}

bool is_directory(std::string_view path) { return file_info(path).is_directory; }

Status read_file(std::string_view path, std::string& out) {
  out.clear();
  File file;
  // A failed open's Status, such as a missing file, is returned as it is.
  if (Status opened = file.open(path, OpenMode::read); !opened.ok()) return opened;
  // Sized by the file's length, a whole file comes in one read and the
  // short read that shows its end.
  FileInfo info;
  (void)file.info(info);  // without it, the buffer grows as the reads need
  // One byte past the size lets the end show as a short read; a 10-byte file fills an 11-byte
  // buffer with 10 bytes and stops.
  const std::size_t want = info.exists ? static_cast<std::size_t>(info.size) + 1 : 65536;
  out.resize(want);
  std::size_t got = 0;
  Status status;
  for (;;) {
    std::size_t n = 0;
    status = file.read_some(out.data() + got, out.size() - got, n);
    got += n;
    if (!status.ok()) break;
    if (got < out.size()) {
      // With a known size any short read ends the loop; without one only a zero read does.
      if (n == 0 || info.exists) break;
      continue;
    }
    // A full buffer may mean the file grew, so it doubles and reading continues.
    out.resize(out.size() * 2);
  }
  out.resize(got);
  // The last read's Status is returned, with `out` trimmed to whatever was read before it.
  return status;
}

Status create_exclusive_empty(std::string_view path) {
  File file;
  if (Status made = file.open(path, OpenMode::create_exclusive); !made.ok()) return made;
  // The close's Status is returned, so an error reported on close fails the creation too.
  return file.close();
}

Status remove_file(std::string_view path) {
  std::string native = native_path(path);
  if (::unlink(native.c_str()) != 0) return Status::from_errno(errno);
  return Status();
}

Status make_directory(std::string_view path) {
  std::string native = native_path(path);
  if (::mkdir(native.c_str(), 0777) != 0) return Status::from_errno(errno);
  return Status();
}

Status rename_file(std::string_view from, std::string_view to) {
  if (::rename(native_path(from).c_str(), native_path(to).c_str()) != 0) return Status::from_errno(errno);
  return Status();
}

Status rename_no_replace(std::string_view from, std::string_view to) {
  std::string native_from = native_path(from);
  std::string native_to = native_path(to);
#ifdef SYS_renameat2
  // RENAME_NOREPLACE makes the kernel refuse an existing target in one step.
  if (syscall(SYS_renameat2, AT_FDCWD, native_from.c_str(), AT_FDCWD, native_to.c_str(), 1 /* RENAME_NOREPLACE */) == 0)
    return Status();
  // EINVAL or ENOSYS mean the call is unsupported here, so the link fallback follows.
  if (errno != EINVAL && errno != ENOSYS) return Status::from_errno(errno);
#endif
  // link refuses an existing target too, so the old name is unlinked only after the new one
  // exists.
  if (::link(native_from.c_str(), native_to.c_str()) != 0) return Status::from_errno(errno);
  (void)::unlink(native_from.c_str());
  return Status();
}

}  // namespace platform
