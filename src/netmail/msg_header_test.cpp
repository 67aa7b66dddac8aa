/*
 * Checks the header codec against bytes laid out by hand. It also checks text fields filled to
 * their widths with no NUL, input one byte short and over-long text on encode. The remaining
 * checks cover the date text's year cutting, the month bounds and the attribute table's gap at bit
 * 10.
 */
#include "netmail/msg_header.h"

#include <gtest/gtest.h>

#include <cstring>

namespace netmail {
namespace {

// Golden bytes laid out by hand from the header's offset table.
MsgHeaderBytes golden_header() {
  MsgHeaderBytes b{};
  std::memcpy(&b[0], "John Doe", 8);
  std::memcpy(&b[36], "Sysop", 5);
  std::memcpy(&b[72], "Hello there", 11);
  std::memcpy(&b[144], "05 Mar 00  09:07:03", 19);
  b[164] = 0x01;                 // times_read 1
  b[166] = 0x0C;                 // dest_node 12
  b[168] = 0x05;                 // orig_node 5
  b[170] = 0x02;                 // cost 2
  b[172] = 0xC2; b[173] = 0x01;  // orig_net 450
  b[174] = 0x10; b[175] = 0x27;  // dest_net 10000
  for (int i = 0; i < 8; ++i) b[176 + i] = static_cast<std::uint8_t>(0xF0 + i);
  b[184] = 0x07;                 // reply_to 7
  // 0x0583 is 0x0400 | 0x0100 | 0x0080 | 0x0002 | 0x0001.
  b[186] = 0x83; b[187] = 0x05;  // attribute PVT CRA K/S LOC + bit 10
  b[188] = 0x09;                 // next_reply 9
  return b;
}

TEST(MsgHeader, DecodesHandLaidBytesAndEncodesThemBack) {
  MsgHeaderBytes bytes = golden_header();
  MsgHeader h;
  ASSERT_TRUE(decode_msg_header(bytes, h));
  EXPECT_EQ(h.from_name, "John Doe");
  EXPECT_EQ(h.to_name, "Sysop");
  EXPECT_EQ(h.subject, "Hello there");
  EXPECT_EQ(h.date_time, "05 Mar 00  09:07:03");
  EXPECT_EQ(h.times_read, 1);
  EXPECT_EQ(h.dest_node, 12);
  EXPECT_EQ(h.orig_node, 5);
  EXPECT_EQ(h.cost, 2);
  EXPECT_EQ(h.orig_net, 450);
  EXPECT_EQ(h.dest_net, 10000);
  EXPECT_EQ(h.fill[7], 0xF7);
  EXPECT_EQ(h.reply_to, 7);
  EXPECT_EQ(h.attribute, attr_pvt | attr_cra | attr_ks | attr_loc | attr_unused);
  EXPECT_EQ(h.next_reply, 9);
  // Encoding the decoded header must give back every byte, the fill and bit 10 included.
  EXPECT_EQ(encode_msg_header(h), bytes);
}

TEST(MsgHeader, FullFieldsWithoutNulAndShortInput) {
  MsgHeaderBytes bytes{};
  // Bytes 0..163 cover all four text fields; the decode keeps one byte less than each width.
  std::memset(bytes.data(), 'x', 164);  // every text field full, no NUL anywhere
  MsgHeader h;
  ASSERT_TRUE(decode_msg_header(bytes, h));
  EXPECT_EQ(h.from_name.size(), 35u);
  EXPECT_EQ(h.to_name.size(), 35u);
  EXPECT_EQ(h.subject.size(), 71u);
  EXPECT_EQ(h.date_time.size(), 19u);
  // 189 bytes is one short of msg_header_size, so decode refuses it.
  EXPECT_FALSE(decode_msg_header(platform::Bytes(bytes.data(), 189), h));
  // Over-long texts are cut to their widths and never spill into a neighbour.
  h.from_name = std::string(50, 'f');
  h.to_name = "t";
  MsgHeaderBytes out = encode_msg_header(h);
  EXPECT_EQ(out[34], 'f');
  // The last byte of from_name's 36-byte width stays NUL, so only 35 'f' are written.
  EXPECT_EQ(out[35], 0);
  EXPECT_EQ(out[36], 't');
}

TEST(MsgHeader, DateTextHasTwoDigitYearAndTwoBlanks) {
  struct Case {
    platform::LocalTime time;
    const char* text;
  };
  // 1999 and 2000 show the year cut to its last two digits, "00" included, with every field
  // zero-padded to two places.
  const Case cases[] = {
      {{2000, 3, 5, 9, 7, 3}, "05 Mar 00  09:07:03"},
      {{1999, 12, 31, 23, 59, 59}, "31 Dec 99  23:59:59"},
      {{2001, 1, 1, 0, 0, 0}, "01 Jan 01  00:00:00"},
      {{2026, 7, 16, 12, 30, 0}, "16 Jul 26  12:30:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_date_text(c.time), c.text);
  EXPECT_EQ(month_abbrev(0), "");
  EXPECT_EQ(month_abbrev(13), "");
}

TEST(MsgHeader, AttributeWordsSkipBitTen) {
  EXPECT_EQ(attribute_word(attr_ks), "K/S");
  EXPECT_EQ(attribute_word(attr_frq), "FRQ");
  // Bit 10 has no entry in attribute_words, so its lookup falls through to the empty view.
  EXPECT_EQ(attribute_word(attr_unused), "");
  EXPECT_EQ(attribute_words.size(), 15u);
}

}  // namespace
}  // namespace netmail
