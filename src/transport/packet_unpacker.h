// The packet unpacker (/U): the netmail of every Type-2 packet of a source
// directory into new `*.msg` files of a target directory. Reads `*.pkt` of
// the source directory (deleting each one whose messages were all written,
// keeping a damaged one as `.bad`), adds each message whole to the target
// area, and keeps a hidden progress record ".<packet>.vsk" beside a packet
// while it is unpacked, so that a killed run never unpacks a message twice
// (but the one in flight).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/event_log.h"
#include "core/run_counters.h"
#include "core/settings.h"

namespace transport {

// The attribute bits a packed message keeps in its stored copy: PVT, CRA,
// ATT, bit 10, RRQ, RRC and ARQ.
constexpr std::uint16_t unpacked_attribute_mask = 0x7413;

// Unpacks every `*.pkt` of `from_dir` (an empty text is the current
// directory) into `to_dir`, in listing order. Logs "No PKT files found"
// (Warning) when there is none, "Unpacking %s" (Netmail) for each packet,
// "Can't open %s" (Error) for one that cannot be read, "Not a Type-2 packet"
// (Warning) for one shorter than its header or of another type, and "PKT
// contains echomail" (Warning) when a message's text starts with AREA: such
// packets stay, with the messages before the echomail written. A message
// file that cannot be created ("Can't Create New Message") or written
// completely ("Can't write %s", the partial file removed) is an Error: the
// packet stays and the next packet follows. A packet is deleted only when
// every message of it was written. A packet that ends inside a message has
// the messages before it written, logs "Packet %s ends inside a message"
// (Warning) and is renamed to "<name>.bad" (".bad.1", ... when taken).
// Never ends the run.
void unpack_packets(core::EventLog& log, const core::Config& config, core::RunCounters& counters,
                    const std::string& from_dir, const std::string& to_dir);

// The stored subject of an unpacked file attach: each word of `subject`
// replaced by `from_dir` joined with the word's name and extension, in the '/'
// form, words joined by one space; whole words only, at most 71 characters.
std::string attach_subject(std::string_view from_dir, std::string_view subject);

}  // namespace transport
