#include "platform/status.h"

#include <errno.h>
#include <string.h>

#include <gtest/gtest.h>

namespace platform {
namespace {

// Each predicate answers for its own errors and for no other, so a caller
// that tells "taken" from "full" from "busy" never mixes them up.
TEST(Status, PredicatesNameTheirErrorsOnly) {
  struct Case {
    int code;
    bool missing, name_taken, no_space, busy;
  };
  const Case cases[] = {
      {0, false, false, false, false},          {ENOENT, true, false, false, false},
      {EEXIST, false, true, false, false},      {ENOSPC, false, false, true, false},
      {EDQUOT, false, false, true, false},      {EAGAIN, false, false, false, true},
      {EACCES, false, false, false, false},     {EIO, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const Status status = Status::from_errno(c.code);
    EXPECT_EQ(status.ok(), c.code == 0);
    EXPECT_EQ(status.code(), c.code);
    EXPECT_EQ(status.missing(), c.missing);
    EXPECT_EQ(status.name_taken(), c.name_taken);
    EXPECT_EQ(status.no_space(), c.no_space);
    EXPECT_EQ(status.busy(), c.busy);
    EXPECT_EQ(status.text(), strerror(c.code));
  }
  EXPECT_TRUE(Status().ok());
  EXPECT_FALSE(Status::not_supported().ok());
}

}  // namespace
}  // namespace platform
