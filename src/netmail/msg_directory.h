// The `*.msg` directory as a message area (message_area.h), with its
// "lastread" file (one u16, little-endian) and the memos of the highest
// message numbers of the directories a run writes to.
//
// Names are joined to the directory by platform::join_path: one `/` between
// them unless the directory already ends in `\` or `/`; an empty directory
// text gives names in the root directory ("/lastread"). Callers that mean the
// current directory pass ".".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "netmail/message_area.h"
#include "netmail/stored_message.h"
#include "platform/file.h"
#include "platform/staged_file.h"

namespace netmail {

constexpr std::uint16_t highest_message_number = 65535;

// The path of message `number` in `directory` ("27.msg" joined to it).
std::string message_file_path(std::string_view directory, std::uint32_t number);

// The highest message number last found in a message directory, valid while
// the directory (device, inode) keeps its modification time.
// A lastread file found missing stays missing while the time stands still
// (making one changes the directory).
struct MessageNumberMemo {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t mtime_ns = 0;
  std::uint16_t highest = 0;
  bool lastread_missing = false;
};

// The memos of the directories written to in one run (a few at most). While
// a batch of messages goes into one directory (the messages of one packet),
// the directory is looked at before the first and after the last of them
// only; a message another program adds meanwhile is still never overwritten.
struct MessageNumberMemos {
  std::vector<MessageNumberMemo> memos;
  std::string batch_directory;
  bool batch_known = false;  // the batch directory's memo is found
  std::uint64_t batch_device = 0;
  std::uint64_t batch_inode = 0;
  // The message bases whose message counters were checked in this run.
  std::vector<std::string> counted_bases;
};

// Starts a batch of messages into `directory` (see MessageNumberMemos).
void begin_batch(MessageNumberMemos& memos, std::string directory);
// Ends it: the directory's time is taken once for its memo.
void end_batch(MessageNumberMemos& memos);

class MsgDirectory : public MessageArea {
 public:
  // `update_lastread`: the lastread file is created when missing and
  // receives each new number; otherwise it is only read.
  MsgDirectory(std::string directory, bool update_lastread, MessageNumberMemos& memos)
      : directory_(std::move(directory)), update_lastread_(update_lastread), memos_(memos) {}

  // The paths of the files matching `mask`, in listing order.
  std::vector<std::string> list(std::string_view mask) override;
  bool open(const std::string& path, StoredMessage& msg, bool writable) override;

  // The number is one above both the highest `N.msg` file there (a name
  // counts by its leading digits, so "12abc.msg" is 12 and "readme.msg" is 0;
  // names above 65535 are not message numbers of this area) and the number in
  // the lastread file. The message appears whole or not at all; an existing
  // message is never overwritten: when the number is taken (another program
  // was quicker) the next one is tried. There is no message past 65535.
  // With update_lastread the lastread file receives the new number (the
  // first number tried, when no file could be made).
  //
  // The highest number is remembered in the memos and trusted only while the
  // directory's identity and modification time are unchanged, so a message
  // that another program adds between two calls is still counted (one added
  // within the same clock tick as our own last creation can go unseen; the
  // exclusive creation still keeps both). The lastread file is read on every
  // call unless it was missing and the directory is unchanged. A listing also
  // removes the hidden temporary files of killed runs.
  AddResult add(std::string_view bytes) override;

  // Moves a message file of another directory into this one under the next
  // number, the file itself renamed (same file system only): the outcome as
  // add; create_failed also when the rename is not possible here.
  AddResult adopt(StoredMessage& msg);

  // The same as add for a message already staged in this directory
  // (platform::StageAhead), or one whose staging failed (`staging`, the
  // outcome of that staging).
  AddResult add_staged(platform::StagedFile& staged, platform::Status staging);

 private:
  // The first number to try, from the lastread file and the directory;
  // false when the lastread file can be neither read nor created.
  bool first_number(std::uint32_t& number, platform::FileInfo& listed);
  void note_created(const platform::FileInfo& listed, std::uint16_t number);
  void write_lastread(std::uint32_t number);
  // Puts a message under the next free number by `place` (see add).
  template <typename Place>
  AddResult place_next(Place place);

  std::string directory_;
  bool update_lastread_;
  MessageNumberMemos& memos_;
};

}  // namespace netmail
