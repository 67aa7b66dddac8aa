/*
 * Builds a QueueReport by reading the outbound folders of every configured domain, then Veskaro's
 * own busy flag, the netmail area and the inbound folders. collect_queue drives one Collector:
 * scan_domain finds each zone folder, and scan_folder sorts that folder's files by extension into
 * per-node NodeQueues, going once into point folders. read_flow_file and read_packet fill in
 * listed files and packet contents. While scanning, the Collector's sets gather every flow-listed
 * path and every bare outbound packet, so check_unlisted_packets must run after all domains are
 * scanned. Each problem becomes an Attention entry in the order found, with ages written by
 * age_text.
 */
#include "status_queue.h"

#include <algorithm>
#include <map>
#include <set>

#include "netmail/fido_address.h"
#include "netmail/msg_header.h"
#include "platform/dir_list.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/text_format.h"
#include "transport/bso_outbound.h"
#include "transport/node_packet.h"

namespace tools {

namespace {

// ASCII only; names are compared lower-case, so "01C20014.CUT" is read like "01c20014.cut".
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// An empty string passes too, so every caller also fixes the length before trusting the digits.
bool is_hex(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// Upper and lower case both work because c | 0x20 folds 'A'-'F' onto 'a'-'f'; every caller checks
// is_hex first. "01c2" gives 1*256 + 12*16 + 2 = 450.
unsigned hex_value(const std::string& s) {
  unsigned v = 0;
  for (char c : s) v = v * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  return v;
}

// Whole seconds since the last write; an mtime in the future gives 0, never a negative age.
std::int64_t age_of(const platform::FileInfo& info, std::int64_t now) {
  std::int64_t age = now - info.mtime_ns / 1000000000;
  return age < 0 ? 0 : age;
}

// A file of a node, by the three letters of its extension.
enum class NodeFileKind { none, mail, flow, request, busy, packet };
// An extension not in kind_rows gives kind none and an empty flavour.
struct FileKind {
  NodeFileKind kind = NodeFileKind::none;
  const char* flavour = "";
};
struct KindRow {
  const char* ext;
  NodeFileKind kind;
  const char* flavour;
};
// .bsy and .csy are both busy flags; scan_folder handles .pkt before it reads any flavour, so that
// row's flavour is not used from here.
constexpr KindRow kind_rows[] = {
    {"out", NodeFileKind::mail, "normal"},    {"cut", NodeFileKind::mail, "crash"},
    {"hut", NodeFileKind::mail, "hold"},      {"dut", NodeFileKind::mail, "direct"},
    {"iut", NodeFileKind::mail, "immediate"}, {"flo", NodeFileKind::flow, "normal"},
    {"clo", NodeFileKind::flow, "crash"},     {"hlo", NodeFileKind::flow, "hold"},
    {"dlo", NodeFileKind::flow, "direct"},    {"ilo", NodeFileKind::flow, "immediate"},
    {"req", NodeFileKind::request, ""},       {"bsy", NodeFileKind::busy, ""},
    {"csy", NodeFileKind::busy, ""},          {"pkt", NodeFileKind::packet, "listed"},
};
// Expects the extension already lower-cased; a linear match over kind_rows.
FileKind kind_of(const std::string& extension) {
  for (const KindRow& row : kind_rows)
    if (extension == row.ext) return {row.kind, row.flavour};
  return {};
}

// The lines of a text file, CR LF or LF, without blank lines.
std::vector<std::string> text_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    // With no final newline, end is the text's size, so pos passes the end and the loop stops
    // after the last line.
    pos = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// Size and age come from file_info; the message count and damage come from
// transport::find_packet_end over the whole file. An unreadable file counts as damaged with zero
// messages.
QueuedPacket read_packet(const std::string& path, const char* flavour, std::int64_t now) {
  QueuedPacket p;
  p.path = path;
  p.flavour = flavour;
  platform::FileInfo info = platform::file_info(path);
  p.bytes = info.size;
  p.age_s = age_of(info, now);
  std::string bytes;
  if (platform::read_file(path, bytes).ok()) {
    transport::PacketEnd end = transport::find_packet_end(bytes);
    p.messages = end.messages;
    p.damaged = !end.sound;
  } else {
    p.damaged = true;
  }
  return p;
}

// State of one collect_queue call: each scan appends to report, and listed_packets and
// outbound_packets are only compared once every folder has been scanned.
struct Collector {
  const core::Settings& settings;
  const StatusOptions& options;
  std::int64_t now;
  QueueReport report;
  std::set<std::string> listed_packets;  // flow-listed paths, '/' form
  std::vector<std::string> outbound_packets;  // ".pkt" files seen in the outbound
  std::set<std::string> seen_dirs;

  void attention(AttentionKind kind, const std::string& path, std::string text) {
    report.attention.push_back({kind, path, std::move(text)});
  }

  // The files of one folder (a zone's outbound or a point folder) that
  // belong to nodes; `zone`, `net`, `node` set for a point folder.
  void scan_folder(const std::string& dir, unsigned zone, const std::string& domain, bool point_folder,
                   unsigned net, unsigned node) {
    // by_name groups files by their eight-digit base name; order keeps first-seen order, so nodes
    // come out in listing order, not the map's sorted order.
    std::map<std::string, NodeQueue> by_name;
    std::vector<std::string> order;
    for (const platform::DirEntry& e : platform::list_matching(platform::join_path(dir, "*"))) {
      const std::string path = platform::join_path(dir, e.name);
      const std::string lname = lower(e.name);
      if (e.is_directory) {
        // A point folder is "NNNNnnnn.pnt": "01c20014.pnt" gives net 0x01c2 = 450 and node 0x0014
        // = 20. The recursive call passes point_folder true, so folders inside it are not scanned.
        if (!point_folder && ends_with(lname, ".pnt") && lname.size() == 12 && is_hex(lname.substr(0, 8)))
          scan_folder(path, zone, domain, true, hex_value(lname.substr(0, 4)), hex_value(lname.substr(4, 4)));
        continue;
      }
      // Kept bytes of damaged packets are reported whatever the rest of the name, before the
      // node-name filter, e.g. "01c20014.out.bad".
      if (lname.find(".bad") != std::string::npos && (ends_with(lname, ".bad") || lname.find(".bad.") != std::string::npos)) {
        attention(AttentionKind::bad_file, path, "bytes kept from a damaged packet: " + path);
        continue;
      }
      // Only "HHHHHHHH.ext" names go on: twelve characters, a dot at index 8, eight hex digits.
      if (lname.size() != 12 || lname[8] != '.' || !is_hex(lname.substr(0, 8))) continue;
      FileKind kind = kind_of(lname.substr(9));
      if (kind.kind == NodeFileKind::none) continue;
      if (kind.kind == NodeFileKind::packet) {
        // A packet of its own name that a flow file should list.
        outbound_packets.push_back(path);
        // A bare packet joins no node's queue here; check_unlisted_packets later looks for a flow
        // file that lists it.
        continue;
      }
      const std::string base = lname.substr(0, 8);
      // The NodeQueue is created by the first file of its base name; later files of that name add
      // to it.
      auto [it, fresh] = by_name.try_emplace(base);
      NodeQueue& q = it->second;
      if (fresh) {
        order.push_back(base);
        // In a zone folder "01c20014" gives "2:450/20"; in a point folder the whole base is the
        // point number, so "00000007" inside "01c20014.pnt" gives "2:450/20.7".
        std::string address = point_folder ? platform::format_text("%u:%u/%u.%u", zone, net, node, hex_value(base))
                                           : platform::format_text("%u:%u/%u", zone, hex_value(base.substr(0, 4)),
                                                                   hex_value(base.substr(4, 4)));
        q.address = address + domain;
        q.outbound = dir;
      }
      platform::FileInfo info = platform::file_info(path);
      std::int64_t age = age_of(info, now);
      // Each flavour is recorded once, in first-seen order; only mail, flow and request files
      // raise oldest_s.
      auto note_flavour = [&](const char* f) {
        if (std::find(q.flavours.begin(), q.flavours.end(), f) == q.flavours.end()) q.flavours.emplace_back(f);
        q.oldest_s = std::max(q.oldest_s, age);
      };
      switch (kind.kind) {
        case NodeFileKind::mail:
          note_flavour(kind.flavour);
          q.packets.push_back(read_packet(path, kind.flavour, now));
          break;
        case NodeFileKind::flow:
          note_flavour(kind.flavour);
          q.flow_files.push_back(path);
          read_flow_file(q, path, kind.flavour);
          break;
        case NodeFileKind::request: {
          q.oldest_s = std::max(q.oldest_s, age);
          RequestFile r;
          r.path = path;
          r.age_s = age;
          std::string text;
          // An unreadable request file still counts, with no lines.
          if (platform::read_file(path, text).ok()) r.lines = text_lines(text);
          q.requests.push_back(std::move(r));
          break;
        }
        case NodeFileKind::busy: {
          // Stale only when strictly older than stale_limit_s. A busy flag does not raise
          // oldest_s, yet a node with only a flag still becomes a NodeQueue.
          BusyFlag b{path, age, age > options.stale_limit_s};
          if (b.stale)
            attention(AttentionKind::stale_busy_flag, path,
                      "busy flag of " + q.address + " is " + age_text(age) + " old: " + path);
          q.busy_flags.push_back(b);
          break;
        }
        default: break;
      }
    }
    // Nodes of a point folder were pushed by the recursive call already, so they come before the
    // nodes of the folder that holds them.
    for (const std::string& base : order) report.nodes.push_back(std::move(by_name[base]));
  }

  void read_flow_file(NodeQueue& q, const std::string& flow_path, const char* flavour) {
    std::string text;
    // An unreadable flow file adds nothing and raises no attention.
    if (!platform::read_file(flow_path, text).ok()) return;
    for (std::string line : text_lines(text)) {
      // "~" marks a line the mailer has sent already; ";" a comment.
      if (line[0] == '~' || line[0] == ';') continue;
      // One leading control character is dropped and the rest is the path; a line of just that
      // character is skipped below.
      if (line[0] == '^' || line[0] == '#' || line[0] == '-' || line[0] == '!' || line[0] == '@')
        line.erase(0, 1);
      if (line.empty()) continue;
      const std::string native = platform::native_path(line);
      ListedFile f;
      f.path = native;
      f.flow_file = flow_path;
      f.flavour = flavour;
      platform::FileInfo info = platform::file_info(native);
      f.exists = info.exists;
      f.bytes = info.size;
      // Every listed path goes in, existing or not, packet or not; check_unlisted_packets only
      // looks up packet paths in it.
      listed_packets.insert(native);
      // A missing file stays in files with exists false, so missing_files() counts it. An existing
      // .pkt instead becomes a packet of the node, flavoured "listed", and is not kept in files.
      if (!f.exists) {
        attention(AttentionKind::missing_file, native, "file listed for " + q.address + " is missing: " + native);
      } else if (ends_with(lower(native), ".pkt")) {
        // A packet sent as a file: its messages are mail for the node.
        q.packets.push_back(read_packet(native, "listed", now));
        continue;
      }
      q.files.push_back(std::move(f));
    }
  }

  // Every folder of the domain's outbound: "<outbound>" and "<outbound>.zzz".
  void scan_domain(const core::DomainRecord& record) {
    std::string outbound = platform::native_path(record.outbound);
    while (outbound.size() > 1 && outbound.back() == '/') outbound.pop_back();
    if (outbound.empty()) return;
    std::string domain;
    // The suffix is "@name", whether or not the name already starts with '@'; a domain without a
    // name gets no suffix.
    if (!record.name.empty()) domain = record.name[0] == '@' ? record.name : "@" + record.name;
    const std::string parent = platform::directory_part(outbound);
    const std::string base = platform::file_name_part(outbound);
    // The domain's own main zone if it has one, else the zone read from the config's main address.
    unsigned bare_zone = record.has_main_zone ? record.main_zone : main_zone();
    // With base "outbound", "outbound" takes bare_zone and "outbound.003" zone 3; "othernet.063"
    // gives zone 0x063 = 99. Names such as "outbound.old" or "outbound2" are skipped.
    for (const platform::DirEntry& e : platform::list_matching(parent + base + "*")) {
      if (!e.is_directory) continue;
      unsigned zone = 0;
      if (e.name == base) zone = bare_zone;
      else if (e.name.size() == base.size() + 4 && e.name[base.size()] == '.' && is_hex(e.name.substr(base.size() + 1)))
        zone = hex_value(e.name.substr(base.size() + 1));
      else
        continue;
      const std::string dir = parent + e.name;
      if (!seen_dirs.insert(dir).second) continue;  // two domains may share an outbound
      scan_folder(dir, zone, domain, false, 0, 0);
    }
  }

  unsigned main_zone() const {
    // A value that is not positive gives zone 0.
    long zone = netmail::read_decimal(settings.config.main_address);
    return zone > 0 ? static_cast<unsigned>(zone) : 0;
  }

  // Needs every scan done first. A bare packet counts as listed when a flow line names it either
  // as found or in the form transport::flow_line_path gives. The damaged check then walks every
  // node's packets, flow-listed ones included.
  void check_unlisted_packets() {
    for (const std::string& path : outbound_packets) {
      std::string absolute = transport::flow_line_path(path);
      if (listed_packets.count(path) != 0 || listed_packets.count(absolute) != 0) continue;
      attention(AttentionKind::unlisted_packet, path, "packet that no flow file lists (it is never sent): " + path);
    }
    for (const NodeQueue& q : report.nodes)
      for (const QueuedPacket& p : q.packets)
        if (p.damaged)
          attention(AttentionKind::damaged_packet, p.path,
                    "damaged packet for " + q.address + " (" + std::to_string(p.messages) +
                        " whole messages, then cut): " + p.path);
  }

  void check_own_busy_flag() {
    const std::string flag = "veskaro.bsy";
    platform::FileInfo info = platform::file_info(flag);
    if (!info.exists) return;
    std::string text;
    (void)platform::read_file(flag, text);
    long pid = netmail::read_decimal(text);
    std::int64_t age = age_of(info, now);
    // A positive number names a process: if it is gone, the flag is stale at any age, and a live
    // one is not reported. No positive number is taken as a pause by hand, stale only past
    // stale_limit_s.
    if (pid > 0 && !platform::process_exists(static_cast<int>(pid)))
      attention(AttentionKind::stale_busy_flag, flag,
                "veskaro.bsy names process " + std::to_string(pid) + ", which is gone (" + age_text(age) + " old)");
    else if (pid <= 0 && age > options.stale_limit_s)
      attention(AttentionKind::stale_busy_flag, flag, "veskaro.bsy (Veskaro paused by hand) is " + age_text(age) + " old");
  }

  // True when the stored message's header has RCV set: its addressee has
  // read it, so it does not wait for anything.
  static bool received(const std::string& path) {
    // Failing to open, to read a whole header or to decode it all count as not received, so such a
    // message stays a candidate for old_netmail.
    platform::File file;
    if (!file.open(path, platform::OpenMode::read).ok()) return false;
    std::string bytes(netmail::msg_header_size, '\0');
    std::size_t got = 0;
    if (!file.read(bytes.data(), bytes.size(), got).ok() || got != bytes.size()) return false;
    netmail::MsgHeader header;
    return netmail::decode_msg_header(platform::as_bytes(bytes), header) && (header.attribute & netmail::attr_rcv) != 0;
  }

  void check_netmail_area() {
    const std::string& mask = settings.config.scan_mask;
    // An empty mask skips the netmail area and leaves netmail_messages at 0.
    if (mask.empty()) return;
    const std::string dir = platform::directory_part(platform::native_path(mask));
    for (const platform::DirEntry& e : platform::list_matching(platform::native_path(mask))) {
      if (e.is_directory) continue;
      // Every matching non-directory entry counts as a message, old or not, received or not.
      ++report.netmail_messages;
      const std::string path = dir + e.name;
      std::int64_t age = age_of(platform::file_info(path), now);
      // Both must hold: older than netmail_limit_s and without RCV set.
      if (age > options.netmail_limit_s && !received(path))
        attention(AttentionKind::old_netmail, path, "message waits in the netmail area for " + age_text(age) + ": " + path);
    }
  }

  void check_inbound() {
    // inbound_dirs is empty by default, so inbound is only checked when the caller names folders.
    for (const std::string& dir : options.inbound_dirs) {
      for (const platform::DirEntry& e : platform::list_matching(platform::join_path(dir, "*"))) {
        if (e.is_directory) continue;
        const std::string lname = lower(e.name);
        const std::string path = platform::join_path(dir, e.name);
        if (ends_with(lname, ".bad") || lname.find(".bad.") != std::string::npos) {
          attention(AttentionKind::bad_file, path, "damaged inbound packet kept: " + path);
          continue;
        }
        // Other files are ignored; every .pkt is recorded, and only those past stale_limit_s are
        // also reported.
        if (!ends_with(lname, ".pkt")) continue;
        platform::FileInfo info = platform::file_info(path);
        InboundPacket p{path, info.size, age_of(info, now)};
        if (p.age_s > options.stale_limit_s)
          attention(AttentionKind::inbound_waiting, path, "inbound packet waits for " + age_text(p.age_s) + ": " + path);
        report.inbound.push_back(p);
      }
    }
  }
};

}  // namespace

const char* attention_name(AttentionKind kind) {
  switch (kind) {
    case AttentionKind::unlisted_packet: return "unlisted_packet";
    case AttentionKind::damaged_packet: return "damaged_packet";
    case AttentionKind::bad_file: return "bad_file";
    case AttentionKind::stale_busy_flag: return "stale_busy_flag";
    case AttentionKind::missing_file: return "missing_file";
    case AttentionKind::old_netmail: return "old_netmail";
    case AttentionKind::inbound_waiting: return "inbound_waiting";
    case AttentionKind::last_run_failed: return "last_run_failed";
  }
  // A value outside the enum gives an empty name.
  return "";
}

std::uint64_t NodeQueue::messages() const {
  std::uint64_t n = 0;
  for (const QueuedPacket& p : packets) n += p.messages;
  return n;
}
std::uint64_t NodeQueue::packet_bytes() const {
  std::uint64_t n = 0;
  for (const QueuedPacket& p : packets) n += p.bytes;
  return n;
}
std::uint64_t NodeQueue::missing_files() const {
  // Counts listed files that were missing when the flow file was read.
  return static_cast<std::uint64_t>(std::count_if(files.begin(), files.end(), [](const ListedFile& f) { return !f.exists; }));
}

bool parse_node_name(const std::string& name, unsigned& net, unsigned& node) {
  // Exactly eight hex digits; on false, net and node are left untouched. "01c20014" gives net 450,
  // node 20.
  if (name.size() != 8 || !is_hex(name)) return false;
  net = hex_value(name.substr(0, 4));
  node = hex_value(name.substr(4, 4));
  return true;
}

// The order matters: all domains first, then the checks that compare across them.
QueueReport collect_queue(const core::Settings& settings, const StatusOptions& options, std::int64_t now) {
  Collector c{settings, options, now, {}, {}, {}, {}};
  for (const core::DomainRecord& record : settings.domain_list) c.scan_domain(record);
  c.check_unlisted_packets();
  c.check_own_busy_flag();
  c.check_netmail_area();
  c.check_inbound();
  return std::move(c.report);
}

// The unit comes from the range; a second unit is added only when it is at least 1. 11100 s is 3 h
// with 300 s left, so "3 h 5 min"; 181209 s is 2 d with 14409 s left, so "2 d 4 h", and the last 9
// s are dropped.
std::string age_text(std::int64_t s) {
  if (s < 60) return std::to_string(s) + " s";
  if (s < 3600) return std::to_string(s / 60) + " min";
  if (s < 86400) {
    std::string t = std::to_string(s / 3600) + " h";
    if (s % 3600 >= 60) t += " " + std::to_string(s % 3600 / 60) + " min";
    return t;
  }
  std::string t = std::to_string(s / 86400) + " d";
  if (s % 86400 >= 3600) t += " " + std::to_string(s % 86400 / 3600) + " h";
  return t;
}

}  // namespace tools
