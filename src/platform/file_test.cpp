#include "platform/file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/file_system.h"
#include "platform/test_hooks.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

// A lock another open file holds is reported as busy() at once (never
// waited for by the try forms, only polled up to its bound by
// lock_first_byte), and is free again once its holder closes.
TEST(File, ALockHeldElsewhereIsBusyUntilItsHolderCloses) {
  testing_support::TempDir temp("veskaro-file-");
  const std::string path = temp.str() + "/locked";
  File holder, other;
  ASSERT_TRUE(holder.open(path, OpenMode::read_write_create).ok());
  ASSERT_TRUE(other.open(path, OpenMode::read_write).ok());
  ASSERT_TRUE(holder.try_lock_exclusive().ok());
  EXPECT_TRUE(other.try_lock_exclusive().busy());
  EXPECT_TRUE(other.try_lock_first_byte().busy());
  EXPECT_TRUE(other.lock_first_byte(20).busy());
  ASSERT_TRUE(holder.close().ok());
  EXPECT_TRUE(other.try_lock_first_byte().ok());
  other.unlock_first_byte();
  EXPECT_TRUE(other.try_lock_exclusive().ok());
}

// A handle that is not open fails every call but close, and says so.
TEST(File, NotOpenFailsEveryCallButClose) {
  File file;
  std::size_t done = 7;
  std::uint64_t value = 7;
  std::string bytes = "x";
  FileInfo info;
  EXPECT_FALSE(file.read(bytes.data(), 1, done).ok());
  EXPECT_EQ(done, 0u);
  EXPECT_FALSE(file.write("abc").ok());
  EXPECT_FALSE(file.size(value).ok());
  EXPECT_EQ(value, 0u);
  EXPECT_FALSE(file.info(info).ok());
  EXPECT_FALSE(info.exists);
  EXPECT_FALSE(file.read_rest(bytes).ok());
  EXPECT_FALSE(file.try_lock_exclusive().busy());
  EXPECT_TRUE(file.close().ok());
  EXPECT_TRUE(file.open("", OpenMode::read).missing());
}

// The disk-full fault: a write that meets the end of the budget writes what
// fits and fails with no_space(); an inner budget gives way to the outer one
// when it goes, and the last one to none.
TEST(File, AWriteBudgetFailsWritesPastItAndRestoresTheOneBefore) {
  testing_support::TempDir temp("veskaro-file-");
  const std::string path = temp.str() + "/budget";
  File file;
  ASSERT_TRUE(file.open(path, OpenMode::create_truncate).ok());
  {
    test_hooks::WriteBudget outer(10);
    {
      test_hooks::WriteBudget inner(3);
      EXPECT_TRUE(file.write("abcd").no_space());
    }
    EXPECT_TRUE(file.write("0123456789").ok());
    EXPECT_TRUE(file.write("!").no_space());
  }
  EXPECT_TRUE(file.write("end").ok());
  ASSERT_TRUE(file.close().ok());
  std::string bytes;
  ASSERT_TRUE(read_file(path, bytes).ok());
  EXPECT_EQ(bytes, "abc0123456789end");
}

}  // namespace
}  // namespace platform
