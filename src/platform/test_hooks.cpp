#include "platform/test_hooks.h"

#include "platform/file_internal.h"

namespace platform::test_hooks {

WriteBudget::WriteBudget(std::int64_t bytes) : before_(internal::write_budget.exchange(bytes)) {}

WriteBudget::~WriteBudget() { internal::write_budget = before_; }

// Unnamed files are tried again on the way in and on the way out: the first
// one published without /proc turns the hidden-name fallback on, and after
// the guard they are usable again.
WithoutUnnamedFiles::WithoutUnnamedFiles() {
  internal::proc_naming = false;
  internal::unnamed_files_work = true;
}

WithoutUnnamedFiles::~WithoutUnnamedFiles() {
  internal::proc_naming = true;
  internal::unnamed_files_work = true;
}

}  // namespace platform::test_hooks
