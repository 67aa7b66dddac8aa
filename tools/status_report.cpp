/*
 * Gathers a node's status and its day-by-day log history, then renders them. read_node_settings
 * loads the compiled configuration and domain records. collect_status combines the outbound queue
 * report with the live log and turns a last run that logged Errors into an item for the sysop;
 * status_text and status_json render that one Status as console text or as a JSON document.
 * history_days builds the window of calendar days ending today, and history_text and top_nodes
 * look those days up in the log's per-day counts. JSON is built by hand, with json_string escaping
 * each string value.
 */
#include "status_report.h"

#include <algorithm>
#include <map>

#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/text_format.h"

namespace tools {

namespace {

// Days since 1970-01-01 of a civil date, and back.
std::int64_t days_from_civil(int y, int m, int d) {
  // Shifts the year so it starts in March, which puts the leap day at the end of the year; January
  // and February count as months 10 and 11 of the previous year. For 1970-01-01, y becomes 1969,
  // era 4, yoe 369, doy 306 and doe 135080, and 4*146097+135080-719468 gives 0.
  y -= m <= 2;
  // Floor division for negative years, so years before 0 still land in the right 400-year era;
  // 146097 days make one 400-year Gregorian cycle.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = static_cast<unsigned>((153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1);
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Inverse of days_from_civil. Day 0 gives era 4, doe 135080, yoe 369, doy 306 and mp 10, so month
// 1, day 1 and year 369+1600+1 = 1970.
Day civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Year of the era: the leap days of every 4th, 100th and 400th year are taken out before
  // dividing by 365.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // mp counts months from March, so 10 and 11 wrap to January and February; those months belong to
  // the next civil year, hence the (m <= 2) added to the year below.
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return Day{static_cast<int>(yoe + era * 400 + (m <= 2)), m, d};
}

// Count followed by a noun; the singular is used only for exactly 1, so 0 gives "0 nodes".
std::string plural(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Pads on the right up to width but never truncates, so a longer string pushes the following
// columns to the right.
std::string pad(std::string s, std::size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

// Right-aligns numbers the same way: it pads on the left and never cuts.
std::string pad_left(std::string s, std::size_t width) {
  if (s.size() < width) s.insert(0, width - s.size(), ' ');
  return s;
}

// End of the last run as day, month name, year and time, used in the text report and the attention
// item; the JSON uses day_text instead.
std::string last_run_end_text(const LastRun& run) {
  return platform::format_text("%02d %s %04d %02d:%02d:%02d", run.ended_day.day,
                               std::string(month_name(run.ended_day.month)).c_str(), run.ended_day.year,
                               run.ended_hour, run.ended_minute, run.ended_second);
}

// One-line JSON array of strings, each escaped by json_string; an empty vector gives "[]".
std::string json_array(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + json_string(items[i]);
  return out + "]";
}

}  // namespace

// Walks the bytes. A lead byte followed by the right count of continuation bytes (top bits 10) is
// copied unchanged; anything else is escaped one byte at a time.
std::string json_string(const std::string& text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // A whole UTF-8 sequence passes as it is.
    std::size_t len = c >= 0xf0 && c < 0xf5 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c < 0xe0 ? 2 : 1;
    // A sequence cut off by the end of the text fails this test and takes the single-byte path.
    if (c >= 0x80 && len > 1 && i + len <= text.size()) {
      bool ok = true;
      for (std::size_t k = 1; k < len; ++k) ok = ok && (static_cast<unsigned char>(text[i + k]) & 0xc0) == 0x80;
      if (ok) {
        out.append(text, i, len);
        i += len;
        continue;
      }
    }
    ++i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c >= 0x7f) out += platform::format_text("\\u%04x", c);
        else out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string day_text(const Day& day) { return platform::format_text("%04d-%02d-%02d", day.year, day.month, day.day); }

std::string local_time_text(std::int64_t unix_seconds) {
  platform::LocalTime t = platform::local_time_of(unix_seconds);
  return platform::format_text("%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

// Loads the configuration, then the domain file, into settings. On the first failure, error gets a
// message for the sysop; settings may already be partly filled by then.
bool read_node_settings(core::Settings& settings, std::string& error) {
  std::string bytes;
  if (!platform::read_file("veskaro.cfg", bytes).ok()) {
    error = "cannot read veskaro.cfg (run veskaro-status in the node's directory)";
    return false;
  }
  // A file that decodes but carries another version number is refused as well.
  if (!core::decode_config(platform::as_bytes(bytes),
                           settings.config) ||
      settings.config.version != core::config_version) {
    error = "veskaro.cfg is not a Veskaro configuration file of version 1";
    return false;
  }
  // The same buffer is reused for the domain file.
  if (!platform::read_file("veskaro.dmn", bytes).ok()) {
    error = "cannot read veskaro.dmn (run veskaro-setup)";
    return false;
  }
  // The file is a run of fixed-size records. A trailing partial record is ignored and records that
  // fail to decode are skipped silently, so the check below fails only when no record decodes.
  // Records are appended to whatever list settings already holds.
  for (std::size_t at = 0; at + core::domain_record_size <= bytes.size(); at += core::domain_record_size) {
    core::DomainRecord record;
    if (core::decode_domain_record(
            platform::as_bytes(std::string_view(bytes).substr(at, core::domain_record_size)),
            record))
      settings.domain_list.push_back(std::move(record));
  }
  if (settings.domain_list.empty()) {
    error = "veskaro.dmn is empty or corrupt (run veskaro-setup)";
    return false;
  }
  return true;
}

// Builds the Status for the moment now: the queue first, then the log when a log path is
// configured.
Status collect_status(const core::Settings& settings, const StatusOptions& options, std::int64_t now) {
  Status status;
  status.now = now;
  status.queue = collect_queue(settings, options, now);
  status.log_path = settings.config.log_path;
  // With no log path no log is read and no log_error is set; the reports then say no run was found
  // in "the log".
  if (!status.log_path.empty()) {
    std::string error;
    // A log that cannot be read does not fail the status; the reason is kept for both reports.
    if (!add_log_file(status.log_path, status.log, error)) status.log_error = error;
  }
  // A last run that logged Errors becomes an attention item naming the log, so needs_sysop turns
  // true even when the queue is clean.
  const LastRun& run = status.log.last_run;
  if (run.found && run.errors > 0)
    status.queue.attention.push_back(
        {AttentionKind::last_run_failed, status.log_path,
         "the last run (ended " + last_run_end_text(run) + ") logged " + plural(run.errors, "Error", "Errors") +
             ": see " + status.log_path});
  return status;
}

// Fixed-width text in this order: a queue summary, one block per node, waiting inbound packets,
// items for the sysop, and the last run.
std::string status_text(const Status& s) {
  std::string out = "Veskaro status at " + local_time_text(s.now) + "\n\n";
  std::uint64_t packets = 0, messages = 0, bytes = 0, files = 0, requests = 0, nodes = 0;
  // Totals count only nodes with mail. A node holding nothing but busy flags is listed below but
  // not counted, so a queue of only such nodes reads "0 nodes, 0 messages ..." rather than
  // "nothing in the outbound".
  for (const NodeQueue& q : s.queue.nodes) {
    if (!q.has_mail()) continue;
    ++nodes;
    packets += q.packets.size();
    messages += q.messages();
    bytes += q.packet_bytes();
    files += q.files.size();
    for (const RequestFile& r : q.requests) requests += r.lines.size();
  }
  out += "Queue: ";
  if (s.queue.nodes.empty()) out += "nothing in the outbound\n";
  else
    out += plural(nodes, "node", "nodes") + ", " + plural(messages, "message", "messages") + " in " +
           plural(packets, "packet", "packets") + " (" + std::to_string(bytes) + " bytes), " +
           plural(files, "file", "files") + ", " + plural(requests, "request", "requests") + "\n";
  for (const NodeQueue& q : s.queue.nodes) {
    std::string flavours;
    for (const std::string& f : q.flavours) flavours += (flavours.empty() ? "" : ",") + f;
    out += pad(q.address, 28) + " " + pad(flavours, 20);
    // A node with no mail is in the list only for its busy flags, so no age is shown for it.
    out += q.has_mail() ? "oldest " + age_text(q.oldest_s) + "\n" : "only busy flags\n";
    for (const QueuedPacket& p : q.packets)
      out += "  mail     " + pad(p.path, 36) + " " + pad_left(plural(p.messages, "msg", "msgs"), 9) +
             pad_left(std::to_string(p.bytes), 10) + " bytes" + (p.damaged ? "  DAMAGED" : "") + "\n";
    for (const ListedFile& f : q.files)
      out += "  file     " + pad(f.path, 36) + " " +
             (f.exists ? pad_left(std::to_string(f.bytes), 19) + " bytes" : std::string("          MISSING")) + "\n";
    for (const RequestFile& r : q.requests) {
      std::string words;
      for (const std::string& l : r.lines) words += (words.empty() ? "" : " ") + l;
      out += "  request  " + pad(r.path, 36) + " " + words + "\n";
    }
    for (const BusyFlag& b : q.busy_flags)
      out += "  busy     " + pad(b.path, 36) + " " + age_text(b.age_s) + " old" + (b.stale ? ", STALE" : "") + "\n";
  }
  if (!s.queue.inbound.empty()) {
    out += "\nInbound: " + plural(s.queue.inbound.size(), "packet waits", "packets wait") + "\n";
    for (const InboundPacket& p : s.queue.inbound)
      out += "  " + pad(p.path, 46) + pad_left(std::to_string(p.bytes), 10) + " bytes  " + age_text(p.age_s) + "\n";
  }
  out += "\nNeeds the sysop: ";
  if (s.queue.attention.empty()) out += "nothing\n";
  else {
    out += std::to_string(s.queue.attention.size()) + "\n";
    for (const Attention& a : s.queue.attention) out += "  " + a.text + "\n";
  }
  out += "\nLast run: ";
  const LastRun& run = s.log.last_run;
  // A log read error takes precedence over the last run. With no log path the text names "the log"
  // rather than printing an empty path.
  if (!s.log_error.empty()) out += "the log cannot be read: " + s.log_error + "\n";
  else if (!run.found) out += "none in " + (s.log_path.empty() ? std::string("the log") : s.log_path) + "\n";
  else {
    out += "ended " + last_run_end_text(run) + ", " + plural(run.messages, "message", "messages") + ", " +
           plural(run.errors, "Error", "Errors") + ", " + plural(run.warnings, "Warning", "Warnings") + "\n";
    if (run.exit_status) out += "  ended with exit status " + std::to_string(*run.exit_status) + "\n";
    for (const std::string& t : run.error_texts) out += "  Error   " + t + "\n";
    for (const std::string& t : run.warning_texts) out += "  Warning " + t + "\n";
    // The logged counts can exceed the texts kept. For example, 5 errors and 2 warnings with 4
    // texts shown gives "3 more". The comparison first keeps the unsigned subtraction from
    // wrapping.
    std::uint64_t shown = run.error_texts.size() + run.warning_texts.size();
    if (run.errors + run.warnings > shown)
      out += "  (" + std::to_string(run.errors + run.warnings - shown) + " more in " + s.log_path + ")\n";
  }
  return out;
}

// Builds the JSON by hand. Strings go through json_string, counts are written as bare numbers, and
// a missing log error, exit status or last run becomes null.
std::string status_json(const Status& s) {
  std::string out = "{\n";
  out += "  \"time\": " + json_string(local_time_text(s.now)) + ",\n";
  out += "  \"time_unix\": " + std::to_string(s.now) + ",\n";
  out += "  \"needs_sysop\": " + std::string(s.needs_sysop() ? "true" : "false") + ",\n";
  out += "  \"nodes\": [";
  for (std::size_t i = 0; i < s.queue.nodes.size(); ++i) {
    const NodeQueue& q = s.queue.nodes[i];
    // The comma comes before every element but the first. A non-empty array ends with a newline
    // before its bracket, while an empty one closes as "[]".
    out += i ? ",\n    {" : "\n    {";
    out += "\"address\": " + json_string(q.address) + ", \"outbound\": " + json_string(q.outbound) +
           ", \"flavours\": " + json_array(q.flavours) + ", \"messages\": " + std::to_string(q.messages()) +
           ", \"bytes\": " + std::to_string(q.packet_bytes()) + ", \"oldest_seconds\": " + std::to_string(q.oldest_s);
    out += ",\n     \"packets\": [";
    for (std::size_t k = 0; k < q.packets.size(); ++k) {
      const QueuedPacket& p = q.packets[k];
      out += (k ? ", " : "") + std::string("{\"path\": ") + json_string(p.path) + ", \"flavour\": " +
             json_string(p.flavour) + ", \"messages\": " + std::to_string(p.messages) + ", \"bytes\": " +
             std::to_string(p.bytes) + ", \"damaged\": " + (p.damaged ? "true" : "false") +
             ", \"age_seconds\": " + std::to_string(p.age_s) + "}";
    }
    out += "],\n     \"flow_files\": " + json_array(q.flow_files);
    out += ",\n     \"files\": [";
    for (std::size_t k = 0; k < q.files.size(); ++k) {
      const ListedFile& f = q.files[k];
      out += (k ? ", " : "") + std::string("{\"path\": ") + json_string(f.path) + ", \"flow_file\": " +
             json_string(f.flow_file) + ", \"flavour\": " + json_string(f.flavour) + ", \"exists\": " +
             (f.exists ? "true" : "false") + ", \"bytes\": " + std::to_string(f.bytes) + "}";
    }
    out += "],\n     \"requests\": [";
    for (std::size_t k = 0; k < q.requests.size(); ++k) {
      const RequestFile& r = q.requests[k];
      out += (k ? ", " : "") + std::string("{\"path\": ") + json_string(r.path) + ", \"files\": " +
             json_array(r.lines) + ", \"age_seconds\": " + std::to_string(r.age_s) + "}";
    }
    out += "],\n     \"busy_flags\": [";
    for (std::size_t k = 0; k < q.busy_flags.size(); ++k) {
      const BusyFlag& b = q.busy_flags[k];
      out += (k ? ", " : "") + std::string("{\"path\": ") + json_string(b.path) + ", \"age_seconds\": " +
             std::to_string(b.age_s) + ", \"stale\": " + (b.stale ? "true" : "false") + "}";
    }
    out += "]}";
  }
  out += s.queue.nodes.empty() ? "],\n" : "\n  ],\n";
  out += "  \"needs\": [";
  for (std::size_t i = 0; i < s.queue.attention.size(); ++i) {
    const Attention& a = s.queue.attention[i];
    out += std::string(i ? ",\n    " : "\n    ") + "{\"kind\": " + json_string(attention_name(a.kind)) +
           ", \"path\": " + json_string(a.path) + ", \"text\": " + json_string(a.text) + "}";
  }
  out += s.queue.attention.empty() ? "],\n" : "\n  ],\n";
  out += "  \"inbound\": [";
  for (std::size_t i = 0; i < s.queue.inbound.size(); ++i) {
    const InboundPacket& p = s.queue.inbound[i];
    out += std::string(i ? ", " : "") + "{\"path\": " + json_string(p.path) + ", \"bytes\": " +
           std::to_string(p.bytes) + ", \"age_seconds\": " + std::to_string(p.age_s) + "}";
  }
  out += "],\n";
  out += "  \"netmail_messages\": " + std::to_string(s.queue.netmail_messages) + ",\n";
  const LastRun& run = s.log.last_run;
  out += "  \"log\": " + json_string(s.log_path) + ",\n";
  out += "  \"log_error\": " + (s.log_error.empty() ? std::string("null") : json_string(s.log_error)) + ",\n";
  out += "  \"last_run\": ";
  if (!run.found) out += "null\n";
  else {
    // ended uses day_text plus the time, unlike the month-name form of the text report.
    out += "{\"ended\": " +
           json_string(day_text(run.ended_day) + platform::format_text(" %02d:%02d:%02d", run.ended_hour,
                                                                       run.ended_minute, run.ended_second)) +
           ", \"exit_status\": " + (run.exit_status ? std::to_string(*run.exit_status) : std::string("null")) +
           ", \"messages\": " + std::to_string(run.messages) + ", \"errors\": " + std::to_string(run.errors) +
           ", \"warnings\": " + std::to_string(run.warnings) + ",\n    \"error_texts\": " +
           json_array(run.error_texts) + ",\n    \"warning_texts\": " + json_array(run.warning_texts) + "}\n";
  }
  out += "}\n";
  return out;
}

// Oldest first: k runs from days-1 down to 0, so days 3 gives the day before yesterday, yesterday
// and today, and days 0 or less gives an empty list. Stepping in day counts lets the window cross
// month and year ends.
std::vector<Day> history_days(std::int64_t now, int days) {
  platform::LocalTime t = platform::local_time_of(now);
  // Today is the local calendar day of now, as given by local_time_of.
  const std::int64_t today = days_from_civil(t.year, t.month, t.day);
  std::vector<Day> out;
  for (int k = days - 1; k >= 0; --k) out.push_back(civil_from_days(today - k));
  return out;
}

std::vector<std::pair<std::string, std::uint64_t>> top_nodes(const LogSummary& log, const std::vector<Day>& days,
                                                             std::size_t limit) {
  // Adds up each node's packed count over the days present in the log; days missing from the log
  // add nothing.
  std::map<std::string, std::uint64_t> sum;
  for (const Day& d : days) {
    auto it = log.days.find(d);
    if (it == log.days.end()) continue;
    for (const auto& [node, n] : it->second.packed_by_node) sum[node] += n;
  }
  std::vector<std::pair<std::string, std::uint64_t>> out(sum.begin(), sum.end());
  // The map yields nodes in key order, and the stable sort by count keeps that order among equal
  // counts; a limit of 0 returns nothing.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  if (out.size() > limit) out.resize(limit);
  return out;
}

std::string history_text(const LogSummary& log, const std::vector<Day>& days) {
  std::string out = "Day         Scanned  Moved Packed Bounced Forwarded Unpacked Errors Warnings\n";
  // started stays false until the first day with events, so quiet days before it print nothing at
  // all.
  bool started = false;
  DayCounts total;
  // Days without events come as one line per stretch of them.
  const Day* quiet_from = nullptr;
  const Day* quiet_to = nullptr;
  // The stretch is held as pointers into days, which outlives the loop, and is flushed when an
  // event day or the end of the window is reached.
  auto end_quiet = [&]() {
    if (quiet_from == nullptr) return;
    out += *quiet_from == *quiet_to ? day_text(*quiet_from) + " no events\n"
                                    : day_text(*quiet_from) + " to " + day_text(*quiet_to) + " no events\n";
    quiet_from = quiet_to = nullptr;
  };
  // Take q1 quiet, e2 events, q3 and q4 quiet, e5 events, q6 quiet. q1 is dropped, then come the
  // e2 line, "q3 to q4 no events", the e5 line, "q6 no events" and the Total line.
  for (const Day& d : days) {
    auto it = log.days.find(d);
    if (it == log.days.end()) {
      if (started) {
        if (quiet_from == nullptr) quiet_from = &d;
        quiet_to = &d;
      }
      continue;
    }
    end_quiet();
    started = true;
    const DayCounts& c = it->second;
    // Total sums only the days with events, which are the only days printed with counts.
    total.add(c);
    out += platform::format_text("%s %7llu %6llu %6llu %7llu %9llu %8llu %6llu %8llu\n", day_text(d).c_str(),
                                 static_cast<unsigned long long>(c.scanned), static_cast<unsigned long long>(c.moved),
                                 static_cast<unsigned long long>(c.packed), static_cast<unsigned long long>(c.bounced),
                                 static_cast<unsigned long long>(c.forwarded),
                                 static_cast<unsigned long long>(c.unpacked), static_cast<unsigned long long>(c.errors),
                                 static_cast<unsigned long long>(c.warnings));
    // Under the day go its three nodes packed to most, ties in map key order, then a count of the
    // rest.
    if (!c.packed_by_node.empty()) {
      std::vector<std::pair<std::string, std::uint64_t>> nodes(c.packed_by_node.begin(), c.packed_by_node.end());
      std::stable_sort(nodes.begin(), nodes.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
      std::string line = "            packed to";
      for (std::size_t i = 0; i < nodes.size() && i < 3; ++i)
        line += (i ? ", " : " ") + nodes[i].first + " (" + std::to_string(nodes[i].second) + ")";
      if (nodes.size() > 3) line += ", " + std::to_string(nodes.size() - 3) + " more";
      out += line + "\n";
    }
  }
  // Flushes a quiet stretch that runs to the end of the window.
  end_quiet();
  // With no event day at all, only the header and this note are returned, without a Total line.
  if (!started) return out + "(no events in these " + std::to_string(days.size()) + " days)\n";
  out += platform::format_text("Total      %7llu %6llu %6llu %7llu %9llu %8llu %6llu %8llu\n",
                               static_cast<unsigned long long>(total.scanned),
                               static_cast<unsigned long long>(total.moved),
                               static_cast<unsigned long long>(total.packed),
                               static_cast<unsigned long long>(total.bounced),
                               static_cast<unsigned long long>(total.forwarded),
                               static_cast<unsigned long long>(total.unpacked),
                               static_cast<unsigned long long>(total.errors),
                               static_cast<unsigned long long>(total.warnings));
  return out;
}

}  // namespace tools
