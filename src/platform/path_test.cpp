/*
 * Table-driven checks of split_path for both separator styles, a drive prefix, no separator, no
 * dot, a trailing separator and empty text, followed by direct checks of directory_part,
 * file_name_part, join_path and native_path.
 */
#include "platform/path.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Path, SplitsBothSeparatorStylesAndDrives) {
  struct Case {
    const char* path;
    const char* drive;
    const char* dir;
    const char* name;
    const char* ext;
  };
  // In "C:\\FIDO\\NETMAIL\\1.MSG" the drive takes the first two characters, the directory runs
  // through the last backslash, and ".MSG" becomes the extension.
  const Case cases[] = {
      {"C:\\FIDO\\NETMAIL\\1.MSG", "C:", "\\FIDO\\NETMAIL\\", "1", ".MSG"},
      {"netmail/12.msg", "", "netmail/", "12", ".msg"},
      {"a\\b/c.tar.gz", "", "a\\b/", "c.tar", ".gz"},
      {"readme", "", "", "readme", ""},
      {"d:file.txt", "d:", "", "file", ".txt"},
      {"dir/", "", "dir/", "", ""},
      {"", "", "", "", ""},
  };
  for (const Case& c : cases) {
    // Each failure is tagged with its case's path, because the loop checks every field of every
    // case.
    SCOPED_TRACE(c.path);
    PathParts p = split_path(c.path);
    EXPECT_EQ(p.drive, c.drive);
    EXPECT_EQ(p.directory, c.dir);
    EXPECT_EQ(p.name, c.name);
    EXPECT_EQ(p.extension, c.ext);
  }
  EXPECT_EQ(directory_part("C:\\FIDO\\*.MSG"), "C:\\FIDO\\");
  EXPECT_EQ(directory_part("*.msg"), "");
  // Wildcards are ordinary characters here, so "*.MSG" comes back whole.
  EXPECT_EQ(file_name_part("C:\\FIDO\\*.MSG"), "*.MSG");
}

TEST(Path, JoinAndNativeForm) {
  EXPECT_EQ(join_path("outbound", "01c2000c"), "outbound/01c2000c");
  EXPECT_EQ(join_path("outbound/", "x"), "outbound/x");
  EXPECT_EQ(join_path("out\\", "x"), "out\\x");
  EXPECT_EQ(join_path("", "x"), "/x");
  EXPECT_EQ(native_path("C:\\a\\b/c"), "C:/a/b/c");
}

}  // namespace
}  // namespace platform
