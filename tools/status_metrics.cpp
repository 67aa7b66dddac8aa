/*
 * Renders a Status as metrics in the Prometheus text format, and writes text to a file through a
 * temporary file that is renamed over the target. prometheus_text appends to one Metrics buffer,
 * writing each metric as a HELP and a TYPE header followed by its samples, with label values
 * escaped by label_value. In order, it writes the overall gauges, one sample per queued node for
 * each per-node gauge, the items needing the sysop by kind, the last-run gauges when a run was
 * found, and the log counters by level, action and node. write_file_whole first clears temporary
 * files left by processes that are gone.
 */
#include "status_metrics.h"

#include <cstring>

#include "netmail/fido_address.h"
#include "platform/dir_list.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/process.h"

namespace tools {

namespace {

// Accumulates the output text. The header must come before the samples of its metric, because the
// format groups samples under their header.
struct Metrics {
  std::string out;

  void header(const char* name, const char* type, const char* help) {
    out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
  }
  // Two overloads, so unsigned counts and signed values both print as plain decimals. An empty
  // label string writes the bare name.
  void sample(const char* name, const std::string& labels, std::uint64_t value) {
    out += name;
    if (!labels.empty()) out += "{" + labels + "}";
    out += " " + std::to_string(value) + "\n";
  }
  void sample(const char* name, const std::string& labels, std::int64_t value) {
    out += name;
    if (!labels.empty()) out += "{" + labels + "}";
    out += " " + std::to_string(value) + "\n";
  }
  void gauge(const char* name, const char* help, std::uint64_t value) {
    header(name, "gauge", help);
    sample(name, "", value);
  }
};

// Builds name="value" with the value escaped, so label("node", "2:1/1") gives node="2:1/1".
std::string label(const char* name, const std::string& value) { return std::string(name) + "=\"" + label_value(value) + "\""; }

// Maps the level characters of the log to label names; any other character gives "unknown".
const char* level_label(char level) {
  switch (level) {
    case '!': return "error";
    case '^': return "warning";
    case '-': return "user";
    case '#': return "netmail";
    case '+': return "bso";
    case '&': return "semaphore";
    case '%': return "file";
    case '~': return "debug";
    case '@': return "external";
    default: return "unknown";
  }
}

}  // namespace

// Escapes a backslash, a double quote and a newline as \\, \" and \n, as Prometheus label values
// require. Every other byte passes through unchanged.
std::string label_value(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

std::string prometheus_text(const Status& s) {
  Metrics m;
  m.gauge("veskaro_status_time_seconds", "When veskaro-status looked at the node (seconds since 1970).",
          static_cast<std::uint64_t>(s.now));
  m.gauge("veskaro_needs_sysop", "1 when something on the node needs the sysop, else 0.", s.needs_sysop() ? 1 : 0);

  std::uint64_t nodes = 0;
  // Counts only the nodes whose queue has mail, although the per-node gauges below list every node
  // in s.queue.nodes.
  for (const NodeQueue& q : s.queue.nodes) nodes += q.has_mail() ? 1 : 0;
  m.gauge("veskaro_queue_nodes", "Nodes with mail, files or requests in the outbound.", nodes);

  // Each per-node gauge is a name, a help text and a plain function pointer. The lambdas capture
  // nothing, so they convert to that pointer.
  struct PerNode {
    const char* name;
    const char* help;
    std::uint64_t (*value)(const NodeQueue&);
  };
  const PerNode per_node[] = {
      {"veskaro_queue_packets", "Mail packets queued for the node.",
       [](const NodeQueue& q) { return static_cast<std::uint64_t>(q.packets.size()); }},
      {"veskaro_queue_messages", "Messages in the packets queued for the node.",
       [](const NodeQueue& q) { return q.messages(); }},
      {"veskaro_queue_bytes", "Bytes of the packets queued for the node.",
       [](const NodeQueue& q) { return q.packet_bytes(); }},
      {"veskaro_queue_files", "Files the node's flow files list.",
       [](const NodeQueue& q) { return static_cast<std::uint64_t>(q.files.size()); }},
      {"veskaro_queue_missing_files", "Files the node's flow files list that no longer exist.",
       [](const NodeQueue& q) { return q.missing_files(); }},
      {"veskaro_queue_requests", "Files requested from the node.",
       [](const NodeQueue& q) {
         std::uint64_t n = 0;
         for (const RequestFile& r : q.requests) n += r.lines.size();
         return n;
       }},
      {"veskaro_queue_oldest_seconds", "Age of the node's oldest queued item.",
       [](const NodeQueue& q) { return static_cast<std::uint64_t>(q.oldest_s); }},
      {"veskaro_queue_busy_flags", "Busy flags of the node.",
       [](const NodeQueue& q) { return static_cast<std::uint64_t>(q.busy_flags.size()); }},
  };
  // One header per metric, then one sample per node labelled with its address, which keeps each
  // metric's samples together.
  for (const PerNode& metric : per_node) {
    m.header(metric.name, "gauge", metric.help);
    for (const NodeQueue& q : s.queue.nodes) m.sample(metric.name, label("node", q.address), metric.value(q));
  }

  m.header("veskaro_needs", "gauge", "Items that need the sysop, by kind.");
  // Every kind in attention_kinds gets a sample, zero included, so its series is present even when
  // nothing needs the sysop.
  for (AttentionKind kind : attention_kinds) {
    std::uint64_t n = 0;
    for (const Attention& a : s.queue.attention) n += a.kind == kind ? 1 : 0;
    m.sample("veskaro_needs", label("kind", attention_name(kind)), n);
  }
  m.gauge("veskaro_inbound_packets", "Packets waiting in the inbound folders given.", s.queue.inbound.size());
  m.gauge("veskaro_netmail_messages", "Messages in the netmail area.", s.queue.netmail_messages);

  const LastRun& run = s.log.last_run;
  m.gauge("veskaro_log_readable", "1 when the event log could be read (or does not exist yet).",
          s.log_error.empty() ? 1 : 0);
  // The last-run gauges appear only when a run was found, and the exit status only when the run's
  // latest line was a fatal Error.
  if (run.found) {
    m.gauge("veskaro_last_run_errors", "Errors the last run logged.", run.errors);
    m.gauge("veskaro_last_run_warnings", "Warnings the last run logged.", run.warnings);
    m.gauge("veskaro_last_run_messages", "Messages the last run's events name.", run.messages);
    if (run.exit_status)
      m.gauge("veskaro_last_run_exit_status", "Exit status of the last run, when its log shows a fatal end.",
              static_cast<std::uint64_t>(*run.exit_status));
  }

  m.header("veskaro_log_events_total", "counter", "Events in the event log, by level.");
  // The nine known levels always get a sample, 0 when the log has none of that level.
  for (const char level : std::string("!^-#+&%~@")) {
    auto it = s.log.by_level.find(level);
    m.sample("veskaro_log_events_total", label("level", level_label(level)),
             it == s.log.by_level.end() ? std::uint64_t{0} : it->second);
  }
  // Levels outside the nine are summed into one sample labelled unknown.
  std::uint64_t unknown = 0;
  for (const auto& [level, n] : s.log.by_level)
    if (std::strchr("!^-#+&%~@", level) == nullptr) unknown += n;
  m.sample("veskaro_log_events_total", label("level", "unknown"), unknown);

  const DayCounts& t = s.log.total;
  m.header("veskaro_log_actions_total", "counter", "Actions in the event log, by kind.");
  // One counter for each field of the log total, in a fixed order.
  const std::pair<const char*, std::uint64_t> actions[] = {
      {"scanned", t.scanned},     {"moved", t.moved},       {"copied", t.copied},     {"packed", t.packed},
      {"bounced", t.bounced},     {"forwarded", t.forwarded}, {"unpacked", t.unpacked}, {"erased", t.erased},
      {"errors", t.errors},       {"warnings", t.warnings}};
  for (const auto& [name, n] : actions) m.sample("veskaro_log_actions_total", label("action", name), n);
  m.header("veskaro_log_packed_total", "counter", "Messages packed, by the node packed to.");
  // packed_by_node is a std::map, so its samples come out in the string order of the node.
  for (const auto& [node, n] : t.packed_by_node) m.sample("veskaro_log_packed_total", label("node", node), n);
  return m.out;
}

bool write_file_whole(const std::string& path, const std::string& bytes, std::string& error) {
  const std::string dir = platform::directory_part(path);
  const std::string prefix = "." + platform::file_name_part(path) + ".";
  // The temporary name is .<name>.<pid>.tmp in the target's directory, so the final rename stays
  // within that directory.
  const std::string temp = dir + prefix + std::to_string(platform::own_process_id()) + ".tmp";
  // Left-overs of killed runs: their process is gone (or had this id).
  for (const platform::DirEntry& e : platform::list_matching(dir + prefix + "*.tmp")) {
    long pid = netmail::read_decimal(std::string_view(e.name).substr(prefix.size()));
    if (pid <= 0 || pid == platform::own_process_id() || !platform::process_exists(static_cast<int>(pid)))
      (void)platform::remove_file(dir + e.name);
  }
  platform::File file;
  // create_exclusive refuses a file that already exists rather than reuse it.
  if (platform::Status made = file.open(temp, platform::OpenMode::create_exclusive); !made.ok()) {
    error = "cannot create " + temp + ": " + made.text();
    return false;
  }
  platform::Status status = file.write(bytes);
  // A close failure is reported only when the write succeeded, so the first failure is the one
  // reported.
  if (platform::Status closed = file.close(); status.ok()) status = closed;
  if (status.ok()) {
    // Only a fully written and closed temporary file is renamed over path. On any failure the
    // temporary file is removed and error names path.
    status = platform::rename_file(temp, path);
    if (status.ok()) return true;
  }
  (void)platform::remove_file(temp);
  error = "cannot write " + path + ": " + status.text();
  return false;
}

}  // namespace tools
