// Faults on demand for tests: scoped objects that make the file code of this
// layer behave as on a full disk or on a system without /proc, and put it
// back as it was when they go. For tests only: product code outside
// src/platform never includes this header (scripts/check-layers fails it).
// Hooks are process-wide, so one of a kind at a time; set them on the test's
// thread, before the code under test starts a second one.
#pragma once

#include <cstdint>

namespace platform::test_hooks {

// A disk-full fault: after `bytes` more bytes have been written through
// File, StagedFile or StageAhead, every further write fails with ENOSPC
// (no_space()). While one lives, StageAhead stages on the caller's thread, so
// that the budget runs out at the same write every time.
class WriteBudget {
 public:
  explicit WriteBudget(std::int64_t bytes);
  ~WriteBudget();
  WriteBudget(const WriteBudget&) = delete;
  WriteBudget& operator=(const WriteBudget&) = delete;

 private:
  std::int64_t before_;
};

// StagedFile behaves as on a system without /proc: an unnamed file cannot
// be named and moves to a hidden name.
class WithoutUnnamedFiles {
 public:
  WithoutUnnamedFiles();
  ~WithoutUnnamedFiles();
  WithoutUnnamedFiles(const WithoutUnnamedFiles&) = delete;
  WithoutUnnamedFiles& operator=(const WithoutUnnamedFiles&) = delete;
};

}  // namespace platform::test_hooks
