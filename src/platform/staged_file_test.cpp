#include "platform/staged_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "platform/test_hooks.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

std::string staged_contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A staged file appears under a free name whole, never over a taken one, and
// leaves nothing behind; the same with and without unnamed files (a system
// without /proc, where the bytes move to a hidden name on the way).
TEST(StagedFile, AppearsWholeUnderAFreeNameOnly) {
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed file" : "hidden name");
    testing_support::TempDir temp("veskaro-staged-");
    const std::string dir = temp.str();
    std::optional<test_hooks::WithoutUnnamedFiles> no_proc;
    if (!unnamed) no_proc.emplace();
    {
      StagedFile staged;
      ASSERT_TRUE(staged.stage(dir, "first").ok());
      EXPECT_TRUE(staged.publish(dir + "/1.msg").ok());
    }
    {
      StagedFile staged;
      ASSERT_TRUE(staged.stage(dir, "second").ok());
      EXPECT_TRUE(staged.publish(dir + "/1.msg").name_taken());
      EXPECT_TRUE(staged.publish(dir + "/2.msg").ok());
    }
    {
      StagedFile dropped;  // never published: gone with the object
      ASSERT_TRUE(dropped.stage(dir, "third").ok());
    }
    no_proc.reset();
    EXPECT_EQ(staged_contents(dir + "/1.msg"), "first");
    EXPECT_EQ(staged_contents(dir + "/2.msg"), "second");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++entries;
    EXPECT_EQ(entries, 2u);
  }
}

}  // namespace
}  // namespace platform
