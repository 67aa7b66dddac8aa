// The stored-message header: 190 bytes at the start of every `*.msg` file,
// numbers unsigned 16-bit little-endian, text fields NUL-terminated in their
// widths. Also the attribute bits with their three-letter words and the date
// text written into new headers and packed messages.
//
//   offset width field        offset width field
//   0      36    from_name    170    2     cost
//   36     36    to_name      172    2     orig_net
//   72     72    subject      174    2     dest_net
//   144    20    date_time    176    8     fill (carried along unchanged)
//   164    2     times_read   184    2     reply_to
//   166    2     dest_node    186    2     attribute
//   168    2     orig_node    188    2     next_reply
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/bytes.h"
#include "platform/clock.h"

namespace netmail {

constexpr std::size_t msg_header_size = 190;
constexpr std::size_t from_name_width = 36;
constexpr std::size_t to_name_width = 36;
constexpr std::size_t subject_width = 72;
constexpr std::size_t date_time_width = 20;
constexpr std::size_t msg_date_offset = 144;

struct MsgHeader {
  std::string from_name;  // at most 35 characters
  std::string to_name;    // at most 35 characters
  std::string subject;    // at most 71 characters
  std::string date_time;  // at most 19 characters
  std::uint16_t times_read = 0;
  std::uint16_t dest_node = 0;
  std::uint16_t orig_node = 0;
  std::uint16_t cost = 0;
  std::uint16_t orig_net = 0;
  std::uint16_t dest_net = 0;
  std::array<std::uint8_t, 8> fill{};
  std::uint16_t reply_to = 0;
  std::uint16_t attribute = 0;
  std::uint16_t next_reply = 0;
};

using MsgHeaderBytes = std::array<std::uint8_t, msg_header_size>;

// Encodes the header; text fields longer than their width are cut.
MsgHeaderBytes encode_msg_header(const MsgHeader& header);
// Decodes the first 190 bytes; false when fewer are given.
bool decode_msg_header(platform::Bytes bytes, MsgHeader& header);
// The header and the text (up to its first NUL) of a stored message's
// bytes; bytes shorter than a header give the missing header bytes as zeros
// and an empty text. The text views `bytes`.
std::string_view split_stored_message(std::string_view bytes, MsgHeader& header);

// Attribute bits.
constexpr std::uint16_t attr_pvt = 0x0001;
constexpr std::uint16_t attr_cra = 0x0002;
constexpr std::uint16_t attr_rcv = 0x0004;
constexpr std::uint16_t attr_snt = 0x0008;
constexpr std::uint16_t attr_att = 0x0010;
constexpr std::uint16_t attr_trs = 0x0020;
constexpr std::uint16_t attr_orp = 0x0040;
constexpr std::uint16_t attr_ks = 0x0080;
constexpr std::uint16_t attr_loc = 0x0100;
constexpr std::uint16_t attr_hld = 0x0200;
constexpr std::uint16_t attr_unused = 0x0400;  // no word; always kept as read
constexpr std::uint16_t attr_frq = 0x0800;
constexpr std::uint16_t attr_rrq = 0x1000;
constexpr std::uint16_t attr_rrc = 0x2000;
constexpr std::uint16_t attr_arq = 0x4000;
constexpr std::uint16_t attr_urq = 0x8000;

struct AttributeWord {
  const char* word;
  std::uint16_t bit;
};
// The fifteen named attributes in bit order (bit 10 has no word). The
// script's command table checks its attribute rows against them.
inline constexpr std::array<AttributeWord, 15> attribute_words = {{
    {"PVT", attr_pvt}, {"CRA", attr_cra}, {"RCV", attr_rcv}, {"SNT", attr_snt},
    {"ATT", attr_att}, {"TRS", attr_trs}, {"ORP", attr_orp}, {"K/S", attr_ks},
    {"LOC", attr_loc}, {"HLD", attr_hld}, {"FRQ", attr_frq}, {"RRQ", attr_rrq},
    {"RRC", attr_rrc}, {"ARQ", attr_arq}, {"URQ", attr_urq},
}};

// The three-letter word of a single attribute bit; empty for bit 10 or a mask
// that is not one bit.
constexpr std::string_view attribute_word(std::uint16_t bit) {
  for (const AttributeWord& a : attribute_words)
    if (a.bit == bit) return a.word;
  return {};
}

// "Jan" .. "Dec" for 1 .. 12; empty for any other number.
std::string_view month_abbrev(int month);

// "%2.2d %s %2.2d  %2.2d:%2.2d:%2.2d": day, month, two-digit year, time.
std::string format_date_text(const platform::LocalTime& time);
// Reads a date text of exactly that form (years below 80 are 20xx); false
// for any other text.
bool read_date_text(std::string_view text, platform::LocalTime& time);

}  // namespace netmail
