// Small helpers the unit and end-to-end tests share: a temporary directory
// that goes away with its contents, a program logging into it, a scope that
// runs out of disk space, little-endian byte builders and readers for
// expected file contents, and the event log read back without its clock and
// path parts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/bytes.h"
#include "netmail/msg_header.h"
#include "core/event_log.h"
#include "support/temp_dir.h"

namespace testing_support {

// Sends the events of `log` at the levels of `mask` to "test.log" in `dir`,
// and keeps its console quiet.
void log_to_test_file(core::EventLog& log, const std::string& dir, std::uint16_t mask);

// Little-endian numbers as bytes, for expected contents written by hand.
std::string le16(std::uint16_t value);
std::string le32(std::uint32_t value);
// Eight lower-case hex digits.
std::string hex8(std::uint32_t value);

// A little-endian 16-bit number read back from `bytes` at `offset`.
std::uint16_t u16_at(const std::string& bytes, std::size_t offset);

// The signature that opens a JAM base's header file.
inline const std::string jam_signature("JAM\0", 4);

// A stored message: its 190-byte header, the text and the closing NUL.
std::string stored_msg_bytes(const netmail::MsgHeader& header, const std::string& text);

// The bytes of a string, as the decoders take them.
platform::Bytes byte_view(const std::string& bytes);

// The log with every line cut to "<level> <text>": the time, the program
// name and the message path after it are dropped.
std::string mask_log_stamps(const std::string& log);

}  // namespace testing_support
