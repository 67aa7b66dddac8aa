/*
 * Writes and reads little-endian integers and NUL-padded text fields at given offsets in byte
 * spans, and appends little-endian integers to growing strings; no function checks bounds, so each
 * call relies on the caller's sized buffer.
 */
#include "platform/bytes.h"

#include <cstring>

#include <algorithm>

namespace platform {

void put_u8(MutableBytes out, std::size_t offset, std::uint8_t value) {
  out[offset] = value;
}

// Low byte first: 0x1234 is stored as 0x34 then 0x12.
void put_u16(MutableBytes out, std::size_t offset, std::uint16_t value) {
  out[offset] = static_cast<std::uint8_t>(value & 0xFF);
  out[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

void put_u32(MutableBytes out, std::size_t offset, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i)
    out[offset + i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF);
}

void put_text(MutableBytes out, std::size_t offset, std::size_t width, std::string_view text) {
  if (width == 0) return;
  // One byte is kept for the NUL: width 4 with "abcdef" copies "abc" and zeroes the fourth byte,
  // while "x" copies one byte and zeroes three.
  std::size_t n = std::min(text.size(), width - 1);
  // The copy is skipped for an empty text, which then reaches only the padding.
  if (n > 0) std::memcpy(out.data() + offset, text.data(), n);
  std::memset(out.data() + offset + n, 0, width - n);
}

std::uint8_t get_u8(Bytes in, std::size_t offset) { return in[offset]; }

std::uint16_t get_u16(Bytes in, std::size_t offset) {
  return static_cast<std::uint16_t>(in[offset] | (in[offset + 1] << 8));
}

std::uint32_t get_u32(Bytes in, std::size_t offset) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(in[offset + i]) << (8 * i);
  return value;
}

std::string get_text(Bytes in, std::size_t offset, std::size_t width) {
  std::string text;
  if (width == 0) return text;
  // The loop stops one byte short of the field, so the last byte is never taken as text even when
  // it isn't NUL.
  for (std::size_t i = 0; i + 1 < width; ++i) {
    char c = static_cast<char>(in[offset + i]);
    if (c == '\0') break;
    text.push_back(c);
  }
  return text;
}

void append_u16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

void append_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace platform
