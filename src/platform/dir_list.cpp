/*
 * Matches names against `*` and `?` masks, orders names with digit runs compared as numbers, and
 * lists or probes a directory through opendir and readdir. list_matching splits the mask into a
 * directory, "." when it has none, and a last component, tests each entry with wildcard_match and
 * sorts the result with listing_order_less; path_matches_any does the same search but stops at the
 * first match.
 */
#include "platform/dir_list.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/path.h"

namespace platform {

bool wildcard_match(std::string_view pattern, std::string_view name) {
  // "*.*" matches everything, even names without a dot, which the general matcher would reject.
  if (pattern == "*.*") return true;
  // Iterative matcher with one backtrack point for the last `*`: linear in
  // practice and never recursive, so hostile masks cannot blow the stack.
  std::size_t p = 0, n = 0, star = std::string_view::npos, star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_n = n;
    } else if (star != std::string_view::npos) {
      // Backtracking: the last `*` absorbs one more name character and matching resumes after it;
      // for "a*b*c" against "aXbYbZ" the second star grows until the name ends, leaving "c"
      // unmatched.
      p = star + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

static bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool listing_order_less(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (is_digit(a[i]) && is_digit(b[j])) {
      std::size_t ie = i, je = j;
      while (ie < a.size() && is_digit(a[ie])) ++ie;
      while (je < b.size() && is_digit(b[je])) ++je;
      std::size_t iz = i, jz = j;
      while (iz + 1 < ie && a[iz] == '0') ++iz;
      while (jz + 1 < je && b[jz] == '0') ++jz;
      std::string_view da = a.substr(iz, ie - iz), db = b.substr(jz, je - jz);
      // With zeros gone a longer run is a larger number; runs of equal length compare digit by
      // digit, so "9" sorts before "10".
      if (da.size() != db.size()) return da.size() < db.size();
      if (da != db) return da < db;
      i = ie;
      j = je;
    } else {
      unsigned char ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
      if (ca != cb) return ca < cb;
      ++i;
      ++j;
    }
  }
  // A shorter remainder sorts first, so a name that is a prefix of another comes before it.
  if ((a.size() - i) != (b.size() - j)) return (a.size() - i) < (b.size() - j);
  return a < b;  // equal as numbers ("01" and "1"): byte order keeps it total
}

static std::string listing_directory(std::string_view mask) {
  std::string dir = native_path(directory_part(mask));
  return dir.empty() ? std::string(".") : dir;
}

std::vector<DirEntry> list_matching(std::string_view mask) {
  std::vector<DirEntry> entries;
  std::string dir = listing_directory(mask);
  std::string pattern = file_name_part(mask);
  DIR* handle = opendir(dir.c_str());
  if (handle == nullptr) return entries;
  while (dirent* entry = readdir(handle)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!wildcard_match(pattern, name)) continue;
    DirEntry found{std::string(name), false};
    // The entry's type comes with the listing; only a file system that does
    // not tell (or a link) costs a stat.
#ifdef DT_DIR
    if (entry->d_type == DT_DIR) found.is_directory = true;
    // A link is stat'ed rather than trusted, so one pointing at a directory is reported as a
    // directory; an entry whose stat fails stays listed as a file.
    if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) {
      entries.push_back(std::move(found));
      continue;
    }
#endif
    std::string full = dir;
    if (full.back() != '/') full.push_back('/');
    full += found.name;
    struct stat st;
    if (stat(full.c_str(), &st) == 0) found.is_directory = S_ISDIR(st.st_mode);
    entries.push_back(std::move(found));
  }
  closedir(handle);
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& x, const DirEntry& y) { return listing_order_less(x.name, y.name); });
  return entries;
}

bool path_matches_any(std::string_view mask) {
  std::string pattern = file_name_part(mask);
  // Without wildcards the whole mask is stat'ed, so an existing directory named by the mask
  // matches without its entries being read.
  if (pattern.find_first_of("*?") == std::string::npos) {
    if (mask.empty()) return false;
    struct stat st;
    return stat(native_path(mask).c_str(), &st) == 0;
  }
  std::string dir = listing_directory(mask);
  DIR* handle = opendir(dir.c_str());
  if (handle == nullptr) return false;
  bool found = false;
  while (dirent* entry = readdir(handle)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (wildcard_match(pattern, name)) {
      found = true;
      break;
    }
  }
  closedir(handle);
  return found;
}

}  // namespace platform
