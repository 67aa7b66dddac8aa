/*
 * Tests the wildcard matcher, the numeric listing order, and listings of a temporary directory
 * holding files and a subdirectory whose name matches the mask.
 */
#include "platform/dir_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace platform {
namespace {

TEST(DirList, WildcardMatching) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  // The cases cover case sensitivity, a leading dot taken by `*`, `?` taking exactly one
  // character, and empty patterns and names.
  const Case cases[] = {
      {"*.msg", "1.msg", true},     {"*.msg", "1.MSG", false},   {"*.msg", ".msg", true},
      {"*.*", "README", true},      {"?.msg", "12.msg", false},  {"??.msg", "12.msg", true},
      {"a*b*c", "aXbYbZc", true},   {"a*b*c", "aXbYbZ", false},  {"*", "", true},
      {"", "x", false},             {"0000*.?ut", "00000001.hut", true},
  };
  for (const Case& c : cases) EXPECT_EQ(wildcard_match(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
  // A mask of 300 stars against a 5000-character name drives the backtracking loop at length; the
  // trailing "x" makes it match.
  std::string many_stars(300, '*');
  EXPECT_TRUE(wildcard_match(many_stars + "x", std::string(5000, 'a') + "x"));
}

TEST(DirList, OrderComparesDigitRunsAsNumbers) {
  std::vector<std::string> names = {"10.msg", "2.msg", "1.msg", "b.msg", "a10", "a9", "002.msg", "A.msg"};
  std::sort(names.begin(), names.end(), listing_order_less);
  // "002.msg" lands between "1.msg" and "2.msg" because equal numbers fall back to byte order, and
  // uppercase sorts before lowercase.
  EXPECT_EQ(names, (std::vector<std::string>{"1.msg", "002.msg", "2.msg", "10.msg", "A.msg", "a9", "a10", "b.msg"}));
}

TEST(DirList, ListsMatchesSortedAndFindsDirectories) {
  testing_support::TempDir temp("veskaro-dirlist-");
  const std::filesystem::path& root = temp.path();
  std::filesystem::create_directories(root / "sub.msg");
  for (const char* n : {"10.msg", "9.msg", "x.txt"}) std::ofstream(root / n) << "x";
  std::vector<DirEntry> found = list_matching(root.string() + "/*.msg");
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].name, "9.msg");
  EXPECT_EQ(found[1].name, "10.msg");
  // The subdirectory sub.msg matches *.msg too and must come back with is_directory set.
  EXPECT_EQ(found[2].name, "sub.msg");
  EXPECT_TRUE(found[2].is_directory);
  // A mask using a backslash as separator is expected to find the same directory.
  EXPECT_TRUE(path_matches_any(root.string() + "\\*.txt"));
  EXPECT_TRUE(path_matches_any(root.string() + "/sub.msg"));
  EXPECT_TRUE(path_matches_any(root.string()));
  EXPECT_FALSE(path_matches_any(root.string() + "/*.pkt"));
  // A missing directory gives false and an empty list, not an error.
  EXPECT_FALSE(path_matches_any(root.string() + "/none/*.msg"));
  EXPECT_FALSE(path_matches_any(""));
  EXPECT_TRUE(list_matching(root.string() + "/none/*").empty());
}

}  // namespace
}  // namespace platform
