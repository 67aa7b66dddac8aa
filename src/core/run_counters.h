// What a run counts and remembers from message to message: the duplicate
// set of MSGID lines, the serial counter behind MSGIDs and packet names, and
// the message numbers of the directories it writes to.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>

#include "netmail/msg_directory.h"

namespace core {

struct RunCounters {
  // Every MSGID control line seen in this run, byte for byte.
  std::unordered_set<std::string> dupe_list;
  // Added to the clock for every serial number handed out.
  std::uint32_t msgid_serial = 0;
  netmail::MessageNumberMemos message_numbers;

  // The next serial number: the clock in seconds plus the run's counter,
  // which then grows by one.
  std::uint32_t next_serial();
};

}  // namespace core
