#include "transport/pack_request.h"

#include <optional>

#include "platform/clock.h"
#include "platform/file_system.h"
#include "transport/bso_outbound.h"
#include "transport/node_packet.h"
#include "transport/packet.h"

namespace transport {

namespace {

// Lists the packet after the append: a new PACKPKT packet in the flow file
// of its flavour, and one that this run had not met yet when no flow file
// lists it (made by a run that was killed before it listed it). False after
// logging "Can't create <flow file>".
bool list_packet(core::EventLog& log, OutboundState& outbound, const std::string& base, char flavour,
                 const std::string& packet_path, PacketAppend appended, bool first_in_run) {
  if (appended == PacketAppend::created) {
    if (list_in_flow_file(base, flavour, packet_path)) return true;
    // A packet that no flow file lists would never be sent.
    (void)platform::remove_file(packet_path);
    forget_packet(outbound, packet_path);
  } else {
    // A packet made by a run that was killed before it listed the packet
    // gets its line now.
    if (!first_in_run || flow_files_list(base, packet_path) || list_in_flow_file(base, flavour, packet_path))
      return true;
  }
  log.log('!', "Can't create " + flow_file_path(base, flavour));
  return false;
}

}  // namespace

PackOutcome pack_into_outbound(core::EventLog& log, const std::vector<core::DomainRecord>& domain_list,
                               OutboundState& outbound, const PackRequest& request) {
  const std::string domain = netmail::extract_domain(request.destination_text);
  std::optional<std::string> found =
      node_path(log, domain_list, request.destination, domain, !request.dry_run, &outbound.made_directories);
  if (!found) return {PackResult::no_outbound, {}};
  const std::string& base = *found;
  if (request.dry_run) return {PackResult::dry_run, base};

  BusyGuard guard(log, base, request.use_busy_flags);
  guard.release_before_waiting(outbound);
  if (!guard.enter(request.destination_text)) {
    // An outbound directory removed since this run made it: made again.
    // (Should that fail, the append below reports it.)
    outbound.made_directories.clear();
    (void)node_path(log, domain_list, request.destination, domain, true, &outbound.made_directories);
    (void)guard.enter(request.destination_text);
  }
  if (guard.waited() && request.still_as_read && !request.still_as_read()) return {PackResult::changed, base};

  const std::string packet_path =
      request.node_pkt ? node_pkt_path(base) : mail_packet_path(base, request.flavour);
  // The packet header is made only for a new packet.
  auto make_header = [&request] {
    std::string header;
    write_packet_header(header, request.origin, request.destination, request.password, platform::local_now());
    return header;
  };
  const std::string message = request.make_message();

  const bool first_in_run = !outbound.checked_packets.contains(packet_path);
  const std::uint64_t lock_waits = outbound.lock_waits;
  PacketAppend appended = append_to_packet(log, outbound, packet_path, make_header, message);
  if (appended == PacketAppend::open_failed && !outbound.made_directories.empty()) {
    // An outbound directory removed since this run made it: made again.
    outbound.made_directories.clear();
    (void)node_path(log, domain_list, request.destination, domain, true, &outbound.made_directories);
    appended = append_to_packet(log, outbound, packet_path, make_header, message);
  }
  switch (appended) {
    case PacketAppend::open_failed:
      log.log('!', "Can't create " + packet_path);
      return {PackResult::failed, base};
    case PacketAppend::write_failed:
      log.log('!', "Can't write " + packet_path);
      return {PackResult::failed, base};
    case PacketAppend::created:
    case PacketAppend::appended:
      if (request.node_pkt &&
          !list_packet(log, outbound, base, request.flavour, packet_path, appended, first_in_run))
        return {PackResult::failed, base};
      break;
  }
  // Packed after a wait for another run's packet lock: the copy in the
  // packet is of the bytes read before the wait; a message changed since is
  // left for the next run (a duplicate at worst), never marked or deleted.
  if (outbound.lock_waits != lock_waits && request.still_as_read && !request.still_as_read())
    return {PackResult::changed, base};
  if (request.packed) request.packed();
  return {PackResult::packed, base};
}

}  // namespace transport
