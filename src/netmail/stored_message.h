// The stored message (`*.msg`): a 190-byte header followed by the text (to
// its first NUL; any bytes after it are kept as they are). One object owns
// the open file of the message being worked on: it reads the file once, and
// every command that reads or changes the message goes through it. No other
// code knows the offsets or touches the handle.
//
// A message of a message base is held the same way: as the bytes of the
// `*.msg` file a tosser would export from it, with a link to its base
// (BaseMessageLink) that writes a changed header back and takes the message
// out.
//
// Header layout: see msg_header.h (the date field is the 20 bytes at
// msg_date_offset).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "netmail/msg_header.h"
#include "platform/file.h"
#include "platform/read_ahead.h"

namespace netmail {

// Where an open message of a base lives (each kind of base implements it).
class BaseMessageLink {
 public:
  virtual ~BaseMessageLink() = default;
  // Writes `header` (as a `*.msg` header) back into the base; false when
  // that failed and the base is unchanged.
  virtual bool rewrite_header(const MsgHeader& header) = 0;
  // Takes the message out of its base: 0, or a non-zero errno-like value
  // when that failed and the message stays.
  virtual int remove() = 0;
  // Whether the base still holds the message (another program may have
  // deleted it since it was read); false also when the base cannot be read.
  virtual bool still_there() = 0;
};

class StoredMessage {
 public:
  // Opens `path` for reading and writing (for reading only when `writable`
  // is false) and reads it whole. A file shorter than the header gets the
  // missing header bytes as zeros and an empty text. False when it cannot
  // be opened or read (error()).
  bool open(std::string path, bool writable = true);
  // The same for a file read ahead (platform::ReadAhead) from `path`; with
  // `closer`, the file is closed on its thread.
  bool adopt(std::string path, platform::ReadAheadFile read, platform::ReadAhead* closer = nullptr);
  // Holds a message of a base: `bytes` as its exported `*.msg` file, `name`
  // its name ("<area text>#<number>"), `link` its place in the base.
  void hold_base_message(std::string name, std::string bytes, std::unique_ptr<BaseMessageLink> link);
  bool is_open() const { return file_.is_open() || link_ != nullptr; }
  // True for a message of a base (not a file of its own).
  bool in_base() const { return link_ != nullptr; }
  // Whether the file at path() is still the file that was read, with the
  // bytes that were read: not deleted or replaced, and (by its size and its
  // modification and change times) not written since, other than by
  // rewrite_header. One stat by path. For what may have waited on another
  // program (a busy node, a packet lock, EXEC). A message of a base: whether
  // the base still holds it (not deleted by another program).
  bool still_as_read() const;
  int error() const { return error_; }
  const std::string& path() const { return path_; }

  // The header as the commands see and change it.
  MsgHeader header;

  // The bytes after the header, NULs included, as read.
  std::string_view stored_text() const;
  // The text up to its first NUL.
  std::string_view text() const;
  // The 20 date bytes as the file holds them (from the encoded header when
  // the file is shorter than the header).
  std::string_view date_field() const;
  // The length of the file (of a base message: of the file it would be).
  std::uint64_t size() const { return size_; }

  // Writes `header` over the stored header. False when the write failed.
  bool rewrite_header();
  // The whole message as a copy of it holds it: the header as it is now,
  // then the stored text.
  std::string copy_bytes() const;
  // True when the file holds exactly copy_bytes(), so that moving the file
  // itself gives the same result as writing a copy.
  bool file_matches_copy() const;

  // Closes the file (the message stays where it is).
  void close();
  // Closes and deletes the file: 0, or the errno of the failed delete.
  int remove();
  // Gives the file the name `target` if that is free and closes it: 0, or
  // EEXIST when taken or another errno (EXDEV across file systems), and then
  // the file stays where it was, open. A message of a base is never moved
  // this way (-1).
  platform::Status move_to(std::string_view target);

 private:
  bool take_bytes();
  void close_file();

  platform::File file_;
  std::unique_ptr<BaseMessageLink> link_;
  platform::ReadAhead* closer_ = nullptr;
  std::string path_;
  std::string bytes_;  // the whole file as read, the header widened to its size
  std::uint64_t size_ = 0;
  platform::FileInfo read_info_;  // the file as it was when read
  bool times_known_ = false;       // read_info_'s times hold (no rewrite since)
  bool header_bytes_match_ = false;  // the file's header bytes are encode(header)
  int error_ = 0;
};

}  // namespace netmail
