/*
 * Checks the byte layout of the integer writers and readers and the cutting, padding and reading
 * of fixed-width text fields.
 */
#include "platform/bytes.h"

#include <gtest/gtest.h>

#include <array>

namespace platform {
namespace {

TEST(Bytes, NumbersAreLittleEndian) {
  std::array<std::uint8_t, 8> buf{};
  put_u16(buf, 0, 0x1234);
  put_u32(buf, 2, 0xA1B2C3D4);
  put_u8(buf, 6, 0xFE);
  EXPECT_EQ(buf, (std::array<std::uint8_t, 8>{0x34, 0x12, 0xD4, 0xC3, 0xB2, 0xA1, 0xFE, 0x00}));
  EXPECT_EQ(get_u16(buf, 0), 0x1234);
  EXPECT_EQ(get_u32(buf, 2), 0xA1B2C3D4u);
  EXPECT_EQ(get_u8(buf, 6), 0xFE);
}

TEST(Bytes, TextFieldsAreCutAndAlwaysHoldANul) {
  std::array<std::uint8_t, 6> buf;
  // The 0xAA fill shows that put_text touches only bytes 1 to 4 of the buffer.
  buf.fill(0xAA);
  put_text(buf, 1, 4, "abcdef");
  EXPECT_EQ(buf, (std::array<std::uint8_t, 6>{0xAA, 'a', 'b', 'c', 0, 0xAA}));
  // Rewriting with a shorter text zeroes the old characters instead of leaving them after the NUL.
  put_text(buf, 1, 4, "x");
  EXPECT_EQ(buf, (std::array<std::uint8_t, 6>{0xAA, 'x', 0, 0, 0, 0xAA}));
  // A field full to its last byte without a NUL reads as width-1 characters.
  std::array<std::uint8_t, 4> full{'w', 'x', 'y', 'z'};
  EXPECT_EQ(get_text(full, 0, 4), "wxy");
  std::array<std::uint8_t, 4> early{'a', 0, 'c', 'd'};
  EXPECT_EQ(get_text(early, 0, 4), "a");
}

}  // namespace
}  // namespace platform
