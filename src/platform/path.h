// Path texts: splitting into drive, directory, name and extension, joining a
// directory and a name, and the mapping of `\` separators to the `/` form that
// the file system sees. Pure text functions; nothing here touches a file.
#pragma once

#include <string>
#include <string_view>

namespace platform {

struct PathParts {
  std::string drive;      // "C:" when the text starts with a letter and a colon, else empty
  std::string directory;  // up to and including the last `\` or `/`, after the drive
  std::string name;       // the file name without its extension
  std::string extension;  // from the last '.' of the file name on, the '.' included
};

bool is_separator(char c);

// Splits a path; `\` and `/` both count as separators.
PathParts split_path(std::string_view path);

// The drive and directory part (everything up to and including the last
// separator, the drive prefix kept); empty when the text has no separator.
std::string directory_part(std::string_view path);

// The file name and extension (everything after the last separator and after
// a drive prefix).
std::string file_name_part(std::string_view path);

// Each `\` becomes `/`.
std::string native_path(std::string_view path);

// `dir` + "/" + `name`, without the "/" when `dir` already ends in `\` or `/`.
// An empty directory gives "/name".
std::string join_path(std::string_view dir, std::string_view name);

}  // namespace platform
