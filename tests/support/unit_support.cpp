/*
 * The shared test helpers: scratch directories, the quiet test log, little-endian byte builders
 * and readers, stored-message bytes and log masking.
 */
#include "support/unit_support.h"

#include <stdlib.h>

#include <cstdio>
#include <regex>
#include <stdexcept>
#include <system_error>


namespace testing_support {

TempDir::TempDir(const std::string& prefix) {
  // mkdtemp replaces the six X's in place, so after the call `pattern` holds the new directory's
  // path.
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a directory like " + pattern);
  path_ = pattern;
}

// The error_code overload keeps removal failures from throwing out of the destructor.
TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void log_to_test_file(core::EventLog& log, const std::string& dir, std::uint16_t mask) {
  log.configure(dir + "/test.log", mask);
  log.set_quiet(true);
}

// Low byte first, so 0x1234 gives the bytes 34 12.
std::string le16(std::uint16_t value) { return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)}; }

std::string le32(std::uint32_t value) {
  return {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF),
          static_cast<char>((value >> 16) & 0xFF), static_cast<char>(value >> 24)};
}

std::string hex8(std::uint32_t value) {
  char b[9];
  // Nine bytes hold the eight digits and the terminating NUL.
  snprintf(b, sizeof b, "%08x", value);
  return b;
}

std::uint16_t u16_at(const std::string& bytes, std::size_t offset) {
  // at() throws std::out_of_range when `offset + 1` is past the end.
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes.at(offset)) |
                                    (static_cast<std::uint8_t>(bytes.at(offset + 1)) << 8));
}

platform::Bytes byte_view(const std::string& bytes) {
  return platform::Bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

std::string mask_log_stamps(const std::string& log) {
  // Keeps the level character and drops the stamp, "VESK" and the token after it: "! 16 Dec
  // 10:00:00 VESK netmail/1.msg sent" becomes "! sent".
  static const std::regex stamp(R"((^|\n)(.) \d\d [A-Z][a-z]{2} \d\d:\d\d:\d\d VESK [^ ]* )");
  return std::regex_replace(log, stamp, "$1$2 ");
}

std::string stored_msg_bytes(const netmail::MsgHeader& header, const std::string& text) {
  const netmail::MsgHeaderBytes bytes = netmail::encode_msg_header(header);
  // The result is the encoded header, then the text, then one NUL.
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()) + text + std::string(1, '\0');
}

}  // namespace testing_support
