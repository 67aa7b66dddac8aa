// Appending packed messages to a node's packet in the outbound (the mail
// packet of PACK, the ".pkt" of PACKPKT), safely beside a mailer, a killed
// earlier run and another node sharing the outbound:
//   - a new packet appears whole (header, message and closing zeros);
//   - an existing packet is appended to under an exclusive record lock, the
//     message and the new closing zeros in one write over the old closing
//     zeros, so a reader sees the packet before or after, never between;
//   - a packet that does not end with its closing zeros right after its last
//     whole message (torn, cut, 0-byte, or with an early end) is first cut
//     back to its last whole message and closed again; the bytes cut off are
//     kept beside it as "<packet>.bad" (numbered, never overwritten).
// A packet is read through before this run's first append to it; after that
// only what others appended since.
// A packet appended to stays open and locked (an open file description lock)
// for the run's next append to it, for five seconds at most: the scan lets
// go of them after every message once their time is up
// (release_overdue_packets), and then pauses a moment before it takes a lock
// again, so a run waiting for one gets it first. A run that must wait for
// another's lock first lets go of all it keeps, so two runs never wait on
// each other. Whatever may wait for another process (a program run by the
// script, a busy node) lets go of them first through release_kept_packets.
// After every append the packet is looked up by its name: when a mailer took
// it meanwhile (renamed, or linked and unlinked it), it may have gone out
// without the message, which is then packed again under the name (a new
// packet, as a rule) with the Warning "Packet %s was taken while a message
// was added to it: the message is packed again": a duplicate at worst,
// never a loss.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/event_log.h"
#include "transport/outbound_state.h"

namespace transport {

enum class PacketAppend {
  appended,      // added to the existing packet
  created,       // the packet was new
  open_failed,   // the packet could be neither opened nor created
  write_failed,  // the message could not be written (the packet is as it was)
};

// Appends `message` (one packed message, ending with its NUL, without the
// closing zeros) to the packet at `path`; a new packet starts with `header`
// (58 bytes), made by `make_header` only when it is needed (a new packet, or
// one cut back to less than its header). Logs the Warning "Packet %s was
// damaged: %llu bytes cut off, kept as %s" for a repair, and the Warning
// above for a packet taken meanwhile; the caller logs failures. Counts a
// wait for another run's lock in outbound.lock_waits.
PacketAppend append_to_packet(core::EventLog& log, OutboundState& outbound, const std::string& path,
                              const std::function<std::string()>& make_header, std::string_view message);
PacketAppend append_to_packet(core::EventLog& log, OutboundState& outbound, const std::string& path,
                              std::string_view header, std::string_view message);

// Closes (and so unlocks) every packet kept open by append_to_packet.
void release_kept_packets(OutboundState& outbound);
// The same once the oldest kept packet has been held for five seconds;
// called after every message. A clock read when nothing is due.
void release_overdue_packets(OutboundState& outbound);
// Forgets the packet at `path` (closed if kept): it is read through again
// before the next append to it.
void forget_packet(OutboundState& outbound, const std::string& path);

// Where the closing zeros of a packet's bytes should be: the end of its last
// whole message (or of its header), and whether the bytes end right there
// with two zero bytes. Bytes shorter than a packet header give 0.
struct PacketEnd {
  std::uint64_t end = 0;  // offset just after the last whole message
  bool sound = false;     // two zero bytes at `end` and nothing after them
  std::uint64_t messages = 0;  // whole messages walked through
};
PacketEnd find_packet_end(std::string_view bytes, std::uint64_t first_message = 0);

}  // namespace transport
