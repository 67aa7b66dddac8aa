// What waits on a node, as veskaro-status sees it: the outbound of every
// domain and zone (mail packets, flow files and the files they list, request
// files, busy flags, points' ".pnt" folders), the files kept from damaged
// packets, Veskaro's own busy flag, the netmail area and inbound folders.
// Reads the node directory (the settings files, the outbound, the packets);
// never writes and never takes a lock, so it is safe beside a running
// Veskaro and mailer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/settings.h"

namespace tools {

struct QueuedPacket {
  std::string path;
  std::string flavour;  // "normal", "crash", "hold", "direct", "immediate"; "listed" for a flow-listed packet
  std::uint64_t bytes = 0;
  std::uint64_t messages = 0;
  bool damaged = false;  // does not end with its closing zeros after its last whole message
  std::int64_t age_s = 0;
};

struct ListedFile {
  std::string path;       // as the flow file names it, prefix removed
  std::string flow_file;  // the flow file that lists it
  std::string flavour;
  bool exists = false;
  std::uint64_t bytes = 0;
};

struct RequestFile {
  std::string path;
  std::vector<std::string> lines;
  std::int64_t age_s = 0;
};

struct BusyFlag {
  std::string path;
  std::int64_t age_s = 0;
  bool stale = false;
};

struct NodeQueue {
  std::string address;  // "2:450/20@fidonet", points with ".p"
  std::string outbound;  // the zone folder
  std::vector<std::string> flavours;
  std::vector<QueuedPacket> packets;
  std::vector<std::string> flow_files;
  std::vector<ListedFile> files;
  std::vector<RequestFile> requests;
  std::vector<BusyFlag> busy_flags;
  std::int64_t oldest_s = 0;  // age of the oldest packet, flow or request file
  std::uint64_t messages() const;
  std::uint64_t packet_bytes() const;
  std::uint64_t missing_files() const;
  bool has_mail() const { return !packets.empty() || !files.empty() || !requests.empty() || !flow_files.empty(); }
};

// The kinds of what needs the sysop, as JSON and the metrics name them.
enum class AttentionKind {
  unlisted_packet,     // a ".pkt" in the outbound that no flow file lists
  damaged_packet,      // a queued packet cut inside a message or without its end
  bad_file,            // ".bad" bytes kept from a damaged packet
  stale_busy_flag,     // a node's flag older than the limit, or veskaro.bsy of a dead process
  missing_file,        // a flow file lists a file that is gone
  old_netmail,         // a message of the netmail area older than a day, not received (RCV)
  inbound_waiting,     // an inbound packet older than the limit
  last_run_failed,     // the last run of the log logged Errors
};
constexpr AttentionKind attention_kinds[] = {
    AttentionKind::unlisted_packet, AttentionKind::damaged_packet,  AttentionKind::bad_file,
    AttentionKind::stale_busy_flag, AttentionKind::missing_file,    AttentionKind::old_netmail,
    AttentionKind::inbound_waiting, AttentionKind::last_run_failed};
const char* attention_name(AttentionKind kind);

struct Attention {
  AttentionKind kind;
  std::string path;
  std::string text;  // one line for the sysop
};

struct InboundPacket {
  std::string path;
  std::uint64_t bytes = 0;
  std::int64_t age_s = 0;
};

struct StatusOptions {
  std::vector<std::string> inbound_dirs;
  std::int64_t stale_limit_s = 60 * 60;      // busy flags, inbound packets
  std::int64_t netmail_limit_s = 24 * 3600;  // messages of the netmail area
};

struct QueueReport {
  std::vector<NodeQueue> nodes;  // nodes with something queued or flagged, in outbound order
  std::vector<Attention> attention;
  std::vector<InboundPacket> inbound;
  std::uint64_t netmail_messages = 0;  // messages in the scanned area
};

// The node's address of an outbound name: "NNNNnnnn" (8 hex digits) in zone
// `zone`, a point's "PPPPPPPP" inside "NNNNnnnn.pnt". False for other names.
bool parse_node_name(const std::string& name, unsigned& net, unsigned& node);

// Collects the queue of the node directory (the working directory) as the
// settings describe it, at time `now` (seconds since 1970).
QueueReport collect_queue(const core::Settings& settings, const StatusOptions& options, std::int64_t now);

// "5 s", "12 min", "3 h 5 min", "2 d 4 h".
std::string age_text(std::int64_t seconds);

}  // namespace tools
