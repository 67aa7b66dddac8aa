/*
 * Converts the 190-byte stored-message header between its byte image and MsgHeader, and reads and
 * writes the date text kept in date_time. split_stored_message pads a short message to a full
 * header before decoding, so that decode cannot fail, and gives a view of the text behind the
 * header. format_date_text and read_date_text share month_abbrev.
 */
#include "netmail/msg_header.h"

#include "platform/text_format.h"

namespace netmail {

MsgHeaderBytes encode_msg_header(const MsgHeader& h) {
  // Zero-filled, so every text byte past a field's content is NUL.
  MsgHeaderBytes bytes{};
  platform::MutableBytes out(bytes);
  platform::put_text(out, 0, from_name_width, h.from_name);
  platform::put_text(out, 36, to_name_width, h.to_name);
  platform::put_text(out, 72, subject_width, h.subject);
  platform::put_text(out, msg_date_offset, date_time_width, h.date_time);
  platform::put_u16(out, 164, h.times_read);
  platform::put_u16(out, 166, h.dest_node);
  platform::put_u16(out, 168, h.orig_node);
  platform::put_u16(out, 170, h.cost);
  platform::put_u16(out, 172, h.orig_net);
  platform::put_u16(out, 174, h.dest_net);
  for (std::size_t i = 0; i < h.fill.size(); ++i) out[176 + i] = h.fill[i];
  platform::put_u16(out, 184, h.reply_to);
  platform::put_u16(out, 186, h.attribute);
  platform::put_u16(out, 188, h.next_reply);
  return bytes;
}

bool decode_msg_header(platform::Bytes in, MsgHeader& h) {
  // Every read below reaches up to byte 189, so shorter input is refused before any field of h is
  // changed.
  if (in.size() < msg_header_size) return false;
  h.from_name = platform::get_text(in, 0, from_name_width);
  h.to_name = platform::get_text(in, 36, to_name_width);
  h.subject = platform::get_text(in, 72, subject_width);
  h.date_time = platform::get_text(in, msg_date_offset, date_time_width);
  h.times_read = platform::get_u16(in, 164);
  h.dest_node = platform::get_u16(in, 166);
  h.orig_node = platform::get_u16(in, 168);
  h.cost = platform::get_u16(in, 170);
  h.orig_net = platform::get_u16(in, 172);
  h.dest_net = platform::get_u16(in, 174);
  for (std::size_t i = 0; i < h.fill.size(); ++i) h.fill[i] = in[176 + i];
  h.reply_to = platform::get_u16(in, 184);
  h.attribute = platform::get_u16(in, 186);
  h.next_reply = platform::get_u16(in, 188);
  return true;
}

std::string_view month_abbrev(int month) {
  static constexpr const char* names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (month < 1 || month > 12) return {};
  return names[month - 1];
}

std::string format_date_text(const platform::LocalTime& t) {
  std::string month(month_abbrev(t.month));
  // The year written in decimal with its first two digits dropped.
  int two_digit = t.year;
  int modulus = 1;
  // Multiplies modulus by 10 for each digit past the first two: for 2026, y runs 2026, then 202,
  // and stops at 20, so modulus is 100 and two_digit is 26; a year below 100 keeps modulus 1 and
  // is printed unchanged.
  for (int y = t.year; y >= 100; y /= 10) modulus *= 10;
  if (modulus > 1) two_digit = t.year % modulus;
  return platform::format_text("%2.2d %s %2.2d  %2.2d:%2.2d:%2.2d", t.day, month.c_str(), two_digit,
                               t.hour, t.minute, t.second);
}

bool read_date_text(std::string_view text, platform::LocalTime& time) {
  // Fixed layout, as in "05 Mar 00  09:07:03": day at 0, month at 3, year at 7, hour at 11, minute
  // at 14, second at 17.
  if (text.size() != 19 || text[2] != ' ' || text[6] != ' ' || text.substr(9, 2) != "  " || text[13] != ':' ||
      text[16] != ':')
    return false;
  auto two_digits = [&](std::size_t pos, int& out) {
    if (text[pos] < '0' || text[pos] > '9' || text[pos + 1] < '0' || text[pos + 1] > '9') return false;
    out = (text[pos] - '0') * 10 + (text[pos + 1] - '0');
    return true;
  };
  int month = 0;
  // A month word matching none of the twelve leaves month 0, which fails below.
  for (int m = 1; m <= 12; ++m)
    if (month_abbrev(m) == text.substr(3, 3)) month = m;
  int year = 0;
  // Day and clock fields go into time as they are read, so a false return can leave time partly
  // changed.
  if (month == 0 || !two_digits(0, time.day) || !two_digits(7, year) || !two_digits(11, time.hour) ||
      !two_digits(14, time.minute) || !two_digits(17, time.second))
    return false;
  // Two-digit years pivot at 80: "79" gives 2079, "80" gives 1980.
  time.year = year < 80 ? 2000 + year : 1900 + year;
  time.month = month;
  return true;
}

std::string_view split_stored_message(std::string_view bytes, MsgHeader& header) {
  std::string head(bytes.substr(0, msg_header_size));
  // Zero padding makes head a full header, so the decode's result can be ignored.
  head.resize(msg_header_size, '\0');
  (void)decode_msg_header(platform::as_bytes(head), header);
  std::string_view text = bytes.size() > msg_header_size ? bytes.substr(msg_header_size) : std::string_view();
  // The view points into bytes; with no NUL, find gives npos and all the text is kept.
  return text.substr(0, text.find('\0'));
}

}  // namespace netmail
