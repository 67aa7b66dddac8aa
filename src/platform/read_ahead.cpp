#include "platform/read_ahead.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <system_error>
#include <utility>

#include "platform/file_system.h"
#include "platform/process.h"

namespace platform {

namespace {

// How many files and buffers the caller gathers before it hands them back.
constexpr std::size_t hand_back_batch = 16;

// A moment of waiting without a system call.
inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// The depth that keeps the reader's open files (the ring, the batches
// handed back and the file being read) within a quarter of the open-file
// limit; 0 when not even a few fit, and the caller then reads alone.
std::size_t depth_within_limit(std::size_t depth) {
  const std::size_t share = open_file_limit() / 4;
  const std::size_t besides_ring = 2 * hand_back_batch + 1;
  if (share < besides_ring + 4) return 0;
  return std::min(depth, share - besides_ring);
}

// Opens and reads `path` into `read` (whose bytes buffer is reused).
void read_into(ReadAheadFile& read, std::string_view path, OpenMode mode) {
  read.status = read.file.open(path, mode);
  if (read.status.ok()) read.status = read.file.read_rest(read.bytes);
  if (read.status.ok()) {
    (void)read.file.info(read.info);  // without it (exists false) the file counts as unsettled
  } else {
    (void)read.file.close();
  }
}

}  // namespace

OnDisk check_on_disk(const ReadAheadFile& read, std::string_view path) {
  const FileInfo now = file_info(path);
  if (!now.exists) return read.status.ok() ? OnDisk::gone : OnDisk::as_read;
  if (!read.status.ok()) return OnDisk::changed;  // it was not there (or not readable) then
  const FileInfo& then = read.info;
  const bool same = then.exists && now.device == then.device && now.inode == then.inode &&
                    now.size == read.bytes.size() && now.mtime_ns == then.mtime_ns && now.ctime_ns == then.ctime_ns;
  return same ? OnDisk::as_read : OnDisk::changed;
}

ReadAheadFile read_now(std::string_view path, OpenMode mode) {
  ReadAheadFile read;
  read_into(read, path, mode);
  return read;
}

ReadAhead::ReadAhead(const std::vector<std::string>& paths, OpenMode mode, std::size_t depth,
                     std::size_t byte_limit)
    : paths_(paths),
      mode_(mode),
      depth_(std::max<std::size_t>(1, depth_within_limit(depth))),
      byte_limit_(byte_limit),
      batch_(depth_ / 8),
      slots_(depth_) {
  alone_ = depth_within_limit(depth) == 0;
  // Buffers for the first files, made here: the reader then rarely asks its
  // own allocator for memory.
  spare_.resize(std::min(depth_, paths_.size()));
  for (std::string& buffer : spare_) buffer.reserve(4096);
  handed_back_ = !spare_.empty();
  start();
}

ReadAhead::~ReadAhead() {
  stop();
  closing_.clear();
  to_close_.clear();
}

void ReadAhead::start() {
  stopping_ = false;
  if (alone_ || read_ >= paths_.size()) return;
  try {
    reader_done_ = false;
    reader_ = std::thread([this] { read_files(); });
  } catch (const std::system_error&) {
    reader_done_ = true;
    alone_ = true;  // no thread to be had: every file is read when it is asked for
  } catch (const std::bad_alloc&) {
    reader_done_ = true;
    alone_ = true;
  }
}

void ReadAhead::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  reader_wakes_.notify_one();
  if (reader_.joinable()) reader_.join();
}

ReadAhead::Slot ReadAhead::read_one(std::size_t index, std::string buffer) const {
  Slot slot;
  slot.file.bytes = std::move(buffer);
  try {
    read_into(slot.file, paths_[index], mode_);
  } catch (...) {
    slot.failure = std::current_exception();
  }
  return slot;
}

bool ReadAhead::full() const {
  const std::size_t ahead = read_ - handed_;
  return ahead >= depth_ || (ahead > 0 && bytes_ahead_ >= byte_limit_);
}

bool ReadAhead::low() const {
  const std::size_t ahead = read_ - handed_;
  return ahead == 0 || (ahead <= batch_ && bytes_ahead_ <= byte_limit_ / 2);
}

void ReadAhead::hand_back() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!reader_done_) {
      for (File& file : closing_) to_close_.push_back(std::move(file));
      for (std::string& buffer : spares_)
        if (spare_.size() < 2 * depth_) spare_.push_back(std::move(buffer));
      handed_back_ = true;
    }
  }
  closing_.clear();  // with no reader left they are closed here
  spares_.clear();
}

void ReadAhead::close_later(File file) {
  closing_.push_back(std::move(file));
  if (closing_.size() >= hand_back_batch) hand_back();
}

void ReadAhead::recycle(std::string bytes) {
  if (bytes.capacity() > 0 && spares_.size() < hand_back_batch) spares_.push_back(std::move(bytes));
}

void ReadAhead::read_files() {
  std::vector<File> closing;
  std::vector<std::string> spares;
  for (std::size_t index = read_;; index = read_) {
    if (handed_back_ || stopping_ || index >= paths_.size() || full()) {
      std::unique_lock<std::mutex> lock(mutex_);
      // A full ring is refilled only once the caller has nearly emptied it:
      // the two threads wake each other once every few dozen files.
      if (!stopping_ && full()) {
        reader_sleeps_ = true;
        reader_wakes_.wait(lock, [this] { return stopping_ || low(); });  // low() is never full()
        reader_sleeps_ = false;
      }
      closing.swap(to_close_);
      if (spares.empty()) spares.swap(spare_);
      handed_back_ = false;
      if (stopping_ || index >= paths_.size()) {
        reader_done_ = true;  // the caller closes its files itself from now on
        lock.unlock();
        closing.clear();
        caller_wakes_.notify_one();
        return;
      }
    }
    closing.clear();  // closes the files handed back
    std::string buffer;
    if (!spares.empty()) {
      buffer = std::move(spares.back());
      spares.pop_back();
    }
    Slot slot = read_one(index, std::move(buffer));
    const std::size_t size = slot.file.bytes.size();
    slots_[index % depth_] = std::move(slot);
    bytes_ahead_ += size;
    read_ = index + 1;  // publishes the slot
    // A caller that sleeps is woken once a batch is ready (or the list is
    // read to its end, or the ring is full).
    if (caller_sleeps_ && (read_ - handed_ >= batch_ || read_ == paths_.size() || full())) {
      { std::lock_guard<std::mutex> lock(mutex_); }
      caller_wakes_.notify_one();
    }
  }
}

ReadAheadFile ReadAhead::next() {
  const std::size_t index = handed_;
  if (index >= paths_.size()) return ReadAheadFile{};
  Slot slot;
  if (alone_) {
    slot = read_one(index);
    handed_ = index + 1;
    read_ = handed_.load();
  } else {
    // Not read yet: a short spin first (the reader is usually about to
    // finish it), then sleep.
    for (int spin = 0; spin < 4000 && read_.load(std::memory_order_acquire) <= index; ++spin) relax();
    if (read_ <= index) {
      std::unique_lock<std::mutex> lock(mutex_);
      caller_sleeps_ = true;
      caller_wakes_.wait(lock, [this, index] { return read_ > index || reader_done_; });
      caller_sleeps_ = false;
    }
    if (read_ <= index) {
      slot = read_one(index);  // the reader has stopped short (it never does, but never hang)
    } else {
      slot = std::move(slots_[index % depth_]);
      bytes_ahead_ -= slot.file.bytes.size();
    }
    handed_ = index + 1;  // frees the slot
    if (reader_sleeps_ && low()) {
      { std::lock_guard<std::mutex> lock(mutex_); }
      reader_wakes_.notify_one();
    }
  }
  if (slot.failure) std::rethrow_exception(slot.failure);
  // Out of descriptors with so many files open ahead: the reader stops, what
  // it read is closed, and from this file on the caller reads alone.
  if (!slot.file.status.ok() && (slot.file.status.code() == EMFILE || slot.file.status.code() == ENFILE) && !alone_) {
    alone_ = true;
    discard();
    slot = read_one(index);
    if (slot.failure) std::rethrow_exception(slot.failure);
  }
  return std::move(slot.file);
}

void ReadAhead::discard() {
  stop();
  for (Slot& slot : slots_) slot = Slot{};  // closes the files read ahead
  read_ = handed_.load();
  bytes_ahead_ = 0;
  start();
}

}  // namespace platform
