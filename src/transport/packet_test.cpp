/*
 * Tests the Type-2 packet encoders and decoders against bytes written by hand from the layout
 * table in packet.h. Covers the header with its password cutting, decoding with the 58-byte and
 * 14-byte short-input rejections, the 14 fixed message bytes, the Via and INTL lines, and the
 * packet builder's new message header. Whole strings are compared, so a shifted offset or a
 * swapped byte order in any field fails a test.
 */
#include "transport/packet.h"

#include <gtest/gtest.h>

#include "netmail/control_lines.h"
#include "support/unit_support.h"

namespace transport {
namespace {

// Each int becomes one char, so values up to 0xFF can be written as numbers in golden byte
// strings.
std::string bytes_of(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

using namespace testing_support;

// The month is 5 here. The header stores it counted from 0 (4), while the Via line prints it as
// 05.
const platform::LocalTime may_17_2000{2000, 5, 17, 14, 5, 9};

TEST(PacketHeader, GoldenBytes) {
  // Origin 2:450/12.3. The destination's zone 4096, net 0x1234 and node 0xABCD have two different
  // nonzero bytes, so a swapped byte order shows.
  netmail::FidoAddress origin{2, 450, 12, 3};
  netmail::FidoAddress destination{4096, 0x1234, 0xABCD, 7};
  // Written from the layout table, field by field.
  const std::string expected = bytes_of({
      12, 0,          // origin node
      0xCD, 0xAB,     // destination node
      0xD0, 0x07,     // year 2000
      4, 0,           // month, counted from 0
      17, 0, 14, 0, 5, 0, 9, 0,  // day, hour, minute, second
      0, 0,           // baud
      2, 0,           // packet type
      0xC2, 0x01,     // origin net 450
      0x34, 0x12,     // destination net
      0, 0,           // product code low, revision major
      's', 'e', 'c', 'r', 'e', 't', 'p', 'a',  // password, cut to eight, no terminator
      2, 0, 0x00, 0x10,  // origin zone, destination zone (first copies)
      0, 0,           // auxiliary net
      0x00, 0x01,     // capability word, byte-swapped copy
      0, 0,           // product code high, revision minor
      0x01, 0x00,     // capability word
      2, 0, 0x00, 0x10,  // zones, second copies
      3, 0, 7, 0,     // points
      0, 0, 0, 0,     // product data
  });
  ASSERT_EQ(expected.size(), packet_header_size);
  // The leading "x" proves the header is appended after existing content, not written over it.
  std::string out = "x";  // appended after what is there
  write_packet_header(out, origin, destination, "secretpassword", may_17_2000);
  EXPECT_EQ(out, "x" + expected);

  // Offset 26 is the password field. A short password is padded with zeros, and an empty one gives
  // eight zeros.
  std::string short_password;
  write_packet_header(short_password, origin, destination, "pw", may_17_2000);
  EXPECT_EQ(short_password.substr(26, 8), bytes_of({'p', 'w', 0, 0, 0, 0, 0, 0}));
  std::string no_password;
  write_packet_header(no_password, origin, destination, "", may_17_2000);
  EXPECT_EQ(no_password.substr(26, 8), std::string(8, '\0'));
}

TEST(PacketHeader, DecodeRoundTripAndShortInput) {
  netmail::FidoAddress origin{1, 2, 3, 4};
  netmail::FidoAddress destination{5, 6, 7, 8};
  std::string bytes;
  // A password of exactly eight characters comes back whole, with no terminator needed.
  write_packet_header(bytes, origin, destination, "12345678", may_17_2000);
  PacketHeader h;
  ASSERT_TRUE(decode_packet_header(byte_view(bytes), h));
  EXPECT_EQ(h.packet_type, 2);
  EXPECT_EQ(h.orig_node, 3);
  EXPECT_EQ(h.dest_net, 6);
  EXPECT_EQ(h.password, "12345678");
  EXPECT_EQ(h.capability, 1);
  EXPECT_EQ(h.capability_copy, 0x0100);
  EXPECT_EQ(h.orig_zone2, 1);
  EXPECT_EQ(h.dest_point, 8);
  // The decoder returns the month as stored, counted from 0, without converting it.
  EXPECT_EQ(h.month, 4);
  // Fifty-seven bytes, one short of the header, make decoding fail.
  EXPECT_FALSE(decode_packet_header(byte_view(bytes.substr(0, 57)), h));
}

TEST(PackedMessage, FixedBytesRoundTripAndShortInput) {
  PackedFixed fixed;
  fixed.orig_node = 12;
  fixed.dest_node = 1;
  fixed.orig_net = 450;
  fixed.dest_net = 5020;
  // 0x0181 has both bytes nonzero, so its byte order is checked. The default cost of 0 gives the
  // last two zeros, and the default type of 2 gives the first pair.
  fixed.attribute = 0x0181;
  std::string out;
  append_packed_fixed(out, fixed);
  EXPECT_EQ(out, bytes_of({2, 0, 12, 0, 1, 0, 0xC2, 1, 0x9C, 0x13, 0x81, 1, 0, 0}));
  PackedFixed back;
  ASSERT_TRUE(decode_packed_fixed(byte_view(out), back));
  EXPECT_EQ(back.dest_net, 5020);
  EXPECT_EQ(back.attribute, 0x0181);
  // Thirteen bytes, one short of the fixed part, make decoding fail.
  EXPECT_FALSE(decode_packed_fixed(byte_view(out.substr(0, 13)), back));
}

TEST(PackedMessage, ViaAndIntlLines) {
  std::string via;
  // The offset text is appended after "UTC" as given. The time prints as YYYYMMDD.HHMMSS.
  write_via_line(via, "2:450/12", "+03", may_17_2000);
  EXPECT_EQ(via,
            "\1Via 2:450/12 @20000517.140509.UTC+03 Veskaro 3.08/Win32\r");
  // The INTL line puts the destination before the origin and drops both points.
  EXPECT_EQ(netmail::intl_line({2, 450, 12, 5}, {1, 100, 200, 7}), "\1INTL 2:450/12 1:100/200\r");
}

TEST(PackedMessage, NewHeaderForNetmailAndEchomail) {
  const std::string date = "17 May 00  14:05:09";
  // Node 12 to node 1, net 450 (0xC2 0x01) to net 5020 (0x9C 0x13), with the builder's fixed
  // attribute 0x0101.
  std::string fixed = bytes_of({2, 0, 12, 0, 1, 0, 0xC2, 1, 0x9C, 0x13, 0x01, 0x01, 0, 0});
  // The date comes first, then the to name before the from name, then the subject, each NUL-ended.
  std::string strings = date + '\0' + "To Name" + '\0' + "From Name" + '\0' + "Subj" + '\0';
  std::string netmail_header;
  // Lowercase "netmail" still counts as netmail. Origin point 3 adds FMPT, destination point 0
  // adds no TOPT, and serial 0x1a2b prints as eight lowercase hex digits.
  write_new_packed_header(netmail_header, "From Name", {2, 450, 12, 3}, "To Name", {2, 5020, 1, 0}, "Subj", "netmail",
                          date, 0x1a2b);
  EXPECT_EQ(netmail_header,
            fixed + strings + "\1INTL 2:5020/1 2:450/12\r\1FMPT 3\r\1MSGID: 2:450/12.3 00001a2b\r");
  std::string echo_header;
  // For echomail, destination point 9 adds no TOPT, and origin point 0 leaves the MSGID address
  // without a point.
  write_new_packed_header(echo_header, "From Name", {2, 450, 12, 0}, "To Name", {2, 5020, 1, 9}, "Subj", "TEST.AREA",
                          date, 0xdeadbeef);
  EXPECT_EQ(echo_header,
            fixed + strings + "AREA:TEST.AREA\r\1MSGID: 2:450/12 deadbeef\r");
  std::string topt;
  // Mixed-case "NetMail" is netmail. Destination point 9 gives TOPT 9, and origin point 0 gives no
  // FMPT.
  write_new_packed_header(topt, "F", {2, 450, 12, 0}, "T", {2, 5020, 1, 9}, "S", "NetMail", date, 1);
  EXPECT_NE(topt.find("\1TOPT 9\r"), std::string::npos);
  EXPECT_EQ(topt.find("FMPT"), std::string::npos);
}

}  // namespace
}  // namespace transport
