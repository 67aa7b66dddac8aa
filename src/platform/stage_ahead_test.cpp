// Files staged ahead come out in the order they were queued, each named only
// by its caller; a failed staging carries its error, and what is cancelled
// leaves nothing behind.
#include "platform/stage_ahead.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "support/node_fixture.h"
#include "support/temp_dir.h"
#include "support/unit_support.h"
#include "platform/test_hooks.h"

namespace platform {
namespace {

using namespace testing_support;

std::size_t files_in(const std::string& directory) {
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    (void)entry;
    ++n;
  }
  return n;
}

TEST(StageAhead, InOrderWithErrorsAndNothingLeftByCancel) {
  TempDir temp{"veskaro-stageahead-"};
  const std::string dir = temp.str();
  const std::string missing = dir + "/missing";
  for (bool budgeted : {false, true}) {
    SCOPED_TRACE(budgeted ? "staged by take (write budget set)" : "staged on the second thread");
    std::optional<test_hooks::WriteBudget> budget;
    if (budgeted) budget.emplace(1 << 20);
    StageAhead stager;
    for (int n = 0; n < 50; ++n) stager.submit(n == 20 ? missing : dir, "bytes " + std::to_string(n));
    stager.flush();
    for (int n = 0; n < 50; ++n) {
      StagedFile staged;
      const Status taken = stager.take(staged);
      if (n == 20) {
        EXPECT_FALSE(staged.is_staged());
        EXPECT_TRUE(taken.missing());
        continue;
      }
      ASSERT_TRUE(taken.ok()) << n;
      ASSERT_TRUE(staged.is_staged()) << n;
      ASSERT_TRUE(staged.publish(dir + "/" + std::to_string(n)).ok());
      EXPECT_EQ(read_bytes(dir + "/" + std::to_string(n)), "bytes " + std::to_string(n));
    }
    EXPECT_EQ(files_in(dir), 49u);

    // Queued and never taken: no file appears, now or when the stager goes.
    for (int n = 0; n < 30; ++n) stager.submit(dir, "never named");
    stager.flush();
    StagedFile dropped;
    (void)stager.take(dropped);
    stager.cancel();
    stager.submit(dir, "after the cancel");
    StagedFile last;
    ASSERT_TRUE(stager.take(last).ok());
    EXPECT_TRUE(last.publish(dir + "/last").ok());
    EXPECT_EQ(read_bytes(dir + "/last"), "after the cancel");
    std::filesystem::remove(dir + "/last");
    for (int n = 0; n < 50; ++n) std::filesystem::remove(dir + "/" + std::to_string(n));
  }
  EXPECT_EQ(files_in(dir), 0u);
}

// A cancel that finds queued jobs the stager was never woken for (no flush,
// no take) returns at once instead of waiting for a stager that sleeps; the
// unpacker's writer cancels so when it is left early (out of memory between
// its submit and its flush).
TEST(StageAhead, CancelWithoutFlushDoesNotHang) {
  TempDir temp{"veskaro-stageahead-"};
  for (int round = 0; round < 20; ++round) {
    StageAhead stager;
    stager.submit(temp.str(), "queued, never flushed");
    stager.cancel();
    stager.submit(temp.str(), "then one more");
    stager.cancel();
  }
  EXPECT_EQ(files_in(temp.str()), 0u);
}

// Cancels at random points (before any flush, while the stager works, after
// some takes, twice in a row), each followed by a file that must come out
// whole and in its place: nothing hangs, nothing cancelled is ever named.
TEST(StageAhead, CancelAtRandomPointsStress) {
  TempDir temp{"veskaro-stageahead-"};
  const std::string dir = temp.str();
  std::mt19937 random(18);
  int named = 0;
  StageAhead stager;
  for (int round = 0; round < 400; ++round) {
    const int queued = static_cast<int>(random() % 12);
    for (int n = 0; n < queued; ++n) stager.submit(dir, "cancelled " + std::to_string(n));
    if (random() % 2 == 0) stager.flush();
    if (random() % 3 == 0) std::this_thread::yield();
    const int taken = queued == 0 ? 0 : static_cast<int>(random() % static_cast<unsigned>(queued + 1));
    for (int n = 0; n < taken; ++n) {
      StagedFile staged;
      ASSERT_TRUE(stager.take(staged).ok());
      ASSERT_TRUE(staged.is_staged());
    }
    stager.cancel();
    if (random() % 4 == 0) stager.cancel();
    stager.submit(dir, "kept " + std::to_string(round));
    if (random() % 2 == 0) stager.flush();
    StagedFile kept;
    ASSERT_TRUE(stager.take(kept).ok());
    ASSERT_TRUE(kept.is_staged()) << round;
    ASSERT_TRUE(kept.publish(dir + "/" + std::to_string(round)).ok());
    ++named;
  }
  EXPECT_EQ(files_in(dir), static_cast<std::size_t>(named));
  for (int round = 0; round < 400; ++round)
    ASSERT_EQ(read_bytes(dir + "/" + std::to_string(round)), "kept " + std::to_string(round));
}

}  // namespace
}  // namespace platform
