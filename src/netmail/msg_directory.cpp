/*
 * Adds messages to a `*.msg` directory under the next free number. place_next asks first_number
 * where to start (the lastread number and the highest `N.msg` number, the latter cached in
 * MessageNumberMemos by the directory's device and inode while its modification time is
 * unchanged). It then lets a strategy prepare the message and publish it under successive names
 * until one is free, and finally updates lastread and the memo. add, add_staged and adopt differ
 * only in that strategy. begin_batch and end_batch let several additions to one directory share a
 * single look at its time.
 */
#include "netmail/msg_directory.h"

#include <algorithm>

#include "netmail/fido_address.h"
#include "platform/bytes.h"
#include "platform/dir_list.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/staged_file.h"

namespace netmail {

namespace {

// Directories remembered at once; the oldest goes.
constexpr std::size_t memo_limit = 8;

// The highest `N.msg` number of the directory by a fresh listing; hidden
// temporary files of runs that are gone are removed on the way.
std::uint16_t list_highest_number(std::string_view directory) {
  // Only reached when the memo cannot be trusted, so temporaries are cleared whenever the
  // directory is listed again.
  platform::remove_stale_temporaries(directory);
  std::uint16_t highest = 0;
  for (const platform::DirEntry& entry : platform::list_matching(platform::join_path(directory, "*.msg"))) {
    if (entry.is_directory) continue;
    long number = read_decimal(entry.name);
    // Names above 65535 are skipped so the result fits a u16: "70000.msg" is ignored, "12abc.msg"
    // counts as 12.
    if (number > highest && number <= highest_message_number) highest = static_cast<std::uint16_t>(number);
  }
  return highest;
}

}  // namespace

std::string message_file_path(std::string_view directory, std::uint32_t number) {
  return platform::join_path(directory, std::to_string(number) + ".msg");
}

std::vector<std::string> MsgDirectory::list(std::string_view mask) {
  std::vector<std::string> paths;
  const std::string full_mask = directory_.empty() ? std::string(mask) : platform::join_path(directory_, mask);
  for (const platform::DirEntry& entry : platform::list_matching(full_mask)) {
    // The area's own staging files are never handed out as messages.
    if (platform::is_staging_name(entry.name)) continue;
    paths.push_back(directory_ + entry.name);
  }
  return paths;
}

bool MsgDirectory::open(const std::string& path, StoredMessage& msg, bool writable) {
  return msg.open(path, writable);
}

namespace {

std::string directory_for_stat(std::string_view directory) {
  // An empty directory text means the root, matching join_path's "/lastread".
  return directory.empty() ? std::string("/") : std::string(directory);
}

}  // namespace

void begin_batch(MessageNumberMemos& memos, std::string directory) {
  memos.batch_directory = std::move(directory);
  memos.batch_known = false;
}

void end_batch(MessageNumberMemos& memos) {
  // Only when the batch's memo was found: the directory's time after the batch's creations goes
  // into each memo with its identity, so the next call need not relist.
  if (memos.batch_known) {
    platform::FileInfo after = platform::file_info(directory_for_stat(memos.batch_directory));
    for (MessageNumberMemo& memo : memos.memos)
      if (memo.device == after.device && memo.inode == after.inode) memo.mtime_ns = after.mtime_ns;
  }
  memos.batch_directory.clear();
  memos.batch_known = false;
}

bool MsgDirectory::first_number(std::uint32_t& number, platform::FileInfo& listed) {
  number = 0;
  std::vector<MessageNumberMemo>& memos = memos_.memos;
  // True only after the first call of the batch has taken the directory's identity (see below).
  const bool in_batch = memos_.batch_known && memos_.batch_directory == directory_;
  auto memo = memos.end();
  if (in_batch) {
    // Within a batch the directory is taken as this run left it.
    memo = std::find_if(memos.begin(), memos.end(), [&](const MessageNumberMemo& m) {
      return m.device == memos_.batch_device && m.inode == memos_.batch_inode;
    });
  }
  if (memo != memos.end()) {
    // Within a batch no stat is made: listed is rebuilt from the memo, so its time equals the
    // memo's and the memo counts as unchanged.
    listed.exists = listed.is_directory = true;
    listed.device = memo->device;
    listed.inode = memo->inode;
    listed.mtime_ns = memo->mtime_ns;
  } else {
    listed = platform::file_info(directory_for_stat(directory_));
    memo = std::find_if(memos.begin(), memos.end(), [&](const MessageNumberMemo& m) {
      return m.device == listed.device && m.inode == listed.inode;
    });
  }
  // Trusted only when the directory exists, has a memo with its identity, and that memo's time
  // matches.
  const bool unchanged = listed.exists && memo != memos.end() && memo->mtime_ns == listed.mtime_ns;

  // A lastread found missing in an unchanged directory is not looked for again, since creating it
  // would have changed the time.
  bool lastread_missing = unchanged && memo->lastread_missing;
  if (!lastread_missing) {
    const std::string lastread_path = platform::join_path(directory_, "lastread");
    platform::File lastread;
    std::uint8_t bytes[2] = {0, 0};
    platform::Status read = lastread.open(lastread_path, platform::OpenMode::read);
    std::size_t got = 0;
    if (read.ok()) read = lastread.read(bytes, sizeof bytes, got);
    // Even a single byte counts: the array starts zeroed, so one byte 0x10 gives 16; two bytes
    // read little-endian, {0x10,0x01} gives 272.
    if (got > 0) {
      number = platform::get_u16(platform::Bytes(bytes, 2), 0);
    } else if (!read.ok() && lastread.is_open()) {
      return false;  // not a file that can be read (a directory of that name)
    } else if (update_lastread_) {
      if (!lastread.open(lastread_path, platform::OpenMode::read_write_create).ok()) return false;
    } else {
      // Without update_lastread only a file that cannot be opened is remembered as missing, not an
      // empty one.
      lastread_missing = !lastread.is_open();
    }
  }

  std::uint16_t highest = 0;
  if (unchanged) {
    highest = memo->highest;
    memo->lastread_missing = lastread_missing;
  } else {
    highest = list_highest_number(directory_);
    // The stale memo is replaced; at memo_limit the front (oldest) is dropped, so a ninth
    // directory evicts the first.
    if (memo != memos.end()) memos.erase(memo);
    // A missing directory gets no memo and is listed again on each call.
    if (listed.exists && listed.is_directory) {
      if (memos.size() >= memo_limit) memos.erase(memos.begin());
      memos.push_back({listed.device, listed.inode, listed.mtime_ns, highest, lastread_missing});
    }
  }
  // The first call of a batch records the directory's identity, which later calls of the batch use
  // to find the memo without a stat.
  if (memos_.batch_directory == directory_ && !memos_.batch_known && listed.exists) {
    memos_.batch_known = true;
    memos_.batch_device = listed.device;
    memos_.batch_inode = listed.inode;
  }
  // Lastread 40 and highest 37 give 41; both 0 give 1; highest 65535 gives 65536, which place_next
  // refuses.
  number = std::max<std::uint32_t>(number, highest) + 1;
  return true;
}

// After our own creation of message `number`: the memo takes the directory's
// new modification time, which our creation changed (within a batch, once
// at its end).
void MsgDirectory::note_created(const platform::FileInfo& listed, std::uint16_t number) {
  // Inside a batch the time is left for end_batch, which looks once at the end.
  const bool in_batch = memos_.batch_known && memos_.batch_directory == directory_;
  for (MessageNumberMemo& memo : memos_.memos) {
    if (memo.device != listed.device || memo.inode != listed.inode) continue;
    if (number > memo.highest) memo.highest = number;
    if (in_batch) return;
    platform::FileInfo after = platform::file_info(directory_for_stat(directory_));
    // If the directory was replaced meanwhile, the memo keeps its old time, so the next call lists
    // it afresh.
    if (after.device != listed.device || after.inode != listed.inode) return;
    memo.mtime_ns = after.mtime_ns;
    return;
  }
}

void MsgDirectory::write_lastread(std::uint32_t number) {
  std::uint8_t bytes[2];
  // The same two-byte little-endian form first_number reads.
  platform::put_u16(platform::MutableBytes(bytes, 2), 0, static_cast<std::uint16_t>(number));
  platform::File lastread;
  if (lastread.open(platform::join_path(directory_, "lastread"), platform::OpenMode::read_write_create).ok())
    (void)lastread.write_at(0, std::string_view(reinterpret_cast<const char*>(bytes), 2));
}

template <typename Place>
AddResult MsgDirectory::place_next(Place place) {
  AddResult result;
  std::uint32_t number = 0;
  platform::FileInfo listed;
  if (!first_number(number, listed)) {
    result.outcome = AddOutcome::lastread_failed;
    result.path = platform::join_path(directory_, "lastread");
    return result;
  }
  // Past 65535 the default create_failed comes back with an empty path, and lastread is not
  // touched.
  if (number > highest_message_number) return result;
  result.path = message_file_path(directory_, number);
  std::uint32_t created = 0;
  // The strategy prepares once; on failure it sets the outcome itself and created stays 0.
  if (place(result)) {
    for (std::uint32_t n = number; n <= highest_message_number; ++n) {
      result.path = message_file_path(directory_, n);
      const platform::Status placed = place(result, result.path);
      if (placed.ok()) {
        created = n;
        break;
      }
      // Only a taken name moves on to the next number; any other failure stops the search,
      // result.path naming the number tried.
      if (!placed.name_taken()) break;
    }
  }
  // Lastread gets the created number, or the first one tried when nothing was made, e.g. 41 when
  // preparing failed.
  if (update_lastread_) write_lastread(created != 0 ? created : number);
  if (created == 0) return result;
  note_created(listed, static_cast<std::uint16_t>(created));
  result.outcome = AddOutcome::added;
  return result;
}

AddResult MsgDirectory::add(std::string_view bytes) {
  platform::StagedFile staged;
  struct Staging {
    platform::StagedFile& staged;
    std::string_view bytes;
    const std::string& directory;
    // Before the first name: writes the bytes. A directory that takes no new
    // file is a creation failure; one that ran out of room, a write failure.
    bool operator()(AddResult& result) {
      const platform::Status written = staged.stage(directory, bytes);
      if (written.ok()) return true;
      // Running out of room maps to write_failed; any other staging failure to create_failed.
      result.outcome = written.no_space() ? AddOutcome::write_failed : AddOutcome::create_failed;
      return false;
    }
    platform::Status operator()(AddResult&, const std::string& path) { return staged.publish(path); }
  };
  return place_next(Staging{staged, bytes, directory_});
}

AddResult MsgDirectory::add_staged(platform::StagedFile& staged, platform::Status staging) {
  struct Staged {
    platform::StagedFile& staged;
    platform::Status staging;
    bool operator()(AddResult& result) {
      // A staging reported as ok but with nothing staged still counts as a creation failure.
      if (staging.ok() && staged.is_staged()) return true;
      result.outcome = staging.no_space() ? AddOutcome::write_failed : AddOutcome::create_failed;
      return false;
    }
    platform::Status operator()(AddResult&, const std::string& path) { return staged.publish(path); }
  };
  return place_next(Staged{staged, staging});
}

AddResult MsgDirectory::adopt(StoredMessage& msg) {
  struct Renaming {
    StoredMessage& msg;
    // Nothing to prepare: the existing file is only renamed, so a rename that fails other than on
    // a taken name ends with create_failed.
    bool operator()(AddResult&) { return true; }
    platform::Status operator()(AddResult&, const std::string& path) { return msg.move_to(path); }
  };
  return place_next(Renaming{msg});
}

}  // namespace netmail
