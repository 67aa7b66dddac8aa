/*
 * Checks jam_time against fixed second counts, and the base and message header codecs against
 * expected bytes, round trips and short or foreign input.
 */
#include "netmail/jam_base.h"

#include <gtest/gtest.h>

#include "support/unit_support.h"

namespace netmail {
namespace {

using namespace testing_support;


TEST(JamTime, CountsEveryFourthYearAsLeap) {
  struct Case {
    int year, month, day, hour, minute, second;
    std::uint32_t expected;
  };
  // Feb 29 2000 at noon is 951825600; twelve hours later, 43200 seconds on, is March 1 at
  // midnight, 951868800, so the leap day is counted.
  const Case cases[] = {
      {70, 0, 1, 0, 0, 0, 0u},
      {100, 1, 29, 12, 0, 0, 951825600u},
      {100, 2, 1, 0, 0, 0, 951868800u},
      {126, 11, 16, 10, 0, 0, 1797415200u},  // no time-zone shift: the wall clock as it reads
      {200, 2, 1, 0, 0, 0, 4107542400u + 86400u},  // 2100 counted as leap: one day over the calendar
  };
  for (const Case& c : cases)
    EXPECT_EQ(jam_time(c.year, c.month, c.day, c.hour, c.minute, c.second), c.expected) << c.year << "/" << c.month;
  // Same result as the (100, 2, 1) case, so this overload takes the full year and a month counted
  // from 1.
  EXPECT_EQ(jam_time(platform::LocalTime{2000, 3, 1, 0, 0, 0}), 951868800u);
  // Nonsense input yields a number, not a fault.
  (void)jam_time(-5000, 99, -3, 1000, -1, 77);
  (void)jam_time(0, -1, 0, 0, 0, 0);
}

TEST(JamCodecs, BaseHeaderGoldenBytesAndShortInput) {
  JamBaseHeader h;
  h.date_created = 0x11223344;
  h.mod_counter = 2;
  h.active_msgs = 3;
  h.reserved[999] = 0x5A;
  // Unset fields keep their defaults, PasswordCRC jam_no_crc and BaseMsgNum 1, and the reserved
  // block is written back byte for byte.
  const std::string expected = jam_signature + le32(0x11223344) + le32(2) + le32(3) + le32(0xFFFFFFFF) + le32(1) +
                               std::string(999, '\0') + "\x5A";
  const std::string bytes = encode_jam_base_header(h);
  ASSERT_EQ(bytes, expected);
  JamBaseHeader back;
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  ASSERT_TRUE(decode_jam_base_header({data, bytes.size()}, back));
  EXPECT_EQ(encode_jam_base_header(back), bytes);
  // One byte short of the 1024 the decoder needs.
  EXPECT_FALSE(decode_jam_base_header({data, 1023}, back));
}

TEST(JamCodecs, MessageHeaderRoundTripAndBadInput) {
  JamMsgHeader h;
  h.subfield_len = 77;
  h.date_written = 5;
  h.message_number = 9;
  h.attribute = 0x01000001;
  h.txt_len = 300;
  h.cost = 4;
  const std::string bytes = encode_jam_msg_header(h);
  ASSERT_EQ(bytes.size(), jam_msg_header_size);
  // Revision defaults to 1 and the ReservedWord is written as zero.
  EXPECT_EQ(bytes.substr(0, 12), jam_signature + le16(1) + le16(0) + le32(77));
  EXPECT_EQ(bytes.substr(48, 8), le32(9) + le32(0x01000001));
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  JamMsgHeader back;
  ASSERT_TRUE(decode_jam_msg_header({data, bytes.size()}, back));
  EXPECT_EQ(encode_jam_msg_header(back), bytes);
  EXPECT_FALSE(decode_jam_msg_header({data, 75}, back));
  std::string foreign = bytes;
  foreign[0] = 'X';
  // A foreign signature fails here, unlike the base header decoder, which takes the signature as
  // it stands.
  EXPECT_FALSE(decode_jam_msg_header({reinterpret_cast<const std::uint8_t*>(foreign.data()), foreign.size()}, back));
}

}  // namespace
}  // namespace netmail
