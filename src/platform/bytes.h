// Little-endian numbers and fixed-width text fields inside byte buffers.
// Every binary record of the program (stored headers, configuration and data
// files, packets, JAM files) is encoded and decoded through these helpers;
// no record is ever read or written as raw struct memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace platform {

using Bytes = std::span<const std::uint8_t>;
using MutableBytes = std::span<std::uint8_t>;

// The bytes of a text, as the decoders take them.
inline Bytes as_bytes(std::string_view text) {
  return Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// The bytes of a string, as the writers take them.
inline MutableBytes as_mutable_bytes(std::string& text) {
  return MutableBytes(reinterpret_cast<std::uint8_t*>(text.data()), text.size());
}

// Writers: the caller guarantees that offset + width fits in the buffer.
void put_u8(MutableBytes out, std::size_t offset, std::uint8_t value);
void put_u16(MutableBytes out, std::size_t offset, std::uint16_t value);
void put_u32(MutableBytes out, std::size_t offset, std::uint32_t value);
// Writes `text` cut to width-1 bytes and pads the rest of the field with NULs,
// so the field always holds a terminating NUL.
void put_text(MutableBytes out, std::size_t offset, std::size_t width, std::string_view text);

// Readers: the caller guarantees that offset + width fits in the buffer.
std::uint8_t get_u8(Bytes in, std::size_t offset);
std::uint16_t get_u16(Bytes in, std::size_t offset);
std::uint32_t get_u32(Bytes in, std::size_t offset);
// Reads the text of a field up to its first NUL; a field without a NUL gives
// at most width-1 characters (the last byte is taken as the terminator).
std::string get_text(Bytes in, std::size_t offset, std::size_t width);

// Appends to a growing byte string (packets, JAM records).
void append_u16(std::string& out, std::uint16_t value);
void append_u32(std::string& out, std::uint32_t value);

}  // namespace platform
