// An independent reader of Squish bases for the tests, written from the
// published layout and nothing of the program's own code: it walks the
// message chain from the base header, checks every frame and the index
// against it, and gives the messages back field by field.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct SquishMessage {
  std::uint32_t attr = 0;
  std::string from, to, subject, ftsc_date;
  std::uint16_t orig[4] = {0, 0, 0, 0};  // zone, net, node, point
  std::uint16_t dest[4] = {0, 0, 0, 0};
  std::uint32_t umsgid = 0;
  std::string control;  // as stored, NULs cut off
  std::string text;
};

struct SquishRead {
  bool ok = false;
  std::string problem;  // what did not hold, when !ok
  std::uint32_t num_msg = 0;
  std::uint32_t uid = 0;
  std::vector<SquishMessage> messages;  // in chain order
};

// Reads "<base>.sqd" and "<base>.sqi".
SquishRead read_squish_base(const std::string& base);

}  // namespace testing_support
