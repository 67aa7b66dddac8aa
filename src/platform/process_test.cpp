#include "platform/process.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Process, ArgumentsSplitAtBlanksAndQuotesGroup) {
  EXPECT_EQ(split_arguments("a  b\t\"c d\" \"\" e\"f g\""),
            (std::vector<std::string>{"a", "b", "c d", "", "ef g"}));
  EXPECT_TRUE(split_arguments("   ").empty());
  EXPECT_EQ(split_arguments("x; rm -rf /"), (std::vector<std::string>{"x;", "rm", "-rf", "/"}));
}

TEST(Process, StartsWithoutAShellAndReportsErrno) {
  ProcessResult ok = run_process("/bin/sh", {"-c", "exit 3"});
  EXPECT_TRUE(ok.started);
  EXPECT_EQ(ok.exit_status, 3);
  ProcessResult missing = run_process("no-such-program-here", {});
  EXPECT_FALSE(missing.started);
  EXPECT_EQ(missing.error, 2);
}

}  // namespace
}  // namespace platform
