// What a run keeps of the outbound from message to message: the node
// packets it has read through or written (some kept open and locked for the
// next append, see node_packet.h) and the outbound directories it has made.
// Owned by the application for the run and handed by reference to the
// commands that write to the outbound; only transport reads or changes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "platform/file.h"

namespace transport {

struct OutboundState {
  // The node packets this run has read through or written, with the inode
  // and the length they had when this run last left them: only what others
  // appended since is read through again. A packet appended to may stay
  // open and locked for the next append; `kept_packets` counts those,
  // `kept_since_ms` is when the oldest of them was locked.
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
};

}  // namespace transport
