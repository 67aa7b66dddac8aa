/*
 * Every StoredMessage holds one message's bytes in memory, from one of three sources: a file it
 * opens itself, a file handed over by platform::ReadAhead, or the exported bytes of a base
 * message. take_bytes decodes the header from those bytes and notes whether encoding the decoded
 * header gives back the same bytes. Changes go either to the open file or through the
 * BaseMessageLink. still_as_read compares a fresh stat with the FileInfo taken when the file was
 * read. Each loader calls close first, so a previous file or link is released before the new
 * message is taken.
 */
#include "netmail/stored_message.h"
#include "platform/file.h"
#include "platform/file_system.h"

namespace netmail {

// closer_ is cleared so that this file is closed here rather than handed to a read-ahead. On
// failure error_ keeps the platform code, the file is closed, and the result is false; otherwise
// the result is true, because take_bytes always succeeds.
bool StoredMessage::open(std::string path, bool writable) {
  close();
  closer_ = nullptr;
  path_ = std::move(path);
  header = MsgHeader{};
  bytes_.clear();
  size_ = 0;
  platform::Status read = file_.open(path_, writable ? platform::OpenMode::read_write : platform::OpenMode::read);
  if (read.ok()) read = file_.read_rest(bytes_);
  if (!read.ok()) {
    error_ = read.code();
    (void)file_.close();
    return false;
  }
  (void)file_.info(read_info_);  // without it (exists false) the file never counts as unchanged
  times_known_ = true;
  return take_bytes();
}

bool StoredMessage::adopt(std::string path, platform::ReadAheadFile read, platform::ReadAhead* closer) {
  close();
  closer_ = closer;
  path_ = std::move(path);
  header = MsgHeader{};
  // The previous message's buffer goes back to the read-ahead for reuse, even when the new read
  // failed.
  if (closer != nullptr) closer->recycle(std::move(bytes_));
  bytes_.clear();
  size_ = 0;
  // On a failed read the file is not taken, so the message holds no open handle and no bytes.
  if (!read.status.ok()) {
    error_ = read.status.code();
    return false;
  }
  file_ = std::move(read.file);
  bytes_ = std::move(read.bytes);
  read_info_ = read.info;
  times_known_ = true;
  return take_bytes();
}

// No file is held here; still_as_read, rewrite_header and remove all go through `link`.
void StoredMessage::hold_base_message(std::string name, std::string bytes, std::unique_ptr<BaseMessageLink> link) {
  close();
  path_ = std::move(name);
  header = MsgHeader{};
  bytes_ = std::move(bytes);
  error_ = 0;
  link_ = std::move(link);
  (void)take_bytes();
}

bool StoredMessage::take_bytes() {
  // size_ keeps the real length before any padding. For example, a 100-byte file gives size_ 100,
  // and bytes_ is widened to the header size with zeros, so header_bytes_match_ is false.
  size_ = bytes_.size();
  if (bytes_.size() < msg_header_size) bytes_.resize(msg_header_size, '\0');
  platform::Bytes head = platform::as_bytes(std::string_view(bytes_).substr(0, msg_header_size));
  decode_msg_header(head, header);
  MsgHeaderBytes encoded = encode_msg_header(header);
  header_bytes_match_ = size_ >= msg_header_size &&
                        std::string_view(reinterpret_cast<const char*>(encoded.data()), encoded.size()) ==
                            std::string_view(bytes_).substr(0, msg_header_size);
  return true;
}

std::string_view StoredMessage::stored_text() const {
  return bytes_.size() > msg_header_size ? std::string_view(bytes_).substr(msg_header_size) : std::string_view();
}

std::string_view StoredMessage::text() const {
  std::string_view text = stored_text();
  return text.substr(0, text.find('\0'));
}

std::string_view StoredMessage::date_field() const {
  // bytes_ can be shorter than the header only when it was cleared, for example by a failed adopt.
  if (bytes_.size() < msg_header_size) return std::string_view("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", date_time_width);
  return std::string_view(bytes_).substr(msg_date_offset, date_time_width);
}

bool StoredMessage::rewrite_header() {
  MsgHeaderBytes encoded = encode_msg_header(header);
  std::string_view bytes(reinterpret_cast<const char*>(encoded.data()), encoded.size());
  // The cached bytes change only after a successful write, so copy_bytes and file_matches_copy
  // never show a header the file does not hold.
  bool ok = link_ != nullptr ? link_->rewrite_header(header) : file_.write_at(0, bytes).ok();
  if (ok) {
    if (bytes_.size() < msg_header_size) bytes_.resize(msg_header_size, '\0');
    bytes_.replace(0, msg_header_size, bytes);
    // Writing a full header extends a short file to the header size.
    if (size_ < msg_header_size) size_ = msg_header_size;
  }
  // After a failed write it is unknown what the file's header holds, so it no longer counts as
  // matching.
  header_bytes_match_ = ok;
  times_known_ = false;  // our own write moved the times
  return ok;
}

bool StoredMessage::still_as_read() const {
  if (link_ != nullptr) return link_->still_there();
  const platform::FileInfo now = platform::file_info(path_);
  // Device and inode catch a file that was deleted or replaced; the size catches appends and
  // truncations.
  if (!now.exists || !read_info_.exists || now.device != read_info_.device || now.inode != read_info_.inode)
    return false;
  if (now.size != size_) return false;
  // After rewrite_header the times are not compared, so our own write is not taken for another
  // program's change.
  return !times_known_ || (now.mtime_ns == read_info_.mtime_ns && now.ctime_ns == read_info_.ctime_ns);
}

std::string StoredMessage::copy_bytes() const {
  // This uses the current header rather than the bytes as read, so header changes not yet written
  // still appear in the copy.
  MsgHeaderBytes encoded = encode_msg_header(header);
  std::string out(reinterpret_cast<const char*>(encoded.data()), encoded.size());
  out.append(stored_text());
  return out;
}

bool StoredMessage::file_matches_copy() const {
  if (!header_bytes_match_ || bytes_.size() < msg_header_size) return false;
  MsgHeaderBytes encoded = encode_msg_header(header);
  return std::string_view(reinterpret_cast<const char*>(encoded.data()), encoded.size()) ==
         std::string_view(bytes_).substr(0, msg_header_size);
}

void StoredMessage::close_file() {
  link_.reset();
  // With a closer, the handle is closed later on the read-ahead thread; closer_ itself is cleared
  // only by close().
  if (closer_ != nullptr && file_.is_open()) closer_->close_later(std::move(file_));
  else (void)file_.close();
}

void StoredMessage::close() {
  close_file();
  closer_ = nullptr;
}

int StoredMessage::remove() {
  // Through a link, the message is closed only when the removal succeeded, so after a failure it
  // stays open and usable.
  if (link_ != nullptr) {
    const int rc = link_->remove();
    if (rc == 0) close_file();
    return rc;
  }
  close_file();
  closer_ = nullptr;
  return platform::remove_file(path_).code();
}

platform::Status StoredMessage::move_to(std::string_view target) {
  // A base message has no file of its own to rename.
  if (link_ != nullptr) return platform::Status::not_supported();
  platform::Status moved = platform::rename_no_replace(path_, target);
  // Only a successful rename closes the message; on failure the file stays open at its old path.
  if (moved.ok()) close();
  return moved;
}

}  // namespace netmail
