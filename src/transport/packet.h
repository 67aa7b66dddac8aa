// Type-2 packets (Type 2+ header): the 58-byte packet header, the packed
// message with its 14 fixed bytes, the control lines written into packed
// text and the Via trace line. Encoders build byte strings that the packing
// commands write in one piece; the decoders serve the unpacker.
//
// Packet header (numbers u16 little-endian unless noted):
//   0  origin node        20 origin net          42 product code high (u8)
//   2  destination node   22 destination net     43 revision minor (u8)
//   4  year (4 digits)    24 product code (u8)   44 capability word 0x0001
//   6  month 0..11        25 revision major (u8) 46 origin zone
//   8  day                26 password [8]        48 destination zone
//   10 hour               34 origin zone         50 origin point
//   12 minute             36 destination zone    52 destination point
//   14 second             38 auxiliary net       54 product data (u32)
//   16 baud               40 capability copy 0x0100
//   18 packet type (2)
// Packed message: 0 type (2), 2 origin node, 4 destination node, 6 origin net,
//   8 destination net, 10 attribute, 12 cost, 14 date and time [20], then the
//   to name, from name and subject, each NUL-ended, then the text, NUL-ended.
// A packet ends with two zero bytes after its last message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "netmail/fido_address.h"
#include "platform/bytes.h"
#include "platform/clock.h"

namespace transport {

constexpr std::size_t packet_header_size = 58;
constexpr std::size_t packed_fixed_size = 14;
constexpr std::size_t packed_date_size = 20;
constexpr std::uint16_t packet_type_2 = 2;
constexpr std::size_t packet_password_size = 8;
// The longest string the unpacker keeps of a packed string.
constexpr std::size_t packed_string_limit = 254;


// Appends the 58-byte header for a packet from `origin` to `destination`,
// stamped with `time`; the password cut to eight characters, zero-padded.
void write_packet_header(std::string& out, const netmail::FidoAddress& origin,
                         const netmail::FidoAddress& destination, std::string_view password,
                         const platform::LocalTime& time);

// The fields of a packet header as read (all 58 bytes, field by field).
struct PacketHeader {
  std::uint16_t orig_node = 0, dest_node = 0, year = 0, month = 0, day = 0, hour = 0, minute = 0,
                second = 0, baud = 0, packet_type = 0, orig_net = 0, dest_net = 0;
  std::uint8_t product_low = 0, revision_major = 0;
  std::string password;  // up to eight characters
  std::uint16_t orig_zone = 0, dest_zone = 0, aux_net = 0, capability_copy = 0;
  std::uint8_t product_high = 0, revision_minor = 0;
  std::uint16_t capability = 0, orig_zone2 = 0, dest_zone2 = 0, orig_point = 0, dest_point = 0;
  std::uint32_t product_data = 0;
};
// False when fewer than 58 bytes are given.
bool decode_packet_header(platform::Bytes bytes, PacketHeader& header);

// The 14 fixed bytes of a packed message (type 2, cost 0).
struct PackedFixed {
  std::uint16_t message_type = packet_type_2;
  std::uint16_t orig_node = 0, dest_node = 0, orig_net = 0, dest_net = 0, attribute = 0, cost = 0;
};
void append_packed_fixed(std::string& out, const PackedFixed& fixed);
// False when fewer than 14 bytes are given.
bool decode_packed_fixed(platform::Bytes bytes, PackedFixed& fixed);

// Appends `text` and its NUL.
void append_packed_string(std::string& out, std::string_view text);


// Appends the start of a new packed message (the packet builder's own messages):
// fixed bytes from `from` to `to` with attribute 0x0101, the date text and its
// NUL, the names and the subject, then "AREA:<area>\r" for echomail, or for
// netmail (area NETMAIL in any case) the INTL line and FMPT/TOPT lines for
// points; then "\1MSGID: <from> <serial>\r" in both cases.
void write_new_packed_header(std::string& out, std::string_view from_name, const netmail::FidoAddress& from,
                             std::string_view to_name, const netmail::FidoAddress& to, std::string_view subject,
                             std::string_view area, std::string_view date_text, std::uint32_t serial);

// Appends "\1Via <address> @YYYYMMDD.HHMMSS.UTC<utc_offset> Veskaro 3.08/Win32\r".
void write_via_line(std::string& out, std::string_view address_text, std::string_view utc_offset,
                    const platform::LocalTime& time);

}  // namespace transport
