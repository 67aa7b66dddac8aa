#include "platform/stage_ahead.h"

#include <new>
#include <system_error>
#include <utility>

#include "platform/file_internal.h"
#include "platform/process.h"

namespace platform {

// Below this open-file limit the files staged ahead (a batch of the
// caller's) could take descriptors the caller needs: take() stages alone.
constexpr std::size_t least_file_limit = 128;

StageAhead::StageAhead() {
  alone_ = internal::writes_budgeted() || open_file_limit() < least_file_limit;
  if (alone_) return;
  try {
    stager_ = std::thread([this] { stage_files(); });
  } catch (const std::system_error&) {
    alone_ = true;
  } catch (const std::bad_alloc&) {
    alone_ = true;
  }
}

StageAhead::~StageAhead() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  stager_wakes_.notify_one();
  if (stager_.joinable()) stager_.join();
}

void StageAhead::stage_files() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    stager_wakes_.wait(lock, [this] { return stopping_ || next_stage_ < jobs_.size(); });
    if (stopping_) return;
    // The job stays where it is while it is staged: only the caller removes
    // jobs, and only staged ones (or all of them, in cancel, which waits).
    Job& job = jobs_[next_stage_];
    staging_ = true;
    lock.unlock();
    StagedFile staged;
    Status status;
    std::exception_ptr failure;
    try {
      status = staged.stage(job.directory, job.bytes);
    } catch (...) {
      failure = std::current_exception();  // out of memory: thrown by take()
    }
    lock.lock();
    job.staged = std::move(staged);
    job.status = status;
    job.failure = failure;
    job.done = true;
    staging_ = false;
    ++next_stage_;
    caller_wakes_.notify_one();
  }
}

void StageAhead::submit(std::string directory, std::string bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  jobs_.push_back(Job{std::move(directory), std::move(bytes), StagedFile{}, Status(), false, nullptr});
}

void StageAhead::flush() {
  if (!alone_) stager_wakes_.notify_one();
}

Status StageAhead::take(StagedFile& staged) {
  staged = StagedFile{};
  std::unique_lock<std::mutex> lock(mutex_);
  if (jobs_.empty()) return Status();
  if (alone_) {
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    const Status status = staged.stage(job.directory, job.bytes);
    return status;
  }
  if (!jobs_.front().done) stager_wakes_.notify_one();  // in case no flush() came
  caller_wakes_.wait(lock, [this] { return jobs_.front().done; });
  staged = std::move(jobs_.front().staged);
  const Status status = jobs_.front().status;
  std::exception_ptr failure = jobs_.front().failure;
  jobs_.pop_front();
  --next_stage_;
  if (failure) std::rethrow_exception(failure);
  return status;
}

void StageAhead::cancel() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (staging_) {
    // The job being staged now must not go away under the stager; the jobs
    // after it go at once, so the stager stops after this one and wakes us.
    jobs_.resize(next_stage_ + 1);
    caller_wakes_.wait(lock, [this] { return !staging_; });
  }
  jobs_.clear();
  next_stage_ = 0;
}

}  // namespace platform
