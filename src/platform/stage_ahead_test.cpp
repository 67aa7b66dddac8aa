// Files staged ahead come out in the order they were queued, each named only
// by its caller; a failed staging carries its error, and what is cancelled
// leaves nothing behind.
#include "platform/stage_ahead.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>

#include "support/node_fixture.h"
#include "support/temp_dir.h"
#include "support/unit_support.h"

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
    std::optional<WriteBudget> budget;
    if (budgeted) budget.emplace(1 << 20);
    StageAhead stager;
    for (int n = 0; n < 50; ++n) stager.submit(n == 20 ? missing : dir, "bytes " + std::to_string(n));
    stager.flush();
    for (int n = 0; n < 50; ++n) {
      StagedFile staged = stager.take();
      if (n == 20) {
        EXPECT_FALSE(staged.is_staged());
        EXPECT_EQ(staged.error(), ENOENT);
        continue;
      }
      ASSERT_TRUE(staged.is_staged()) << n;
      ASSERT_EQ(staged.publish(dir + "/" + std::to_string(n)), 0);
      EXPECT_EQ(read_bytes(dir + "/" + std::to_string(n)), "bytes " + std::to_string(n));
    }
    EXPECT_EQ(files_in(dir), 49u);

    // Queued and never taken: no file appears, now or when the stager goes.
    for (int n = 0; n < 30; ++n) stager.submit(dir, "never named");
    stager.flush();
    (void)stager.take();
    stager.cancel();
    stager.submit(dir, "after the cancel");
    EXPECT_TRUE(stager.take().publish(dir + "/last") == 0);
    EXPECT_EQ(read_bytes(dir + "/last"), "after the cancel");
    std::filesystem::remove(dir + "/last");
    for (int n = 0; n < 50; ++n) std::filesystem::remove(dir + "/" + std::to_string(n));
  }
  EXPECT_EQ(files_in(dir), 0u);
}

}  // namespace
}  // namespace platform
