#include "platform/stage_ahead.h"

#include <system_error>
#include <utility>

namespace platform {

StageAhead::StageAhead() {
  alone_ = writes_budgeted_for_tests();
  if (alone_) return;
  try {
    stager_ = std::thread([this] { stage_files(); });
  } catch (const std::system_error&) {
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
    lock.unlock();
    StagedFile staged;
    (void)staged.stage(job.directory, job.bytes);
    lock.lock();
    job.staged = std::move(staged);
    job.done = true;
    ++next_stage_;
    caller_wakes_.notify_one();
  }
}

void StageAhead::submit(std::string directory, std::string bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  jobs_.push_back(Job{std::move(directory), std::move(bytes), StagedFile{}, false});
}

void StageAhead::flush() {
  if (!alone_) stager_wakes_.notify_one();
}

StagedFile StageAhead::take() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (jobs_.empty()) return StagedFile{};
  if (alone_) {
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    (void)job.staged.stage(job.directory, job.bytes);
    return std::move(job.staged);
  }
  if (!jobs_.front().done) stager_wakes_.notify_one();  // in case no flush() came
  caller_wakes_.wait(lock, [this] { return jobs_.front().done; });
  StagedFile staged = std::move(jobs_.front().staged);
  jobs_.pop_front();
  --next_stage_;
  return staged;
}

void StageAhead::cancel() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!alone_ && next_stage_ < jobs_.size()) {
    // The job being staged now must not go away under the stager.
    const std::size_t keep = next_stage_ + 1;
    jobs_.resize(keep);
    caller_wakes_.wait(lock, [this] { return next_stage_ == jobs_.size(); });
  }
  jobs_.clear();
  next_stage_ = 0;
}

}  // namespace platform
