// PACK and PACKPKT as one request to the outbound: the command reads its
// arguments into a PackRequest first, then pack_into_outbound takes the
// node's path, the busy guard, the append to the node's packet, the
// flow-file line and the one retry after an outbound directory vanished.
//
// Touches the node's outbound directories, busy flags, packet and flow
// file. Logs "No default domain", "Can't create %s" and "Can't write %s"
// (Errors), the busy guard's events and those of append_to_packet; the busy
// guard may end the run (exit code 9).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/event_log.h"
#include "core/settings.h"
#include "netmail/fido_address.h"
#include "transport/outbound_state.h"

namespace transport {

struct PackRequest {
  // PACKPKT: into the node's "<base>.pkt", which its flow file lists; PACK:
  // into its mail packet "<base>.?ut".
  bool node_pkt = false;
  char flavour = 'o';  // the flow-file letter: c d h i, or the normal o (PACK) or f (PACKPKT)
  netmail::FidoAddress destination;
  std::string destination_text;  // as given: its domain chooses the outbound; named in the events
  netmail::FidoAddress origin;   // the packet header's origin, for a new packet
  std::string origin_text;       // the packing system's address, for the Via line
  std::string password;          // the packet header's, for a new packet
  bool use_busy_flags = false;   // the busy guard is in force
  bool dry_run = false;          // only the node's path is found (no directory made)

  // What the packing command decides between the steps, called back while
  // the node's busy flag (if any) is held, in this order:
  // after a wait for the busy node, and again after a wait for another
  // run's packet lock: false when the message changed meanwhile (it has
  // said so), and packing stops there; unset counts as unchanged.
  std::function<bool()> still_as_read;
  // the packed message, ending with its NUL, without the packet's closing
  // zeros: made once the node is this run's to write to (its Via line
  // carries the time of packing). Must be set.
  std::function<std::string()> make_message;
  // once the message is in the packet (and listed): marks the stored
  // message and logs that it was packed.
  std::function<void()> packed;
};

enum class PackResult {
  packed,       // in the packet and, for PACKPKT, listed; `packed` was called
  dry_run,      // nothing done: `base` is where it would have gone
  no_outbound,  // no domain record serves the destination ("No default domain" logged)
  changed,      // the message changed during a wait; nothing more done
  failed,       // the packet or flow file could not be made or written (Error logged)
};

struct PackOutcome {
  PackResult result = PackResult::failed;
  std::string base;  // the node's base path (empty for no_outbound)
};

// Carries out `request`: the node's base path (node_path, directories made
// once a run, in outbound.made_directories), the busy guard, the message
// appended to the packet (append_to_packet: a new packet gets its header
// from origin, destination, password and the time), a new PACKPKT packet
// listed in the flow file (removed again when it cannot be: a packet that
// no flow file lists would never be sent), a packet made by a killed run
// listed now; an open that fails after this run made the directories makes
// them again and tries once more. The busy flag is cleared on the way out.
PackOutcome pack_into_outbound(core::EventLog& log, const std::vector<core::DomainRecord>& domain_list,
                               OutboundState& outbound, const PackRequest& request);

}  // namespace transport
