/*
 * Builds and reads the binary pieces of a packet: the header that starts a packet, the fixed part
 * of each packed message, NUL-ended strings, the control lines that open a new message's text, and
 * the Via line added when packing. The writers append to a caller's string and never clear it. The
 * decoders fill a struct from a byte view at the same offsets the writers use, and return false
 * when too few bytes are given. write_new_packed_header calls append_packed_fixed and then
 * append_packed_string in the order date, to name, from name, subject, before adding the area or
 * netmail lines.
 */
#include "transport/packet.h"

#include "core/version.h"
#include "netmail/control_lines.h"

#include <array>
#include <cassert>
#include <cctype>

#include "platform/text_format.h"

namespace transport {

void write_packet_header(std::string& out, const netmail::FidoAddress& origin,
                         const netmail::FidoAddress& destination, std::string_view password,
                         const platform::LocalTime& time) {
  std::array<std::uint8_t, packet_header_size> b{};
  platform::MutableBytes field(b);
  platform::put_u16(field, 0, origin.node);
  platform::put_u16(field, 2, destination.node);
  platform::put_u16(field, 4, static_cast<std::uint16_t>(time.year));
  // The month is stored counting from zero, so month 3 is written as 2. decode_packet_header reads
  // the field back unchanged, without adding one.
  platform::put_u16(field, 6, static_cast<std::uint16_t>(time.month - 1));
  platform::put_u16(field, 8, static_cast<std::uint16_t>(time.day));
  platform::put_u16(field, 10, static_cast<std::uint16_t>(time.hour));
  platform::put_u16(field, 12, static_cast<std::uint16_t>(time.minute));
  platform::put_u16(field, 14, static_cast<std::uint16_t>(time.second));
  platform::put_u16(field, 16, 0);
  platform::put_u16(field, 18, packet_type_2);
  platform::put_u16(field, 20, origin.net);
  platform::put_u16(field, 22, destination.net);
  platform::put_u8(field, 24, 0);
  platform::put_u8(field, 25, 0);
  // All eight bytes may be used: no terminator inside the field.
  for (std::size_t i = 0; i < packet_password_size && i < password.size(); ++i)
    b[26 + i] = static_cast<std::uint8_t>(password[i]);
  // The zones go in twice, here and again at offset 46, so that readers of either field find the
  // same value.
  platform::put_u16(field, 34, origin.zone);
  platform::put_u16(field, 36, destination.zone);
  platform::put_u16(field, 38, 0);
  // 0x0100 is the capability word 0x0001 (written at offset 44) with its bytes swapped, so a
  // reader can check that the two fields agree.
  platform::put_u16(field, 40, 0x0100);
  platform::put_u8(field, 42, 0);
  platform::put_u8(field, 43, 0);
  platform::put_u16(field, 44, 0x0001);
  platform::put_u16(field, 46, origin.zone);
  platform::put_u16(field, 48, destination.zone);
  platform::put_u16(field, 50, origin.point);
  platform::put_u16(field, 52, destination.point);
  platform::put_u32(field, 54, 0);
  // The header is added to the end of `out`; whatever `out` already holds is kept.
  out.append(b.begin(), b.end());
}

bool decode_packet_header(platform::Bytes bytes, PacketHeader& h) {
  if (bytes.size() < packet_header_size) return false;
  h.orig_node = platform::get_u16(bytes, 0);
  h.dest_node = platform::get_u16(bytes, 2);
  h.year = platform::get_u16(bytes, 4);
  h.month = platform::get_u16(bytes, 6);
  h.day = platform::get_u16(bytes, 8);
  h.hour = platform::get_u16(bytes, 10);
  h.minute = platform::get_u16(bytes, 12);
  h.second = platform::get_u16(bytes, 14);
  h.baud = platform::get_u16(bytes, 16);
  h.packet_type = platform::get_u16(bytes, 18);
  h.orig_net = platform::get_u16(bytes, 20);
  h.dest_net = platform::get_u16(bytes, 22);
  h.product_low = platform::get_u8(bytes, 24);
  h.revision_major = platform::get_u8(bytes, 25);
  // Up to nine bytes are read and then cut to eight. A password that fills all eight bytes
  // (write_packet_header allows this) therefore never picks up bytes of the zone field after it.
  h.password = platform::get_text(bytes, 26, packet_password_size + 1);
  if (h.password.size() > packet_password_size) h.password.resize(packet_password_size);
  h.orig_zone = platform::get_u16(bytes, 34);
  h.dest_zone = platform::get_u16(bytes, 36);
  h.aux_net = platform::get_u16(bytes, 38);
  h.capability_copy = platform::get_u16(bytes, 40);
  h.product_high = platform::get_u8(bytes, 42);
  h.revision_minor = platform::get_u8(bytes, 43);
  h.capability = platform::get_u16(bytes, 44);
  h.orig_zone2 = platform::get_u16(bytes, 46);
  h.dest_zone2 = platform::get_u16(bytes, 48);
  h.orig_point = platform::get_u16(bytes, 50);
  h.dest_point = platform::get_u16(bytes, 52);
  h.product_data = platform::get_u32(bytes, 54);
  return true;
}

void append_packed_fixed(std::string& out, const PackedFixed& fixed) {
  std::size_t start = out.size();
  platform::append_u16(out, fixed.message_type);
  platform::append_u16(out, fixed.orig_node);
  platform::append_u16(out, fixed.dest_node);
  platform::append_u16(out, fixed.orig_net);
  platform::append_u16(out, fixed.dest_net);
  platform::append_u16(out, fixed.attribute);
  platform::append_u16(out, fixed.cost);
  // The seven 16-bit fields must add up to packed_fixed_size (14 bytes). decode_packed_fixed reads
  // them back at offsets 0 to 12.
  assert(out.size() - start == packed_fixed_size);
  (void)start;
}

bool decode_packed_fixed(platform::Bytes bytes, PackedFixed& fixed) {
  if (bytes.size() < packed_fixed_size) return false;
  fixed.message_type = platform::get_u16(bytes, 0);
  fixed.orig_node = platform::get_u16(bytes, 2);
  fixed.dest_node = platform::get_u16(bytes, 4);
  fixed.orig_net = platform::get_u16(bytes, 6);
  fixed.dest_net = platform::get_u16(bytes, 8);
  fixed.attribute = platform::get_u16(bytes, 10);
  fixed.cost = platform::get_u16(bytes, 12);
  return true;
}

// Empty text still gives one NUL byte, so the field is present and later fields keep their place.
void append_packed_string(std::string& out, std::string_view text) {
  out.append(text);
  out.push_back('\0');
}

void write_new_packed_header(std::string& out, std::string_view from_name, const netmail::FidoAddress& from,
                             std::string_view to_name, const netmail::FidoAddress& to, std::string_view subject,
                             std::string_view area, std::string_view date_text, std::uint32_t serial) {
  PackedFixed fixed;
  fixed.orig_node = from.node;
  fixed.dest_node = to.node;
  fixed.orig_net = from.net;
  fixed.dest_net = to.net;
  fixed.attribute = 0x0101;
  append_packed_fixed(out, fixed);
  append_packed_string(out, date_text);
  append_packed_string(out, to_name);
  append_packed_string(out, from_name);
  append_packed_string(out, subject);
  // Case is ignored, so "netmail" also counts as netmail. Any other area gets an "AREA:" line
  // ending in CR, and no INTL or point lines.
  const bool netmail_area = netmail::equal_ignoring_case(area, "NETMAIL");
  if (!netmail_area) {
    out += "AREA:" + std::string(area) + "\r";
  } else {
    // intl_line takes the destination first, and point_lines takes the origin first. Both are
    // added before the MSGID line, which every message gets.
    out += netmail::intl_line(to, from);
    out += netmail::point_lines(from, to);
  }
  out += netmail::msgid_line(from, "", serial);
}

void write_via_line(std::string& out, std::string_view address_text, std::string_view utc_offset,
                    const platform::LocalTime& time) {
  // The Via line starts with byte 1 and ends with CR, like the other control lines.
  out += "\1Via ";
  out += address_text;
  out += " @";
  // The year is padded to four digits and the other fields to two. For example, 7 h 8 min 9 s is
  // written as ".070809", and ".UTC" plus the offset follows.
  platform::append_digits(out, static_cast<unsigned>(time.year), 4);
  platform::append_digits(out, static_cast<unsigned>(time.month), 2);
  platform::append_digits(out, static_cast<unsigned>(time.day), 2);
  out += '.';
  platform::append_digits(out, static_cast<unsigned>(time.hour), 2);
  platform::append_digits(out, static_cast<unsigned>(time.minute), 2);
  platform::append_digits(out, static_cast<unsigned>(time.second), 2);
  out += ".UTC";
  out += utc_offset;
  out += " Veskaro ";
  out += core::banner_version;
  out += '\r';
}

}  // namespace transport
