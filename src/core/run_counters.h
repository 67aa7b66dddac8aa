// What a run counts and remembers from message to message: the duplicate
// set of MSGID lines, the serial counter behind MSGIDs and packet names, and
// the message numbers of the directories it writes to.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "netmail/msg_directory.h"
#include "platform/file.h"

namespace core {

struct RunCounters {
  // Every MSGID control line seen in this run, byte for byte.
  std::unordered_set<std::string> dupe_list;
  // Added to the clock for every serial number handed out.
  std::uint32_t msgid_serial = 0;
  netmail::MessageNumberMemos message_numbers;

  // The node packets this run has read through or written, with the inode
  // and the length they had when this run last left them: only what others
  // appended since is read through again. A packet appended to may stay
  // open and locked for the next append (transport/node_packet.h); `kept`
  // counts those, `kept_since_ms` is when the oldest of them was locked.
  struct CheckedPacket {
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    platform::File file;
  };
  std::unordered_map<std::string, CheckedPacket> checked_packets;
  std::size_t kept_packets = 0;
  std::int64_t kept_since_ms = 0;
  // When the kept packets were last let go of because their time was up
  // (another run may be waiting for one), and how often this run has waited
  // for another's packet lock (so a caller can see that it waited).
  std::int64_t released_overdue_ms = -1;
  std::uint64_t lock_waits = 0;
  // The outbound directories made (or found) this run.
  std::unordered_set<std::string> made_directories;

  // The next serial number: the clock in seconds plus the run's counter,
  // which then grows by one.
  std::uint32_t next_serial();
};

}  // namespace core
