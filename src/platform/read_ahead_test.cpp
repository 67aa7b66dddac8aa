// Files read ahead come out in list order, as a read at that moment would
// have found them: missing ones as errors, changed ones again after a
// discard, and all of them even when descriptors run out.
#include "platform/read_ahead.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "support/node_fixture.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

using namespace testing_support;

class ReadAheadTest : public ::testing::Test {
 protected:
  // Files "0" .. "count-1" holding "text <n>"; `missing` of them not made.
  void make(int count, std::vector<int> missing = {}) {
    for (int n = 0; n < count; ++n) {
      paths.push_back(temp.str() + "/" + std::to_string(n));
      if (std::find(missing.begin(), missing.end(), n) == missing.end())
        write_bytes(paths.back(), "text " + std::to_string(n));
    }
  }
  TempDir temp{"veskaro-readahead-"};
  std::vector<std::string> paths;
};

TEST_F(ReadAheadTest, InListOrderAtAnyDepthWithMissingFilesAsErrors) {
  make(300, {0, 7, 299});
  for (std::size_t depth : {1, 2, 5, 128}) {
    for (std::size_t byte_limit : {std::size_t{1}, std::size_t{8} << 20}) {
      ReadAhead ahead(paths, OpenMode::read_write, depth, byte_limit);
      for (int n = 0; n < 300; ++n) {
        ReadAheadFile file = ahead.next();
        if (n == 0 || n == 7 || n == 299) {
          EXPECT_FALSE(file.status.ok()) << n;
          EXPECT_TRUE(file.status.missing()) << n;
          EXPECT_FALSE(file.file.is_open());
        } else {
          ASSERT_TRUE(file.status.ok()) << n << " at depth " << depth;
          EXPECT_EQ(file.bytes, "text " + std::to_string(n));
          EXPECT_TRUE(file.file.is_open());
        }
      }
      EXPECT_FALSE(ahead.next().status.ok());  // past the end
    }
  }
}

TEST_F(ReadAheadTest, DiscardReadsAgainWhatChangedMeanwhile) {
  make(100);
  ReadAhead ahead(paths, OpenMode::read);
  EXPECT_EQ(ahead.next().bytes, "text 0");
  EXPECT_EQ(ahead.next().bytes, "text 1");
  // Another program rewrites, removes and makes files further down the list.
  write_bytes(paths[2], "changed");
  std::filesystem::remove(paths[3]);
  write_bytes(paths[99], "changed too");
  ahead.discard();
  EXPECT_EQ(ahead.next().bytes, "changed");
  EXPECT_FALSE(ahead.next().status.ok());
  for (int n = 4; n < 99; ++n) EXPECT_EQ(ahead.next().bytes, "text " + std::to_string(n));
  EXPECT_EQ(ahead.next().bytes, "changed too");
}

TEST_F(ReadAheadTest, EveryFileEvenWhenDescriptorsRunOut) {
  make(200);
  pid_t pid = fork();
  if (pid == 0) {
    struct rlimit low{24, 24};
    if (setrlimit(RLIMIT_NOFILE, &low) != 0) _exit(2);
    // The reader is joined before the child ends.
    auto read_all = [&] {
      ReadAhead ahead(paths, OpenMode::read);
      for (int n = 0; n < 200; ++n) {
        ReadAheadFile file = ahead.next();
        if (!file.status.ok() || file.bytes != "text " + std::to_string(n)) return 1;
      }
      return 0;
    };
    _exit(read_all());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The check when a file's turn comes: each way another program can change a
// file read ahead is seen, and a file left alone is taken as read.
TEST_F(ReadAheadTest, CheckOnDiskSeesEveryChangeSinceTheRead) {
  make(7, {6});
  ReadAhead ahead(paths, OpenMode::read_write, 8);
  std::vector<ReadAheadFile> read;
  for (int n = 0; n < 7; ++n) read.push_back(ahead.next());
  for (int n = 0; n < 6; ++n) ASSERT_TRUE(read[n].settled()) << n;
  // 0 untouched; 1 deleted; 2 replaced under its name; 3 rewritten in place
  // with as many bytes; 4 appended to; 5 cut short; 6 made since.
  std::filesystem::remove(paths[1]);
  write_bytes(temp.str() + "/new", "text 2");
  std::filesystem::rename(temp.str() + "/new", paths[2]);
  {
    File file;
    ASSERT_TRUE(file.open(paths[3], OpenMode::read_write).ok());
    // A later time than the read's, also on a coarse file system clock.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(file.write_at(0, "TEXT 3").ok());
  }
  {
    File file;
    ASSERT_TRUE(file.open(paths[4], OpenMode::append).ok());
    ASSERT_TRUE(file.write(std::string_view(" more")).ok());
  }
  std::filesystem::resize_file(paths[5], 2);
  write_bytes(paths[6], "text 6");
  const OnDisk expected[] = {OnDisk::as_read, OnDisk::gone,    OnDisk::changed, OnDisk::changed,
                             OnDisk::changed, OnDisk::changed, OnDisk::changed};
  for (int n = 0; n < 7; ++n) EXPECT_EQ(check_on_disk(read[n], paths[n]), expected[n]) << n;
  // Read again now, each is as the file holds it.
  EXPECT_EQ(read_now(paths[3], OpenMode::read).bytes, "TEXT 3");
  EXPECT_TRUE(read_now(paths[4], OpenMode::read).settled());
  EXPECT_TRUE(read_now(paths[1], OpenMode::read).status.missing());
}

// With few descriptors to be had, the reader keeps to its share of them: the
// caller can still open what it needs (its log, packets, bases) at any point
// of the list, and every file comes out.
TEST_F(ReadAheadTest, ReaderLeavesTheCallerItsDescriptors) {
  make(300);
  for (rlim_t limit : {rlim_t{40}, rlim_t{64}, rlim_t{160}}) {
    SCOPED_TRACE(limit);
    pid_t pid = fork();
    if (pid == 0) {
      struct rlimit low{limit, limit};
      if (setrlimit(RLIMIT_NOFILE, &low) != 0) _exit(2);
      // The reader is joined before the child ends.
      auto read_all = [&] {
        ReadAhead ahead(paths, OpenMode::read);
        for (int n = 0; n < 300; ++n) {
          ReadAheadFile file = ahead.next();
          if (!file.status.ok() || file.bytes != "text " + std::to_string(n)) return 1;
          ahead.close_later(std::move(file.file));
          if (n % 50 == 25) {
            // The caller's own files: about a tenth of the limit at once.
            std::vector<File> own(limit / 10);
            for (File& f : own)
              if (!f.open(paths[0], OpenMode::read).ok()) return 3;
          }
        }
        return 0;
      };
      _exit(read_all());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

}  // namespace
}  // namespace platform
