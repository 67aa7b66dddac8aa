/*
 * Checks that argument text splits at blanks, that quotes group, and that shell characters stay
 * literal. Also checks that run_process returns the child's exit code and a missing() status for
 * an absent program.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Process, ArgumentsSplitAtBlanksAndQuotesGroup) {
  EXPECT_EQ(split_arguments("a  b\t\"c d\" \"\" e\"f g\""),
            (std::vector<std::string>{"a", "b", "c d", "", "ef g"}));
  EXPECT_TRUE(split_arguments("   ").empty());
  // The ';' stays inside an argument, because no shell ever parses this text.
  EXPECT_EQ(split_arguments("x; rm -rf /"), (std::vector<std::string>{"x;", "rm", "-rf", "/"}));
}

TEST(Process, StartsWithoutAShellAndReportsErrno) {
  int exit_status = -1;
  EXPECT_TRUE(run_process("/bin/sh", {"-c", "exit 3"}, exit_status).ok());
  EXPECT_EQ(exit_status, 3);
  const Status missing = run_process("no-such-program-here", {}, exit_status);
  EXPECT_TRUE(missing.missing());
  EXPECT_EQ(missing.code(), 2);
}

}  // namespace
}  // namespace platform
