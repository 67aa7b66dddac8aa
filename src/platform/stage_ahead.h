// Staging new files on a second thread: while the caller names one staged
// file (StagedFile::publish) and records it, the next few are created without
// a name and written. A staged file no one has named is no file at all (a
// kill leaves at most a hidden temporary that the next run removes), so
// staging ahead changes nothing a peer can see.
//
// Thread contract:
//   - One caller thread (the one that made the object) calls submit(),
//     flush(), take() and cancel() and destroys the object; the stager
//     thread only creates and writes unnamed files (StagedFile::stage) and
//     touches nothing else of the program.
//   - Handed over under the mutex: a job's directory and bytes from submit()
//     to the stager, the staged file (or its error, or the exception of its
//     staging, such as out of memory, which take() throws) back to the
//     caller. The stager works on one job at a time outside the lock; that
//     job stays in the queue, where only the caller removes jobs and never
//     the one being staged.
//   - No call waits on the stager without the stager being woken or busy:
//     take() wakes it, cancel() waits only while a job is being staged. The
//     destructor stops and joins the stager; staged files not taken go away
//     unnamed with it.
#pragma once

#include <exception>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "platform/staged_file.h"
#include "platform/status.h"

namespace platform {

class StageAhead {
 public:
  // Without a thread to be had, with an open-file limit below 128 (the
  // files staged ahead would take descriptors the caller needs), or while a
  // write budget of the tests is set (test_hooks.h), every file is staged by
  // take().
  StageAhead();
  ~StageAhead();
  StageAhead(const StageAhead&) = delete;
  StageAhead& operator=(const StageAhead&) = delete;

  // Queues `bytes` to be staged in `directory`, after everything queued
  // before; staging starts at flush() (one wake-up for a batch).
  void submit(std::string directory, std::string bytes);
  void flush();
  // The oldest file queued and not taken, waited for: staged into `staged`
  // (is_staged()), or the failure of its staging (nothing staged). Throws
  // what its staging threw (out of memory). Success with nothing staged
  // when the queue is empty.
  Status take(StagedFile& staged);
  // Drops every file queued and not taken; staged ones go unnamed.
  void cancel();

 private:
  struct Job {
    std::string directory;
    std::string bytes;
    StagedFile staged;
    Status status;  // of the staging, once done
    bool done = false;
    std::exception_ptr failure;
  };
  void stage_files();

  std::mutex mutex_;
  std::condition_variable stager_wakes_;
  std::condition_variable caller_wakes_;
  std::deque<Job> jobs_;       // in order of submit; the front is taken next
  std::size_t next_stage_ = 0;  // index in jobs_ of the first job not staged
  bool staging_ = false;  // the stager works on jobs_[next_stage_] outside the lock
  bool stopping_ = false;
  bool alone_ = false;
  std::thread stager_;
};

}  // namespace platform
