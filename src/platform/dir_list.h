// Wildcard directory listings. A mask is a path whose last component may hold
// `*` (any run of characters, also none) and `?` (one character); case counts,
// and `*.*` matches every name. Listings never yield "." and "..", and come
// sorted: digit runs compare as numbers, the rest byte by byte ("2.msg" before
// "10.msg"), so runs over the same directory are repeatable.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct DirEntry {
  std::string name;  // the bare entry name, without the directory of the mask
  bool is_directory = false;
};

// True when `name` matches the wildcard `pattern` (one path component).
bool wildcard_match(std::string_view pattern, std::string_view name);

// True when `a` sorts before `b` in listing order.
bool listing_order_less(std::string_view a, std::string_view b);

// Every entry of the mask's directory (the current directory when the mask has
// none) whose name matches the mask's last component, in listing order. An
// unreadable or missing directory gives an empty list.
std::vector<DirEntry> list_matching(std::string_view mask);

// True when the path, which may hold wildcards in its last component, matches
// at least one directory entry; a directory counts as well as a file.
bool path_matches_any(std::string_view mask);

}  // namespace platform
