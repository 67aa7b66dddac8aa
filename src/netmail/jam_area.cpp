/*
 * Converts netmail between stored-message bytes (header plus text with \1 control lines) and JAM
 * records, and serves a JAM base as a message area. export_jam_message builds stored bytes from a
 * JAM header, subfields and text; import_jam_message goes back, absorbing only control lines it
 * can rebuild byte for byte. JamArea lists live messages from the index, opens one by exporting
 * it, and adds one by importing and appending under the base lock. Each opened message holds a
 * JamLink sharing the area's files, whose rewrites and deletions run under the lock and raise
 * ModCounter.
 */
#include "netmail/jam_area.h"

#include <algorithm>
#include <array>

#include "netmail/control_lines.h"
#include "netmail/fido_address.h"
#include "netmail/msg_directory.h"

namespace netmail {

namespace {

struct AttributePair {
  std::uint16_t msg_bit;
  std::uint32_t jam_bit;
};
// Each pair links one stored-message attribute bit to its JAM bit; both conversion functions walk
// this table, so a pair added here changes both directions.
constexpr std::array<AttributePair, 12> attribute_pairs{{
    {attr_pvt, jam_attr_private},   {attr_cra, jam_attr_crash},      {attr_rcv, jam_attr_read},
    {attr_snt, jam_attr_sent},      {attr_att, jam_attr_fileattach}, {attr_trs, jam_attr_intransit},
    {attr_orp, jam_attr_orphan},    {attr_ks, jam_attr_killsent},    {attr_loc, jam_attr_local},
    {attr_hld, jam_attr_hold},      {attr_frq, jam_attr_filerequest}, {attr_rrq, jam_attr_receiptreq},
}};
// The FTS-0001 bits without a JAM bit, kept in Attribute2 at their places.
constexpr std::uint16_t unpaired_msg_bits = attr_unused | attr_rrc | attr_arq | attr_urq;

// FLAGS words that a JAM base keeps as attribute bits, in the order they
// are written back.
struct FlagBit {
  std::string_view word;
  std::uint32_t jam_bit;
};
// flags_text writes words in this order, and import_jam_message turns words into bits only when
// that rewrite gives the same line. So 'FLAGS DIR KFS' becomes two bits, while 'FLAGS KFS DIR'
// stays text.
constexpr std::array<FlagBit, 6> flag_bits{{{"DIR", jam_attr_direct},
                                            {"IMM", jam_attr_immediate},
                                            {"KFS", jam_attr_killfile},
                                            {"TFS", jam_attr_truncfile},
                                            {"LOK", jam_attr_locked},
                                            {"CFM", jam_attr_confirmreq}}};

std::string control_line(std::string_view text) { return "\x01" + std::string(text) + "\r"; }

// "Z:N/F[.P][@domain]" as OADDRESS and DADDRESS hold it.
FidoAddress read_base_address(std::string_view text) {
  // The domain is cut off before parsing because a FidoAddress has no field for it.
  return parse_address(text.substr(0, text.find('@')));
}

// Joins the words of the set bits in flag_bits order, then `other_words`, all blank-separated: DIR
// and KFS set, with 'ZON' as other words, give 'DIR KFS ZON'.
std::string flags_text(std::uint32_t attribute, std::string_view other_words) {
  std::string words;
  for (const FlagBit& flag : flag_bits) {
    if ((attribute & flag.jam_bit) == 0) continue;
    if (!words.empty()) words += ' ';
    words += flag.word;
  }
  if (!other_words.empty()) {
    if (!words.empty()) words += ' ';
    words += other_words;
  }
  return words;
}

// The comparison is case-sensitive, unlike starts_with_ignoring_case, so 'intl ' is not taken for
// an INTL line.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The standard date text as a JAM time; false for any other form.
bool read_jam_date(std::string_view text, std::uint32_t& seconds) {
  platform::LocalTime time;
  // On other forms `seconds` is left untouched and the caller's fallback applies.
  if (!netmail::read_date_text(text, time)) return false;
  seconds = jam_time(time);
  return true;
}

// Keeps at most width - 1 characters, the cut that update_name_subfield also uses to compare a
// subfield with a header field; width must be at least 1.
std::string cut(std::string_view text, std::size_t width) { return std::string(text.substr(0, width - 1)); }

}  // namespace

// Starts from the unpaired bits kept in Attribute2 and adds each paired bit set in `attribute`;
// JAM bits outside the table, such as deleted, netmail or the FLAGS bits, never reach the result.
std::uint16_t jam_to_msg_attribute(std::uint32_t attribute, std::uint32_t attribute2) {
  std::uint16_t out = static_cast<std::uint16_t>(attribute2 & unpaired_msg_bits);
  for (const AttributePair& pair : attribute_pairs)
    if (attribute & pair.jam_bit) out = static_cast<std::uint16_t>(out | pair.msg_bit);
  return out;
}

// Sets or clears only the paired bits in `attribute`, so netmail, deleted and FLAGS bits survive a
// header rewrite; in `attribute2` only the unpaired bits are replaced.
void msg_to_jam_attribute(std::uint16_t msg_attribute, std::uint32_t& attribute, std::uint32_t& attribute2) {
  for (const AttributePair& pair : attribute_pairs) {
    if (msg_attribute & pair.msg_bit) attribute |= pair.jam_bit;
    else attribute &= ~pair.jam_bit;
  }
  attribute2 = (attribute2 & ~std::uint32_t{unpaired_msg_bits}) | (msg_attribute & unpaired_msg_bits);
}

std::string export_jam_message(const JamMsgHeader& jam, const std::vector<JamSubfield>& subfields,
                               std::string_view text, MsgHeader& header) {
  header = MsgHeader{};
  FidoAddress orig;
  FidoAddress dest;
  std::string head_lines;
  std::string tail_lines;
  std::string seen_by;
  std::string other_flags;
  for (const JamSubfield& sub : subfields) {
    switch (sub.lo_id) {
      // A repeated address, name or subject subfield replaces the earlier one, while control-line
      // subfields accumulate in order.
      case jam_sub_oaddress: orig = read_base_address(sub.data); break;
      case jam_sub_daddress: dest = read_base_address(sub.data); break;
      case jam_sub_sendername: header.from_name = cut(sub.data, from_name_width); break;
      case jam_sub_recvrname: header.to_name = cut(sub.data, to_name_width); break;
      case jam_sub_subject: header.subject = cut(sub.data, subject_width); break;
      case jam_sub_msgid: head_lines += control_line("MSGID: " + sub.data); break;
      case jam_sub_replyid: head_lines += control_line("REPLY: " + sub.data); break;
      case jam_sub_pid: head_lines += control_line("PID: " + sub.data); break;
      case jam_sub_tzutcinfo: head_lines += control_line("TZUTC: " + sub.data); break;
      case jam_sub_trace: tail_lines += control_line("Via " + sub.data); break;
      case jam_sub_path2d: tail_lines += control_line("PATH: " + sub.data); break;
      // SEEN-BY lines are written without the \1 mark and go after the text.
      case jam_sub_seenby2d: seen_by += "SEEN-BY: " + sub.data + "\r"; break;
      case jam_sub_flags:
        if (!other_flags.empty()) other_flags += ' ';
        other_flags += sub.data;
        break;
      case jam_sub_ftskludge:
        // A raw kludge starting with 'Via ' is a trace line and goes after the text with the Via
        // and PATH lines; every other raw kludge goes before the text.
        if (starts_with(sub.data, "Via ")) tail_lines += control_line(sub.data);
        else head_lines += control_line(sub.data);
        break;
      default: break;  // attached files, requests and the like: not lines of a stored message
    }
  }
  header.date_time = format_date_text(jam_local_time(jam.date_written));
  // These are 32-bit numbers in JAM; the casts keep their low 16 bits.
  header.times_read = static_cast<std::uint16_t>(jam.times_read);
  header.cost = static_cast<std::uint16_t>(jam.cost);
  header.orig_net = orig.net;
  header.orig_node = orig.node;
  header.dest_net = dest.net;
  header.dest_node = dest.node;
  header.reply_to = static_cast<std::uint16_t>(jam.reply_to);
  header.next_reply = static_cast<std::uint16_t>(jam.reply_1st);
  header.attribute = jam_to_msg_attribute(jam.attribute, jam.attribute2);

  const MsgHeaderBytes encoded = encode_msg_header(header);
  std::string out(reinterpret_cast<const char*>(encoded.data()), encoded.size());
  // INTL is written only when both zones are known. Import leaves zone 0 for a message without
  // INTL, so such a message comes back without one.
  if (orig.zone != 0 && dest.zone != 0) out += intl_line(dest, orig);
  out += point_lines(orig, dest);
  out += head_lines;
  const std::string flags = flags_text(jam.attribute, other_flags);
  if (!flags.empty()) out += control_line("FLAGS " + flags);
  out += text;
  out += seen_by;
  out += tail_lines;
  // The NUL ends the stored message.
  out += '\0';
  return out;
}

// Walks the text line by line at CR, copying plain lines to `out.text` unchanged. Of each
// recognized control line only the first occurrence is absorbed, and INTL, FMPT, TOPT and FLAGS
// are absorbed only when rewriting them gives the same text. Anything else, repeats included,
// becomes a raw kludge subfield in text order.
JamImport import_jam_message(std::string_view msg_bytes, std::uint32_t now) {
  JamImport out;
  MsgHeader header;
  std::string_view text = split_stored_message(msg_bytes, header);

  FidoAddress orig{0, header.orig_net, header.orig_node, 0};
  FidoAddress dest{0, header.dest_net, header.dest_node, 0};
  bool have_intl = false, have_fmpt = false, have_topt = false, have_flags = false;
  bool have_msgid = false, have_reply = false, have_pid = false, have_tzutc = false;
  std::uint32_t flag_attribute = 0;
  std::string kludges;  // subfields of the control lines, in text order
  std::string flags_rest;
  std::string msgid, reply;

  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\r', pos);
    const bool has_cr = end != std::string_view::npos;
    if (!has_cr) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    // A last line without CR is copied without one, so the text's ending is kept.
    pos = has_cr ? end + 1 : end;
    if (line.empty() || line[0] != '\x01') {
      out.text.append(line);
      if (has_cr) out.text += '\r';
      continue;
    }
    const std::string_view kludge = line.substr(1);
    const std::string whole = control_line(kludge);
    // When a prefix test passes but the line is not absorbed, the else-if chain is left and the
    // line falls through to the raw kludge at the end.
    if (!have_intl && starts_with(kludge, "INTL ")) {
      const std::vector<std::string> words = split_words(kludge.substr(5));
      if (words.size() == 2) {
        FidoAddress to = parse_address(words[0]);
        FidoAddress from = parse_address(words[1]);
        // 'INTL 2:450/12 2:5020/1' rewrites identically and is absorbed. A point, a domain or
        // extra blanks change the rewrite, and the line stays raw.
        if (to.zone != 0 && from.zone != 0 && intl_line(to, from) == whole) {
          // Points already taken from FMPT or TOPT lines are kept.
          dest = {to.zone, to.net, to.node, dest.point};
          orig = {from.zone, from.net, from.node, orig.point};
          have_intl = true;
          continue;
        }
      }
    } else if (!have_fmpt && starts_with(kludge, "FMPT ")) {
      const long point = read_decimal(kludge.substr(5));
      // 'FMPT 07' reads 7 but rewrites as 'FMPT 7', so it stays raw; point 0 and values above
      // 65535 stay raw as well.
      if (point > 0 && point <= 0xFFFF && "FMPT " + std::to_string(point) == kludge) {
        orig.point = static_cast<std::uint16_t>(point);
        have_fmpt = true;
        continue;
      }
    } else if (!have_topt && starts_with(kludge, "TOPT ")) {
      const long point = read_decimal(kludge.substr(5));
      if (point > 0 && point <= 0xFFFF && "TOPT " + std::to_string(point) == kludge) {
        dest.point = static_cast<std::uint16_t>(point);
        have_topt = true;
        continue;
      }
    } else if (!have_msgid && starts_with(kludge, "MSGID: ")) {
      msgid = std::string(kludge.substr(7));
      // The ID text is also kept for the header's CRC.
      append_jam_subfield(kludges, jam_sub_msgid, msgid);
      have_msgid = true;
      continue;
    } else if (!have_reply && starts_with(kludge, "REPLY: ")) {
      reply = std::string(kludge.substr(7));
      append_jam_subfield(kludges, jam_sub_replyid, reply);
      have_reply = true;
      continue;
    } else if (!have_pid && starts_with(kludge, "PID: ")) {
      append_jam_subfield(kludges, jam_sub_pid, kludge.substr(5));
      have_pid = true;
      continue;
    } else if (!have_tzutc && starts_with(kludge, "TZUTC: ")) {
      append_jam_subfield(kludges, jam_sub_tzutcinfo, kludge.substr(7));
      have_tzutc = true;
      continue;
    } else if (!have_flags && starts_with(kludge, "FLAGS ")) {
      // Words with an attribute bit become that bit when the line is written
      // back the same way; otherwise the line is kept as it stands.
      std::uint32_t bits = 0;
      std::string rest;
      for (const std::string& word : split_words(kludge.substr(6))) {
        std::uint32_t bit = 0;
        for (const FlagBit& flag : flag_bits)
          if (flag.word == word) bit = flag.jam_bit;
        // A word becomes a bit only while no other word has been kept and its bit is still free.
        // After the first kept word, everything goes to `rest`, since flags_text writes bits
        // before other words.
        if (bit != 0 && (bits & bit) == 0 && rest.empty()) {
          bits |= bit;
          continue;
        }
        if (!rest.empty()) rest += ' ';
        rest += word;
      }
      have_flags = true;
      if ("FLAGS " + flags_text(bits, rest) == kludge) {
        flag_attribute = bits;
        flags_rest = rest;
      } else {
        // Here the words stay as written with no bits set, and export writes them back unchanged.
        flags_rest = std::string(kludge.substr(6));
      }
      continue;
    }
    // Unrecognized lines and repeats are kept whole, and export puts them back before the text, or
    // after it when they start with 'Via '.
    append_jam_subfield(kludges, jam_sub_ftskludge, kludge);
  }

  // A message without INTL keeps zone 0: its zones are not known here.
  if (!have_intl) orig.zone = dest.zone = 0;
  std::string& subs = out.subfields;
  // Subfield order is addresses, names, subject, then absorbed and raw control lines in text
  // order, then the FLAGS words.
  append_jam_subfield(subs, jam_sub_oaddress, format_address(orig));
  append_jam_subfield(subs, jam_sub_daddress, format_address(dest));
  append_jam_subfield(subs, jam_sub_sendername, header.from_name);
  append_jam_subfield(subs, jam_sub_recvrname, header.to_name);
  append_jam_subfield(subs, jam_sub_subject, header.subject);
  subs += kludges;
  if (!flags_rest.empty()) append_jam_subfield(subs, jam_sub_flags, flags_rest);

  JamMsgHeader& jam = out.header;
  // A date text in any other form gets the time of the import.
  if (!read_jam_date(header.date_time, jam.date_written)) jam.date_written = now;
  jam.date_processed = now;
  jam.times_read = header.times_read;
  jam.cost = header.cost;
  jam.reply_to = header.reply_to;
  jam.reply_1st = header.next_reply;
  if (have_msgid) jam.msgid_crc = jam_crc32(msgid);
  if (have_reply) jam.reply_crc = jam_crc32(reply);
  // The netmail bit and the absorbed FLAGS bits come first, with the paired attribute bits set on
  // top.
  jam.attribute = jam_attr_netmail | flag_attribute;
  msg_to_jam_attribute(header.attribute, jam.attribute, jam.attribute2);
  // Passed on for the index record, which rewrite_header also starts with the CRC of to_name.
  out.to_crc = jam_crc32(header.to_name);
  return out;
}

// ---------------------------------------------------------------------------

struct JamArea::Shared {
  // One set of open base files shared by the area and every JamLink it handed out, so the files
  // outlive a reopen of the area.
  JamBaseFiles files;
  // True only when the files were opened for writing; change_message refuses a read-only set.
  bool writable = false;
  bool counted = false;  // ActiveMsgs has been checked against the index in this run
  std::uint32_t base_msg_num = 0;  // as the listing read it (0: not yet read)
};

namespace {

// Reads the index entry of message `number`: its header offset (0 when
// there is none).
std::uint32_t header_offset_of(JamBaseFiles& files, const JamBaseHeader& base, std::uint32_t number) {
  if (number < base.base_msg_num) return 0;
  // The entry of message n lies at (n - BaseMsgNum) * record size, and its header offset is the
  // second 32-bit word. Offsets inside the base header, and the all-ones value, mean no message.
  const std::uint64_t entry = std::uint64_t{number - base.base_msg_num} * jam_index_record_size;
  std::string record;
  if (!files.jdx.read_at(entry, jam_index_record_size, record).ok() || record.size() < jam_index_record_size) return 0;
  const std::uint32_t offset = platform::get_u32(platform::as_bytes(record), 4);
  return offset < jam_base_header_size || offset == 0xFFFFFFFFu ? 0 : offset;
}

// Reads the header and subfields at `offset`: false when they are not a
// whole message header.
bool read_message_header(JamBaseFiles& files, std::uint32_t offset, JamMsgHeader& header, std::string& subfields) {
  // One read takes the header and, usually, all of its subfields.
  constexpr std::size_t usual_size = 1024;
  std::string head;
  if (!files.jhr.read_at(offset, usual_size, head).ok() || !decode_jam_msg_header(platform::as_bytes(head), header))
    return false;
  // When the subfields fit in the first read they are taken from it, and no second read is made.
  if (head.size() >= jam_msg_header_size + header.subfield_len) {
    subfields = head.substr(jam_msg_header_size, header.subfield_len);
    return true;
  }
  // A damaged length is not read (nor allocated) past the end of the file.
  std::uint64_t jhr_size = 0;
  (void)files.jhr.size(jhr_size);  // unknown: 0, and nothing is read past it
  // A damaged SubfieldLen of several gigabytes fails here instead of being read.
  if (std::uint64_t{offset} + jam_msg_header_size + header.subfield_len > jhr_size) return false;
  if (!files.jhr.read_at(std::uint64_t{offset} + jam_msg_header_size, header.subfield_len, subfields).ok()) return false;
  return subfields.size() == header.subfield_len;
}

// A change of one message under the base's lock: `change` gets the base
// header (ActiveMsgs already checked against the index once in the run), the
// message's header offset and its header and subfields as they are now;
// afterwards ModCounter goes up and the base header is written back.
template <typename Change>
bool change_message(JamArea::Shared& shared, std::uint32_t number, Change change) {
  JamBaseFiles& files = shared.files;
  // Nothing is locked for a read-only set; once the lock is held, every path below reaches the
  // unlock.
  if (!shared.writable || !lock_jam_base(files)) return false;
  JamBaseHeader base;
  bool ok = reread_jam_base_header(files, base);
  // ActiveMsgs is recounted from the index once per run, on the first change.
  if (ok && !shared.counted) {
    base.active_msgs = count_active_jam_messages(files);
    shared.counted = true;
  }
  const std::uint32_t offset = ok ? header_offset_of(files, base, number) : 0;
  JamMsgHeader header;
  std::string subfields;
  // A deleted message is left alone. A false from `change` leaves the base header unwritten,
  // ModCounter included.
  ok = offset != 0 && read_message_header(files, offset, header, subfields) &&
       (header.attribute & jam_attr_deleted) == 0 && change(base, offset, header, subfields);
  if (ok) {
    base.mod_counter += 1;
    ok = write_jam_base_header(files, base);
  }
  unlock_jam_base(files);
  return ok;
}

// Replaces the data of the first subfield `lo_id` (or adds one) when the
// header's field no longer shows it.
void update_name_subfield(std::vector<JamSubfield>& subs, std::uint16_t lo_id, const std::string& field,
                          std::size_t width) {
  // Header fields hold names cut to width - 1, so a subfield whose cut form still equals the field
  // was not changed and keeps its longer text; only a changed name replaces it.
  for (JamSubfield& sub : subs) {
    if (sub.lo_id != lo_id) continue;
    if (cut(sub.data, width) != field) sub.data = field;
    return;
  }
  // A name without a subfield gets one only when the name is not empty.
  if (!field.empty()) subs.push_back({lo_id, field});
}

class JamLink : public BaseMessageLink {
 public:
  // Holding the Shared pointer keeps the area's files open for as long as this link lives, even
  // after the area reopens them.
  JamLink(std::shared_ptr<JamArea::Shared> shared, std::uint32_t number)
      : shared_(std::move(shared)), number_(number) {}

  // Rereads the base header and the message header without the lock; false when the entry is gone
  // or unreadable, or the message is marked deleted.
  bool still_there() override {
    JamBaseFiles& files = shared_->files;
    JamBaseHeader base;
    if (!reread_jam_base_header(files, base)) return false;
    const std::uint32_t offset = header_offset_of(files, base, number_);
    JamMsgHeader header;
    std::string subfields;
    return offset != 0 && read_message_header(files, offset, header, subfields) &&
           (header.attribute & jam_attr_deleted) == 0;
  }

  bool rewrite_header(const MsgHeader& msg) override {
    return change_message(*shared_, number_, [&](JamBaseHeader&, std::uint32_t offset, JamMsgHeader& header,
                                                 const std::string& subfield_bytes) {
      JamBaseFiles& files = shared_->files;
      msg_to_jam_attribute(msg.attribute, header.attribute, header.attribute2);
      std::vector<JamSubfield> subs = decode_jam_subfields(subfield_bytes);
      update_name_subfield(subs, jam_sub_sendername, msg.from_name, from_name_width);
      update_name_subfield(subs, jam_sub_recvrname, msg.to_name, to_name_width);
      update_name_subfield(subs, jam_sub_subject, msg.subject, subject_width);
      std::string encoded;
      for (const JamSubfield& sub : subs) append_jam_subfield(encoded, sub.lo_id, sub.data);
      // Subfields of unchanged length are overwritten in place together with the header.
      if (encoded.size() == subfield_bytes.size())
        return files.jhr.write_at(offset, encode_jam_msg_header(header) + encoded).ok();
      // Subfields of another length: the new header goes to the end, the
      // index entry points at it, and only then is the old one marked
      // deleted, so a kill leaves the message readable in one form or the other.
      const JamMsgHeader old = header;
      header.subfield_len = static_cast<std::uint32_t>(encoded.size());
      std::uint64_t end = 0;
      // The appended record must end within jam_offset_limit, and the header file's size must be
      // known.
      if (!files.jhr.size(end).ok() || end + jam_msg_header_size + encoded.size() > jam_offset_limit) return false;
      JamBaseHeader base;
      // BaseMsgNum is read again under the lock to locate the index entry.
      if (!reread_jam_base_header(files, base)) return false;
      std::string record;
      // The index record holds the recipient-name CRC, then the new header offset.
      platform::append_u32(record, jam_crc32(msg.to_name));
      platform::append_u32(record, static_cast<std::uint32_t>(end));
      const std::uint64_t entry = std::uint64_t{number_ - base.base_msg_num} * jam_index_record_size;
      // A failed append is cut off so that the header file keeps no partial record.
      if (!files.jhr.write_at(end, encode_jam_msg_header(header) + encoded).ok()) {
        (void)files.jhr.truncate(end);
        return false;
      }
      // The index still points at the old header, so the appended copy is cut off again.
      if (!files.jdx.write_at(entry, record).ok()) {
        (void)files.jhr.truncate(end);
        return false;
      }
      // Only the old header is rewritten, with its old SubfieldLen, so its subfields stay where
      // they were.
      JamMsgHeader gone = old;
      gone.attribute |= jam_attr_deleted;
      (void)files.jhr.write_at(offset, encode_jam_msg_header(gone));
      // ActiveMsgs is unchanged because the message stays live under the same number.
      return true;
    });
  }

  int remove() override {
    const bool ok = change_message(*shared_, number_, [&](JamBaseHeader& base, std::uint32_t offset,
                                                          JamMsgHeader& header, const std::string&) {
      // Only the Deleted bit is set, while the index entry and text stay; the count drops by one
      // but never below zero.
      header.attribute |= jam_attr_deleted;
      if (!shared_->files.jhr.write_at(offset, encode_jam_msg_header(header)).ok()) return false;
      if (base.active_msgs > 0) base.active_msgs -= 1;
      return true;
    });
    // Returns 0 on success, and -1 when the base could not be locked, the message had no live
    // header, or the write failed.
    return ok ? 0 : -1;
  }

 private:
  std::shared_ptr<JamArea::Shared> shared_;
  std::uint32_t number_;
};

}  // namespace

// Lets list() write the live count it finds back into ActiveMsgs.
void JamArea::set_right() { set_right_ = true; }

// Sets ActiveMsgs to `live` under the lock, when it still disagrees.
void JamArea::set_active_count(std::uint32_t live) {
  // Opening for writing may replace a read-only set. ModCounter rises only when the count actually
  // changes.
  if (!open_files(true) || !lock_jam_base(shared_->files)) return;
  JamBaseHeader base;
  if (reread_jam_base_header(shared_->files, base) && base.active_msgs != live) {
    base.active_msgs = live;
    base.mod_counter += 1;
    (void)write_jam_base_header(shared_->files, base);
  }
  // Marked counted whenever the lock was held, so change_message does not recount in this run.
  shared_->counted = true;
  unlock_jam_base(shared_->files);
}

bool JamArea::open_files(bool writable) {
  // An existing set is reused unless writing is asked of a read-only one. A new set then replaces
  // it, earlier links keep the old one open, and a failed open leaves the previous set in place.
  if (shared_ != nullptr && (shared_->writable || !writable)) return true;
  auto shared = std::make_shared<Shared>();
  JamBaseHeader base;
  if (open_jam_files(area_.path, writable, shared->files, base) != JamOpen::opened) return false;
  shared->writable = writable;
  shared_ = std::move(shared);
  return true;
}

std::vector<std::string> JamArea::list(std::string_view) {
  std::vector<std::string> names;
  JamBaseHeader base;
  if (!open_files(false) || !reread_jam_base_header(shared_->files, base)) return names;
  JamBaseFiles& files = shared_->files;
  std::string index;
  std::uint64_t index_size = 0;
  (void)files.jdx.size(index_size);  // unknown: 0, an empty listing
  // The whole index is read at once, and a trailing partial record is dropped by the division
  // below.
  if (!files.jdx.read_at(0, static_cast<std::size_t>(index_size), index).ok()) return names;
  const std::size_t entries = index.size() / jam_index_record_size;
  std::string head;
  JamMsgHeader header;
  for (std::size_t i = 0; i < entries; ++i) {
    const std::uint32_t offset = platform::get_u32(platform::as_bytes(index), i * jam_index_record_size + 4);
    // Empty entries and deleted headers are skipped, but i still counts every position, so entry i
    // is always message BaseMsgNum + i.
    if (offset < jam_base_header_size || offset == 0xFFFFFFFFu) continue;
    if (!files.jhr.read_at(offset, jam_msg_header_size, head).ok() || !decode_jam_msg_header(platform::as_bytes(head), header))
      continue;
    if (header.attribute & jam_attr_deleted) continue;
    const std::uint64_t number = std::uint64_t{base.base_msg_num} + i;
    // Numbers beyond 32 bits cannot be named, so the listing stops there.
    if (number > 0xFFFFFFFFu) break;
    names.push_back(base_message_name(area_.text, static_cast<std::uint32_t>(number)));
  }
  // Remembered so that open() resolves names against the BaseMsgNum the listing used.
  shared_->base_msg_num = base.base_msg_num;
  // The live messages were counted on the way: ActiveMsgs is set right
  // when a killed change left it off.
  if (set_right_ && base.active_msgs != names.size()) set_active_count(static_cast<std::uint32_t>(names.size()));
  return names;
}

bool JamArea::open(const std::string& name, StoredMessage& msg, bool writable) {
  msg.close();
  AreaText area;
  std::uint32_t number = 0;
  JamBaseHeader base;
  // Opening for writing may replace a read-only set, and links from earlier opens keep theirs.
  if (!parse_base_message_name(name, area, number) || !open_files(writable)) return false;
  // The first number as the listing found it (a base is renumbered only by
  // a packer, never while messages are worked on).
  if (shared_->base_msg_num != 0) base.base_msg_num = shared_->base_msg_num;
  else if (!reread_jam_base_header(shared_->files, base)) return false;
  JamBaseFiles& files = shared_->files;
  const std::uint32_t offset = header_offset_of(files, base, number);
  JamMsgHeader header;
  std::string subfields;
  // An entry without a header, an unreadable header or a deleted one makes the name unopenable.
  if (offset == 0 || !read_message_header(files, offset, header, subfields) || (header.attribute & jam_attr_deleted))
    return false;
  std::string text;
  std::uint64_t jdt_size = 0;
  (void)files.jdt.size(jdt_size);  // unknown: 0, and the text is not read
  // The text must lie wholly within the text file before it is read.
  if (std::uint64_t{header.offset} + header.txt_len > jdt_size ||
      !files.jdt.read_at(header.offset, header.txt_len, text).ok())
    return false;
  MsgHeader decoded;
  std::string bytes = export_jam_message(header, decode_jam_subfields(subfields), text, decoded);
  // The exported bytes go to `msg` with a JamLink for `number`, through which later header
  // rewrites and removals run.
  msg.hold_base_message(name, std::move(bytes), std::make_unique<JamLink>(shared_, number));
  return true;
}

AddResult JamArea::add(std::string_view bytes) {
  AddResult result;
  // One time stamp serves as the creation time of a new base and as the message's date processed,
  // and as its date written when the date text does not read.
  const std::uint32_t now = jam_now();
  JamBaseFiles files;
  JamBaseHeader base;
  // Posting uses its own file set, not the shared one, and creates the base when it is missing.
  const JamOpen opened = open_or_create_jam_base(area_.path, now, files, base);
  // Any other open result, and a failed lock or reread, return `result` as constructed.
  if (opened != JamOpen::opened && opened != JamOpen::created) return result;
  if (!lock_jam_base(files)) return result;
  if (!reread_jam_base_header(files, base)) {
    unlock_jam_base(files);
    return result;
  }
  // A killed run can leave ActiveMsgs off by the message in flight: the
  // first posting of a run sets it right (counting once per run and base).
  auto& counted = memos_.counted_bases;
  // memos_.counted_bases holds each base path recounted in this run, each path once.
  if (std::find(counted.begin(), counted.end(), area_.path) == counted.end()) {
    base.active_msgs = count_active_jam_messages(files);
    counted.push_back(area_.path);
  }
  JamImport message = import_jam_message(bytes, now);
  JamLengths before;
  const JamAppend appended =
      append_jam_record(files, base, message.header, message.subfields, message.text, message.to_crc, before);
  // The name is set from the header's number even when the append fails.
  result.path = base_message_name(area_.text, message.header.message_number);
  if (appended == JamAppend::appended) {
    base.active_msgs += 1;
    // A base created for this message keeps its ModCounter, while an existing one goes up by one.
    if (opened == JamOpen::opened) base.mod_counter += 1;
    if (write_jam_base_header(files, base)) {
      result.outcome = AddOutcome::added;
    } else {
      // When the base header cannot be written, the files are cut back to the lengths saved in
      // `before`, so they hold no message the header does not count.
      cut_jam_back(files, before);
      result.outcome = AddOutcome::write_failed;
    }
  } else {
    result.outcome = AddOutcome::write_failed;
  }
  unlock_jam_base(files);
  return result;
}

}  // namespace netmail
