// Shared by the file code of this folder and by nothing outside it: the
// write loop that honours the disk-full budget of the tests, the mapping of
// a stat result, and the state behind the test hooks of test_hooks.h. The
// hook state is read by the stager thread (StageAhead) too, so it is atomic.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <sys/stat.h>

#include "platform/file.h"

namespace platform::internal {

// Writes all of `data` to `fd`, at `offset` (pwrite) or, for a negative
// offset, at the file position; honours the write budget. 0 or the errno of
// the failure.
int write_all(int fd, const char* data, std::size_t size, std::int64_t offset);

// The parts of a stat result the program uses.
FileInfo info_of(const struct stat& st);

// The bytes writes may still take before they fail with ENOSPC; negative:
// no budget (the default).
extern std::atomic<std::int64_t> write_budget;
// While a budget is set, staging keeps to one thread, so that the budget
// runs out at the same write every time.
inline bool writes_budgeted() { return write_budget.load() >= 0; }

// False while a test pretends that /proc cannot name an unnamed file.
extern std::atomic<bool> proc_naming;
// Cleared once an unnamed file could not be given a name (no /proc, as in
// some sandboxes): from then on files are staged under hidden names.
extern std::atomic<bool> unnamed_files_work;

}  // namespace platform::internal
