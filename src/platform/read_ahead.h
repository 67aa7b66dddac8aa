// Reading a list of files ahead on a second thread: while the caller works
// on one file, the next few are opened and read whole, so their system calls
// run on the other core. Files are handed out in list order, each as
// File::open and File::read_rest gave it when the reader got to it.
//
// A file read ahead may have been deleted, replaced or rewritten by another
// program (or by a program the caller ran) before the caller gets to it; the
// reader cannot know. So the caller checks each file by name when its turn
// comes (check_on_disk), and reads it again on its own thread when it
// changed (read_now). What the caller does to the files it was handed is no
// concern: none is read twice. What holds at every depth: the reader is at
// most `depth` files (and, beyond the next file, `byte_limit` bytes) ahead
// of the caller, and hands files out in list order.
//
// Thread contract:
//   - One caller thread (the one that made the object) calls next(),
//     discard(), close_later() and recycle(), and destroys the object; the
//     reader thread only opens, reads, fstats and closes files and never
//     touches anything else of the program.
//   - Handed over: a file read ahead passes from the reader to the caller in
//     next() (the ring slot, published by read_, freed by handed_); files to
//     close and buffers to reuse pass back in batches under the mutex. An
//     exception of the reader (out of memory) is handed to the caller and
//     thrown by next().
//   - `paths` must outlive the object; the destructor stops and joins the
//     reader, so no file handed back is touched after it.
//   - Descriptors: the reader holds at most about `depth` + 33 files open,
//     and `depth` is cut so that this stays within a quarter of the open-file
//     limit (the caller's log, packets and bases need the rest); with a very
//     low limit, or no thread to be had, the caller reads every file itself.
#pragma once

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/status.h"

namespace platform {

// One file as read ahead, a record handed from the reader to the caller:
// open (`status` ok, the whole file in `bytes`, and `info` as fstat gave it
// right after the read) or not (`status` says why; a file past the end of
// the list, never read, says EBADF).
struct ReadAheadFile {
  File file;
  std::string bytes;
  FileInfo info;
  Status status = Status::from_errno(EBADF);
  // True when the file did not change while it was read: it was as long as
  // the bytes read when they were all in.
  bool settled() const { return status.ok() && info.exists && info.size == bytes.size(); }
};

// How the file at `path` stands now against what was read from it: still
// the same file (device and inode) with the size, modification and change
// times it had when read; another file or other bytes; or no file at all.
// One stat by path.
enum class OnDisk { as_read, changed, gone };
OnDisk check_on_disk(const ReadAheadFile& read, std::string_view path);

// Opens and reads `path` now on the calling thread, as the reader does.
ReadAheadFile read_now(std::string_view path, OpenMode mode);

class ReadAhead {
 public:
  // Reads `paths` in `mode`, at most `depth` files (and, beyond the next
  // file, `byte_limit` bytes) ahead of the caller; `depth` is cut to the
  // open-file limit (see above).
  ReadAhead(const std::vector<std::string>& paths, OpenMode mode, std::size_t depth = 128,
            std::size_t byte_limit = 8 << 20);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next file of the list (the first call gives paths[0], and so on),
  // waited for if it is not read yet. An exception of the reading (out of
  // memory) is thrown here.
  ReadAheadFile next();
  // Closes what was read ahead of the caller and reads it again from now on.
  void discard();
  // Closes `file` on the reader's thread (soon, and before the reader ends):
  // the caller's thread is spared the system call.
  void close_later(File file);
  // Gives back the bytes of a file handed out once the caller is done with
  // them: the reader reads into them again instead of allocating anew.
  void recycle(std::string bytes);

 private:
  struct Slot {
    ReadAheadFile file;
    std::exception_ptr failure;
  };
  void start();
  void stop();
  void read_files();
  Slot read_one(std::size_t index, std::string buffer = {}) const;
  // Whether the reader is as far ahead as it may get, and whether the caller
  // has nearly caught up with it.
  bool full() const;
  bool low() const;
  // Moves the caller's batch of files to close and buffers to reuse over to
  // the reader (or closes them, with no reader left).
  void hand_back();

  const std::vector<std::string>& paths_;
  const OpenMode mode_;
  const std::size_t depth_;
  const std::size_t byte_limit_;
  const std::size_t batch_;  // how near a sleeping reader lets the caller get (below depth_)
  // The ring: slot i % depth_ holds file i from when the reader publishes it
  // (read_) until the caller takes it (handed_); each side writes only its
  // own count, so handing over takes no lock.
  std::vector<Slot> slots_;
  std::atomic<std::size_t> read_ = 0;
  std::atomic<std::size_t> handed_ = 0;
  std::atomic<std::size_t> bytes_ahead_ = 0;  // bytes read and not handed yet
  // Sleeping and waking, and what the caller hands back, go through the lock.
  std::mutex mutex_;
  std::condition_variable reader_wakes_;
  std::condition_variable caller_wakes_;
  std::atomic<bool> reader_sleeps_ = false;
  std::atomic<bool> caller_sleeps_ = false;
  std::atomic<bool> stopping_ = false;
  std::atomic<bool> reader_done_ = true;  // no reader runs (not started, or at the end of the list)
  std::atomic<bool> handed_back_ = false;  // to_close_ or spare_ holds something
  std::vector<File> to_close_;
  std::vector<std::string> spare_;
  // The caller's own batch, handed back a few at a time.
  std::vector<File> closing_;
  std::vector<std::string> spares_;
  bool alone_ = false;  // no second thread: the caller reads
  std::thread reader_;
};

}  // namespace platform
