#include "netmail/squish_area.h"

#include <algorithm>
#include <cstring>
#include <deque>

#include "netmail/control_lines.h"
#include "netmail/fido_address.h"
#include "netmail/msg_header.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/staged_file.h"

namespace netmail {

namespace {

constexpr unsigned squish_lock_wait_ms = 30000;
constexpr std::uint64_t squish_offset_limit = 0xFFFFFFFFu;

std::string u32_bytes(std::uint32_t value) {
  std::string out;
  platform::append_u32(out, value);
  return out;
}

std::uint16_t dos_date(const platform::LocalTime& t) {
  if (t.year < 1980) return 0;
  return static_cast<std::uint16_t>(t.day | (t.month << 5) | ((t.year - 1980) << 9));
}
std::uint16_t dos_time(const platform::LocalTime& t) {
  return static_cast<std::uint16_t>(t.second / 2 | (t.minute << 5) | (t.hour << 11));
}

struct IndexRecord {
  std::uint32_t offset = 0;
  std::uint32_t umsgid = 0;
  std::uint32_t hash = 0;
};

std::vector<IndexRecord> decode_index(const std::string& bytes) {
  std::vector<IndexRecord> out;
  out.reserve(bytes.size() / squish_index_record_size);
  const platform::Bytes view = platform::as_bytes(bytes);
  for (std::size_t pos = 0; pos + squish_index_record_size <= bytes.size(); pos += squish_index_record_size)
    out.push_back({platform::get_u32(view, pos), platform::get_u32(view, pos + 4), platform::get_u32(view, pos + 8)});
  return out;
}

std::string encode_index_record(const IndexRecord& record) {
  return u32_bytes(record.offset) + u32_bytes(record.umsgid) + u32_bytes(record.hash);
}

// The stored message's bytes as a Squish message: the XMSG, the control
// information and the text.
struct SquishImport {
  std::string xmsg;
  std::string control;
  std::string text;
  std::string to_name;
};

SquishImport import_squish_message(std::string_view msg_bytes, std::uint32_t umsgid, const platform::LocalTime& now) {
  SquishImport out;
  MsgHeader header;
  std::string_view text = split_stored_message(msg_bytes, header);

  // The control lines at the start of the text become the control
  // information; everything from the first other line on stays text.
  FidoAddress orig{0, header.orig_net, header.orig_node, 0};
  FidoAddress dest{0, header.dest_net, header.dest_node, 0};
  std::size_t pos = 0;
  while (pos < text.size() && text[pos] == '\x01') {
    const std::size_t end = text.find('\r', pos);
    if (end == std::string_view::npos) break;
    const std::string_view kludge = text.substr(pos + 1, end - pos - 1);
    if (kludge.find('\x01') != std::string_view::npos) break;
    if (kludge.substr(0, 5) == "INTL ") {
      const std::vector<std::string> words = split_words(kludge.substr(5));
      if (words.size() == 2) {
        dest.zone = parse_address(words[0]).zone;
        orig.zone = parse_address(words[1]).zone;
      }
    } else if (kludge.substr(0, 5) == "FMPT ") {
      orig.point = static_cast<std::uint16_t>(read_decimal(kludge.substr(5)));
    } else if (kludge.substr(0, 5) == "TOPT ") {
      dest.point = static_cast<std::uint16_t>(read_decimal(kludge.substr(5)));
    }
    out.control += '\x01';
    out.control.append(kludge);
    pos = end + 1;
  }
  out.control += '\0';
  out.text = std::string(text.substr(pos));
  out.to_name = header.to_name;

  out.xmsg.assign(squish_xmsg_size, '\0');
  auto x = platform::as_mutable_bytes(out.xmsg);
  platform::put_u32(x, 0, std::uint32_t{header.attribute} | squish_attr_uid);
  platform::put_text(x, 4, 36, header.from_name);
  platform::put_text(x, 40, 36, header.to_name);
  platform::put_text(x, 76, 72, header.subject);
  const FidoAddress* addresses[] = {&orig, &dest};
  std::size_t at = 148;
  for (const FidoAddress* a : addresses) {
    platform::put_u16(x, at, a->zone);
    platform::put_u16(x, at + 2, a->net);
    platform::put_u16(x, at + 4, a->node);
    platform::put_u16(x, at + 6, a->point);
    at += 8;
  }
  platform::LocalTime written;
  if (read_date_text(header.date_time, written)) {
    platform::put_u16(x, 164, dos_date(written));
    platform::put_u16(x, 166, dos_time(written));
  }
  platform::put_u16(x, 168, dos_date(now));
  platform::put_u16(x, 170, dos_time(now));
  platform::put_u32(x, 174, header.reply_to);
  platform::put_u32(x, 178, header.next_reply);
  platform::put_u32(x, 214, umsgid);
  platform::put_text(x, 218, 20, header.date_time);
  return out;
}

std::string export_squish_message(std::string_view xmsg_bytes, std::string_view control, std::string_view text) {
  const platform::Bytes x = platform::as_bytes(xmsg_bytes);
  MsgHeader header;
  header.attribute = static_cast<std::uint16_t>(platform::get_u32(x, 0));
  header.from_name = platform::get_text(x, 4, 36);
  header.to_name = platform::get_text(x, 40, 36);
  header.subject = platform::get_text(x, 76, 72);
  header.orig_net = platform::get_u16(x, 150);
  header.orig_node = platform::get_u16(x, 152);
  header.dest_net = platform::get_u16(x, 158);
  header.dest_node = platform::get_u16(x, 160);
  header.reply_to = static_cast<std::uint16_t>(platform::get_u32(x, 174));
  header.next_reply = static_cast<std::uint16_t>(platform::get_u32(x, 178));
  header.date_time = platform::get_text(x, 218, 20);
  const MsgHeaderBytes encoded = encode_msg_header(header);
  std::string out(reinterpret_cast<const char*>(encoded.data()), encoded.size());
  control = control.substr(0, control.find('\0'));
  std::size_t pos = 0;
  while (pos < control.size()) {
    std::size_t next = control.find('\x01', pos + 1);
    if (next == std::string_view::npos) next = control.size();
    std::string_view line = control.substr(pos, next - pos);
    if (!line.empty() && line[0] == '\x01') line.remove_prefix(1);
    if (!line.empty()) {
      out += '\x01';
      out.append(line);
      out += '\r';
    }
    pos = next;
  }
  out.append(text.substr(0, text.find('\0')));
  out += '\0';
  return out;
}

}  // namespace

std::string encode_squish_base_header(const SquishBaseHeader& h) {
  std::string out(squish_base_header_size, '\0');
  auto b = platform::as_mutable_bytes(out);
  platform::put_u16(b, 0, squish_base_header_size);
  platform::put_u32(b, 4, h.num_msg);
  platform::put_u32(b, 8, h.high_msg);
  platform::put_u32(b, 12, h.skip_msg);
  platform::put_u32(b, 16, h.high_water);
  platform::put_u32(b, 20, h.uid);
  platform::put_text(b, 24, 80, h.base_name);
  platform::put_u32(b, 104, h.begin_frame);
  platform::put_u32(b, 108, h.last_frame);
  platform::put_u32(b, 112, h.free_frame);
  platform::put_u32(b, 116, h.last_free_frame);
  platform::put_u32(b, 120, h.end_frame);
  platform::put_u32(b, 124, h.max_msg);
  platform::put_u16(b, 128, h.keep_days);
  platform::put_u16(b, 130, squish_frame_header_size);
  return out;
}

bool decode_squish_base_header(platform::Bytes b, SquishBaseHeader& h) {
  if (b.size() < squish_base_header_size || platform::get_u16(b, 0) != squish_base_header_size) return false;
  h.num_msg = platform::get_u32(b, 4);
  h.high_msg = platform::get_u32(b, 8);
  h.skip_msg = platform::get_u32(b, 12);
  h.high_water = platform::get_u32(b, 16);
  h.uid = platform::get_u32(b, 20);
  h.base_name = platform::get_text(b, 24, 80);
  h.begin_frame = platform::get_u32(b, 104);
  h.last_frame = platform::get_u32(b, 108);
  h.free_frame = platform::get_u32(b, 112);
  h.last_free_frame = platform::get_u32(b, 116);
  h.end_frame = platform::get_u32(b, 120);
  h.max_msg = platform::get_u32(b, 124);
  h.keep_days = platform::get_u16(b, 128);
  return true;
}

std::string encode_squish_frame_header(const SquishFrameHeader& h) {
  std::string out(squish_frame_header_size, '\0');
  auto b = platform::as_mutable_bytes(out);
  platform::put_u32(b, 0, squish_frame_id);
  platform::put_u32(b, 4, h.next_frame);
  platform::put_u32(b, 8, h.prev_frame);
  platform::put_u32(b, 12, h.frame_length);
  platform::put_u32(b, 16, h.msg_length);
  platform::put_u32(b, 20, h.clen);
  platform::put_u16(b, 24, h.frame_type);
  return out;
}

bool decode_squish_frame_header(platform::Bytes b, SquishFrameHeader& h) {
  if (b.size() < squish_frame_header_size || platform::get_u32(b, 0) != squish_frame_id) return false;
  h.next_frame = platform::get_u32(b, 4);
  h.prev_frame = platform::get_u32(b, 8);
  h.frame_length = platform::get_u32(b, 12);
  h.msg_length = platform::get_u32(b, 16);
  h.clen = platform::get_u32(b, 20);
  h.frame_type = platform::get_u16(b, 24);
  return true;
}

std::uint32_t squish_hash(std::string_view name) {
  std::uint32_t h = 0;
  for (char c : name) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte >= 'A' && byte <= 'Z') byte = static_cast<unsigned char>(byte - 'A' + 'a');
    h = (h << 4) + byte;
    const std::uint32_t g = h & 0xF0000000u;
    if (g != 0) {
      h |= g >> 24;
      h |= g;
    }
  }
  return h & 0x7FFFFFFFu;
}

// ---------------------------------------------------------------------------

// The open base and its index kept between changes. The index is read
// again only when the index file's size or times moved since it was read or
// last written here (another program changed it), or, under the lock, when
// the base header is not the one this process last saw or wrote: a peer
// always rewrites the header with the index, so a change that left the
// times alone within one clock tick is still noticed.
struct SquishArea::Shared {
  std::string base_path;
  platform::File sqd;
  platform::File sqi;
  bool writable = false;
  // As last read or written; a deque and a byte image with a movable
  // front, so that taking out the first entries (a scan deleting in order)
  // moves nothing here: only the file's entries must move up.
  std::deque<IndexRecord> index;
  std::string index_bytes;  // from `index_front` on: the file's bytes
  std::size_t index_front = 0;
  bool index_known = false;        // `index` is the index file as of `index_stamp`
  bool index_checked = false;      // and was set right (no entry twice) under the lock
  platform::FileInfo index_stamp;
  std::string header_seen;  // the base header bytes last read or written under the lock
  std::size_t hint = 0;     // where the last message was found: a scan goes in order
};

namespace {

using Shared = SquishArea::Shared;

bool read_header(Shared& s, SquishBaseHeader& header, std::string* raw = nullptr) {
  std::string bytes;
  if (!s.sqd.read_at(0, squish_base_header_size, bytes).ok() || !decode_squish_base_header(platform::as_bytes(bytes), header))
    return false;
  if (raw != nullptr) *raw = std::move(bytes);
  return true;
}

// The length of an open file, 0 when it cannot be had: nothing is then read
// past it, and an index of that length does not agree with its header.
std::uint64_t length_or_zero(platform::File& file) {
  std::uint64_t length = 0;
  (void)file.size(length);
  return length;
}

bool same_stamp(const platform::FileInfo& a, const platform::FileInfo& b) {
  return a.exists && b.exists && a.size == b.size && a.mtime_ns == b.mtime_ns && a.ctime_ns == b.ctime_ns &&
         a.inode == b.inode && a.device == b.device;
}

// Brings `index` up to the index file: one fstat, and a read of the whole
// file only when it changed since it was read or written here (or `force`).
bool read_index(Shared& s, bool force = false) {
  platform::FileInfo now;
  if (!s.sqi.info(now).ok()) {
    s.index_known = false;
    return false;
  }
  if (!force && s.index_known && same_stamp(now, s.index_stamp)) return true;
  s.index_known = s.index_checked = false;
  std::string bytes;
  if (!s.sqi.read_at(0, static_cast<std::size_t>(now.size), bytes).ok()) return false;
  const std::vector<IndexRecord> records = decode_index(bytes);
  s.index.assign(records.begin(), records.end());
  s.index_bytes = std::move(bytes);
  s.index_bytes.resize(s.index.size() * squish_index_record_size);  // a torn last entry is no entry
  s.index_front = 0;
  // Taken before the read: a write that raced the read moves the times
  // again, and the next look reads the file anew.
  s.index_stamp = now;
  s.index_known = true;
  return true;
}

// After this process wrote the index under the lock: `index` is the file.
void index_written(Shared& s) {
  s.index_known = s.sqi.info(s.index_stamp).ok();
}

// The position of the message `umsgid` in the index, or its size. Looks
// where the last one was found and just after it first (a scan goes in
// order, and a delete leaves the next message where the last one was),
// then by halving (an index is in the order of its unique ids), and only
// then through every entry.
std::size_t find_position(Shared& s, std::uint32_t umsgid) {
  const std::deque<IndexRecord>& index = s.index;
  const std::size_t n = index.size();
  std::size_t found = n;
  for (std::size_t at : {s.hint, s.hint + 1})
    if (found == n && at < n && index[at].umsgid == umsgid) found = at;
  if (found == n) {
    std::size_t low = 0;
    std::size_t high = n;
    while (low < high) {
      const std::size_t mid = low + (high - low) / 2;
      if (index[mid].umsgid < umsgid) low = mid + 1;
      else high = mid;
    }
    if (low < n && index[low].umsgid == umsgid) found = low;
  }
  for (std::size_t i = 0; found == n && i < n; ++i)
    if (index[i].umsgid == umsgid) found = i;
  if (found < n) s.hint = found;
  return found;
}

bool read_frame(Shared& s, std::uint32_t offset, SquishFrameHeader& frame) {
  std::string bytes;
  return offset >= squish_base_header_size && s.sqd.read_at(offset, squish_frame_header_size, bytes).ok() &&
         decode_squish_frame_header(platform::as_bytes(bytes), frame);
}

bool write_u32_at(platform::File& file, std::uint64_t offset, std::uint32_t value) {
  return file.write_at(offset, u32_bytes(value)).ok();
}

enum class Opened { opened, created, missing, damaged, failed };

Opened open_base(Shared& s, const std::string& base_path, bool writable) {
  s.base_path = base_path;
  s.writable = writable;
  const auto mode = writable ? platform::OpenMode::read_write : platform::OpenMode::read;
  if (platform::Status data = s.sqd.open(base_path + ".sqd", mode); !data.ok())
    return data.missing() ? Opened::missing : Opened::failed;
  SquishBaseHeader header;
  if (!read_header(s, header)) {
    (void)s.sqd.close();
    return Opened::damaged;
  }
  if (!s.sqi.open(base_path + ".sqi", writable ? platform::OpenMode::read_write_create : platform::OpenMode::read).ok()) {
    (void)s.sqd.close();
    return Opened::failed;
  }
  return Opened::opened;
}

// Opens the base or makes it whole: the lastread and index files first
// (empty), then the data file with its base header under its name in one step.
Opened open_or_create(Shared& s, const std::string& base_path) {
  Opened opened = open_base(s, base_path, true);
  if (opened != Opened::missing) return opened;
  std::vector<std::string> made;
  bool ok = true;
  for (const char* extension : {".sql", ".sqi"}) {
    const std::string companion = base_path + extension;
    if (!ok || platform::file_info(companion).exists) continue;
    ok = platform::create_exclusive_empty(companion).ok();
    if (ok) made.push_back(companion);
  }
  SquishBaseHeader header;
  header.base_name = std::string(platform::file_name_part(base_path));
  platform::StagedFile staged;
  ok = ok && staged.stage(platform::directory_part(base_path + ".sqd"), encode_squish_base_header(header)).ok();
  platform::Status published;
  if (ok) published = staged.publish(base_path + ".sqd");
  if (!ok || (!published.ok() && !published.name_taken())) {
    for (const std::string& companion : made) (void)platform::remove_file(companion);
    return Opened::failed;
  }
  opened = open_base(s, base_path, true);
  return opened == Opened::opened && published.ok() ? Opened::created : opened;
}

// A killed writer can leave the index and the base header or the message
// chain apart (an entry more or less, an entry twice, a link half made):
// the index is what readers go by, so the header's counters and the chain
// are set from it again. Only when the header's counters or ends disagree
// with the index is every frame looked at.
bool repair_from_index(Shared& s, SquishBaseHeader& header) {
  std::vector<IndexRecord> unique;
  for (const IndexRecord& r : s.index)
    if (unique.empty() || unique.back().offset != r.offset) unique.push_back(r);
  if (unique.size() != s.index.size()) {
    std::string bytes;
    for (const IndexRecord& r : unique) bytes += encode_index_record(r);
    s.index_known = false;
    if (!s.sqi.write_at(0, bytes).ok() || !s.sqi.truncate(bytes.size()).ok()) return false;
    s.index.assign(unique.begin(), unique.end());
    s.index_bytes = std::move(bytes);
    s.index_front = 0;
    index_written(s);
  }
  const std::size_t n = s.index.size();
  const std::uint32_t first = n ? s.index.front().offset : 0;
  const std::uint32_t last = n ? s.index.back().offset : 0;
  if (header.num_msg == n && header.begin_frame == first && header.last_frame == last) return true;
  for (std::size_t i = 0; i < n; ++i) {
    SquishFrameHeader frame;
    if (!read_frame(s, s.index[i].offset, frame)) return false;
    const std::uint32_t prev = i > 0 ? s.index[i - 1].offset : 0;
    const std::uint32_t next = i + 1 < n ? s.index[i + 1].offset : 0;
    if (frame.prev_frame != prev || frame.next_frame != next) {
      frame.prev_frame = prev;
      frame.next_frame = next;
      if (!s.sqd.write_at(s.index[i].offset, encode_squish_frame_header(frame)).ok()) return false;
    }
    header.uid = std::max(header.uid, s.index[i].umsgid + 1);
    header.end_frame = std::max<std::uint32_t>(header.end_frame,
                                               s.index[i].offset + squish_frame_header_size + frame.frame_length);
  }
  header.num_msg = header.high_msg = static_cast<std::uint32_t>(n);
  header.begin_frame = first;
  header.last_frame = last;
  return s.sqd.write_at(0, encode_squish_base_header(header)).ok();
}

// Whether the index agrees with the base header by its length and its last
// entry, read cheaply (a new message needs no more of it).
bool index_agrees(Shared& s, const SquishBaseHeader& header) {
  const std::uint64_t size = length_or_zero(s.sqi);
  if (size != std::uint64_t{header.num_msg} * squish_index_record_size) return false;
  if (size == 0) return header.begin_frame == 0 && header.last_frame == 0;
  std::string last;
  return s.sqi.read_at(size - squish_index_record_size, squish_index_record_size, last).ok() &&
         last.size() == squish_index_record_size &&
         platform::get_u32(platform::as_bytes(last), 0) == header.last_frame;
}

// A change of the message `umsgid` under the base's lock: `change` gets the
// base header, the message's place in the index and its frame.
// The index kept from the last change is used as it is when neither the
// index file nor the base header moved since; otherwise it is read and set
// right again.
template <typename Change>
bool change_message(Shared& s, std::uint32_t umsgid, Change change) {
  if (!s.writable || !s.sqd.lock_first_byte(squish_lock_wait_ms).ok()) return false;
  SquishBaseHeader header;
  std::string raw;
  bool ok = read_header(s, header, &raw);
  if (ok && raw != s.header_seen) s.index_checked = false;
  ok = ok && read_index(s, !s.index_checked);
  if (ok && !s.index_checked) {
    ok = repair_from_index(s, header);
    s.index_checked = ok;
  }
  const std::size_t position = ok ? find_position(s, umsgid) : 0;
  SquishFrameHeader frame;
  ok = ok && position < s.index.size() && read_frame(s, s.index[position].offset, frame) &&
       frame.frame_type == squish_frame_normal && change(header, position, frame);
  if (ok) {
    const std::string bytes = encode_squish_base_header(header);
    ok = s.sqd.write_at(0, bytes).ok();
    if (ok) s.header_seen = bytes;
  }
  if (!ok) s.index_known = s.index_checked = false;
  s.sqd.unlock_first_byte();
  return ok;
}

class SquishLink : public BaseMessageLink {
 public:
  SquishLink(std::shared_ptr<Shared> shared, std::uint32_t umsgid) : shared_(std::move(shared)), umsgid_(umsgid) {}

  bool still_there() override {
    return read_index(*shared_) && find_position(*shared_, umsgid_) < shared_->index.size();
  }

  bool rewrite_header(const MsgHeader& msg) override {
    return change_message(*shared_, umsgid_, [&](SquishBaseHeader&, std::size_t position, const SquishFrameHeader&) {
      const std::uint64_t at = std::uint64_t{shared_->index[position].offset} + squish_frame_header_size;
      std::string xmsg;
      if (!shared_->sqd.read_at(at, squish_xmsg_size, xmsg).ok() || xmsg.size() < squish_xmsg_size) return false;
      auto x = platform::as_mutable_bytes(xmsg);
      const std::uint32_t attribute = (platform::get_u32(platform::as_bytes(xmsg), 0) & 0xFFFF0000u) | msg.attribute;
      platform::put_u32(x, 0, attribute);
      platform::put_text(x, 4, 36, msg.from_name);
      platform::put_text(x, 40, 36, msg.to_name);
      platform::put_text(x, 76, 72, msg.subject);
      return shared_->sqd.write_at(at, xmsg).ok();
    });
  }

  int remove() override {
    const bool ok = change_message(*shared_, umsgid_, [&](SquishBaseHeader& header, std::size_t position,
                                                          SquishFrameHeader& frame) {
      Shared& s = *shared_;
      const std::uint32_t offset = s.index[position].offset;
      // The index entry goes first: no entry ever points at a frame that is
      // out of the chain.
      // The entries behind it move up by one: the index has no gaps.
      const std::size_t at = position * squish_index_record_size;
      s.index_known = false;
      const std::string_view kept = std::string_view(s.index_bytes).substr(s.index_front);
      if (kept.size() != s.index.size() * squish_index_record_size ||
          !s.sqi.write_at(at, kept.substr(at + squish_index_record_size)).ok() ||
          !s.sqi.truncate((s.index.size() - 1) * squish_index_record_size).ok())
        return false;
      s.index.erase(s.index.begin() + static_cast<std::ptrdiff_t>(position));
      if (2 * position < s.index.size()) {
        // The entries before it move down by one, the front up.
        char* front = s.index_bytes.data() + s.index_front;
        std::memmove(front + squish_index_record_size, front, at);
        s.index_front += squish_index_record_size;
        if (2 * s.index_front > s.index_bytes.size()) {
          s.index_bytes.erase(0, s.index_front);
          s.index_front = 0;
        }
      } else {
        s.index_bytes.erase(s.index_front + at, squish_index_record_size);
      }
      index_written(s);
      // Out of the message chain.
      if (frame.prev_frame != 0) (void)write_u32_at(s.sqd, std::uint64_t{frame.prev_frame} + 4, frame.next_frame);
      else header.begin_frame = frame.next_frame;
      if (frame.next_frame != 0) (void)write_u32_at(s.sqd, std::uint64_t{frame.next_frame} + 8, frame.prev_frame);
      else header.last_frame = frame.prev_frame;
      // Onto the free chain, for other writers to reuse.
      frame.frame_type = squish_frame_free;
      frame.next_frame = 0;
      frame.prev_frame = header.last_free_frame;
      (void)s.sqd.write_at(offset, encode_squish_frame_header(frame));
      if (header.last_free_frame != 0) (void)write_u32_at(s.sqd, std::uint64_t{header.last_free_frame} + 4, offset);
      else header.free_frame = offset;
      header.last_free_frame = offset;
      if (header.num_msg > 0) header.num_msg -= 1;
      header.high_msg = header.num_msg;
      return true;
    });
    return ok ? 0 : -1;
  }

 private:
  std::shared_ptr<Shared> shared_;
  std::uint32_t umsgid_;
};

}  // namespace

void SquishArea::set_right() {
  if (!open_files(true) || !shared_->sqd.lock_first_byte(squish_lock_wait_ms).ok()) return;
  SquishBaseHeader header;
  if (read_header(*shared_, header) && read_index(*shared_, true)) (void)repair_from_index(*shared_, header);
  shared_->index_checked = false;
  shared_->sqd.unlock_first_byte();
}

bool SquishArea::open_files(bool writable) {
  if (shared_ != nullptr && (shared_->writable || !writable)) return true;
  auto shared = std::make_shared<Shared>();
  if (open_base(*shared, area_.path, writable) != Opened::opened) return false;
  shared_ = std::move(shared);
  return true;
}

std::vector<std::string> SquishArea::list(std::string_view) {
  std::vector<std::string> names;
  if (!open_files(false) || !read_index(*shared_)) return names;
  names.reserve(shared_->index.size());
  for (const IndexRecord& record : shared_->index) {
    if (record.offset < squish_base_header_size) continue;
    names.push_back(base_message_name(area_.text, record.umsgid));
  }
  return names;
}

bool SquishArea::open(const std::string& name, StoredMessage& msg, bool writable) {
  msg.close();
  AreaText area;
  std::uint32_t umsgid = 0;
  if (!parse_base_message_name(name, area, umsgid) || !open_files(writable)) return false;
  Shared& s = *shared_;
  // The index as listed, read again when the message is no longer where it said.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt == 1 && !read_index(s, true)) return false;
    const std::size_t position = find_position(s, umsgid);
    if (position >= s.index.size()) continue;
    const IndexRecord* found = &s.index[position];
    SquishFrameHeader frame;
    if (!read_frame(s, found->offset, frame) || frame.frame_type != squish_frame_normal ||
        frame.msg_length < squish_xmsg_size + frame.clen)
      continue;
    std::string bytes;
    const std::uint64_t start = std::uint64_t{found->offset} + squish_frame_header_size;
    if (start + frame.msg_length > length_or_zero(s.sqd) || !s.sqd.read_at(start, frame.msg_length, bytes).ok() ||
        bytes.size() < frame.msg_length ||
        platform::get_u32(platform::as_bytes(bytes), 214) != umsgid)
      continue;
    const std::string_view view(bytes);
    std::string exported = export_squish_message(view.substr(0, squish_xmsg_size),
                                                 view.substr(squish_xmsg_size, frame.clen),
                                                 view.substr(squish_xmsg_size + frame.clen));
    msg.hold_base_message(name, std::move(exported), std::make_unique<SquishLink>(shared_, umsgid));
    return true;
  }
  return false;
}

AddResult SquishArea::add(std::string_view bytes) {
  AddResult result;
  Shared s;
  const Opened opened = open_or_create(s, area_.path);
  if (opened != Opened::opened && opened != Opened::created) return result;
  if (!s.sqd.lock_first_byte(squish_lock_wait_ms).ok()) return result;
  SquishBaseHeader header;
  if (!read_header(s, header) ||
      (!index_agrees(s, header) && (!read_index(s) || !repair_from_index(s, header)))) {
    s.sqd.unlock_first_byte();
    return result;
  }
  const SquishImport message = import_squish_message(bytes, header.uid, platform::local_now());
  result.path = base_message_name(area_.text, header.uid);
  result.outcome = AddOutcome::write_failed;
  const std::uint64_t data_size = length_or_zero(s.sqd);
  const std::uint32_t length =
      static_cast<std::uint32_t>(message.xmsg.size() + message.control.size() + message.text.size());
  // Frames go behind everything in the file, also behind a frame a killed
  // writer left unlisted.
  const std::uint64_t offset = std::max<std::uint64_t>(header.end_frame, data_size);
  if (offset + squish_frame_header_size + length > squish_offset_limit) {
    s.sqd.unlock_first_byte();
    return result;
  }
  SquishFrameHeader frame;
  frame.prev_frame = header.last_frame;
  frame.frame_length = frame.msg_length = length;
  frame.clen = static_cast<std::uint32_t>(message.control.size());
  const IndexRecord record{static_cast<std::uint32_t>(offset), header.uid, squish_hash(message.to_name)};
  const std::uint64_t index_size = std::uint64_t{header.num_msg} * squish_index_record_size;
  // The whole frame, then its index entry, then the link from the frame
  // before it and the base header: an index entry never points at a frame
  // that is not whole.
  bool ok = s.sqd.write_at(offset, encode_squish_frame_header(frame) + message.xmsg + message.control + message.text).ok();
  ok = ok && s.sqi.write_at(index_size, encode_index_record(record)).ok();
  ok = ok && (header.last_frame == 0 || write_u32_at(s.sqd, std::uint64_t{header.last_frame} + 4, record.offset));
  if (ok) {
    if (header.begin_frame == 0) header.begin_frame = record.offset;
    header.last_frame = record.offset;
    header.end_frame = static_cast<std::uint32_t>(offset + squish_frame_header_size + length);
    header.num_msg += 1;
    header.high_msg = header.num_msg;
    header.uid += 1;
    ok = s.sqd.write_at(0, encode_squish_base_header(header)).ok();
  }
  if (ok) {
    result.outcome = AddOutcome::added;
  } else {
    // Put back as it was: the link, the index entry, the frame.
    if (frame.prev_frame != 0) (void)write_u32_at(s.sqd, std::uint64_t{frame.prev_frame} + 4, 0);
    (void)s.sqi.truncate(index_size);
    (void)s.sqd.truncate(data_size);
  }
  s.sqd.unlock_first_byte();
  return result;
}

}  // namespace netmail
