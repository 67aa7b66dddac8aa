// Entries by name: what is at a name, reading a whole file, and creating,
// deleting and renaming entries. Every path is mapped to its `/` form before
// it reaches the file system. Nothing here logs or exits; every call that
// can fail returns a Status (see status.h).
#pragma once

#include <string>
#include <string_view>

#include "platform/file.h"
#include "platform/status.h"

namespace platform {

// What is at `path` now (one stat, following links). A question rather than
// an operation: a name that cannot be looked at, for whatever reason, reads
// as `exists` false, which is what every caller wants of it.
FileInfo file_info(std::string_view path);
// True when `path` names a directory (the same question).
bool is_directory(std::string_view path);

// Reads the whole file into `out` (what was read so far on a failure).
Status read_file(std::string_view path, std::string& out);

// Creates an empty file only if the name is free, atomically: name_taken()
// when it is not.
Status create_exclusive_empty(std::string_view path);

// Deletes a file.
Status remove_file(std::string_view path);

// Creates one directory level; name_taken() when the name exists already.
Status make_directory(std::string_view path);

// Renames a file, replacing the target.
Status rename_file(std::string_view from, std::string_view to);

// Renames a file only if the target name is free, atomically where the
// system allows it (otherwise by a link and an unlink of the old name):
// name_taken() when it is not free.
Status rename_no_replace(std::string_view from, std::string_view to);

}  // namespace platform
