#include "netmail/stored_message.h"

namespace netmail {

bool StoredMessage::open(std::string path, bool writable) {
  close();
  path_ = std::move(path);
  header = MsgHeader{};
  bytes_.clear();
  size_ = 0;
  if (!file_.open(path_, writable ? platform::OpenMode::read_write : platform::OpenMode::read) ||
      !file_.read_rest(bytes_)) {
    error_ = file_.error();
    file_.close();
    return false;
  }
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
  if (bytes_.size() < msg_header_size) return std::string_view("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", date_time_width);
  return std::string_view(bytes_).substr(msg_date_offset, date_time_width);
}

bool StoredMessage::rewrite_header() {
  MsgHeaderBytes encoded = encode_msg_header(header);
  std::string_view bytes(reinterpret_cast<const char*>(encoded.data()), encoded.size());
  bool ok = file_.write_at(0, bytes);
  if (ok) {
    if (bytes_.size() < msg_header_size) bytes_.resize(msg_header_size, '\0');
    bytes_.replace(0, msg_header_size, bytes);
    if (size_ < msg_header_size) size_ = msg_header_size;
  }
  header_bytes_match_ = ok;
  return ok;
}

std::string StoredMessage::copy_bytes() const {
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

void StoredMessage::close() { file_.close(); }

int StoredMessage::remove() {
  file_.close();
  return platform::remove_file(path_);
}

int StoredMessage::move_to(std::string_view target) {
  int rc = platform::rename_no_replace(path_, target);
  if (rc == 0) file_.close();
  return rc;
}

}  // namespace netmail
