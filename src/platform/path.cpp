/*
 * Splits path text into drive, directory, name and extension by searching right to left for the
 * last separator and then the last dot. directory_part and file_name_part each rebuild one half of
 * that split. native_path and join_path only rewrite or append characters and never look at the
 * file system.
 */
#include "platform/path.h"

#include <cctype>

namespace platform {

bool is_separator(char c) { return c == '\\' || c == '/'; }

static std::size_t drive_length(std::string_view path) {
  // A letter followed by a colon counts as a drive, so "d:file.txt" gives 2; the cast keeps
  // isalpha defined for bytes above 127.
  if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])))
    return 2;
  return 0;
}

PathParts split_path(std::string_view path) {
  PathParts parts;
  std::size_t drive = drive_length(path);
  parts.drive = std::string(path.substr(0, drive));
  std::string_view rest = path.substr(drive);
  // Both separator kinds are searched together, so "a\\b/c.tar.gz" splits after the '/', which
  // gives directory "a\\b/".
  std::size_t last_sep = rest.find_last_of("\\/");
  std::string_view file = rest;
  if (last_sep != std::string_view::npos) {
    parts.directory = std::string(rest.substr(0, last_sep + 1));
    file = rest.substr(last_sep + 1);
  }
  // Only the last dot splits, so "c.tar.gz" gives name "c.tar" and extension ".gz"; a file name
  // ".profile" gives an empty name and ".profile" as the extension.
  std::size_t dot = file.rfind('.');
  if (dot == std::string_view::npos) {
    parts.name = std::string(file);
  } else {
    parts.name = std::string(file.substr(0, dot));
    parts.extension = std::string(file.substr(dot));
  }
  return parts;
}

std::string directory_part(std::string_view path) {
  PathParts parts = split_path(path);
  return parts.drive + parts.directory;
}

std::string file_name_part(std::string_view path) {
  PathParts parts = split_path(path);
  return parts.name + parts.extension;
}

std::string native_path(std::string_view path) {
  std::string out(path);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

std::string join_path(std::string_view dir, std::string_view name) {
  std::string out(dir);
  // An empty dir also gets the '/', which makes join_path("", "x") return "/x"; a trailing '\\' is
  // kept as it is, not rewritten.
  if (out.empty() || !is_separator(out.back())) out.push_back('/');
  out.append(name);
  return out;
}

}  // namespace platform
