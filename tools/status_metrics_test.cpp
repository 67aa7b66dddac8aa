// The metrics file: checked by a parser of the text exposition format (the
// rules node_exporter's textfile collector and promtool apply), hand-written
// expected lines, and the whole-file write that a reader never sees half of.
#include "status_metrics.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "status_html.h"
#include "tool_test_support.h"

namespace {

bool name_char(char c, bool first) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || (!first && c >= '0' && c <= '9');
}

bool valid_name(const std::string& n, bool label) {
  if (n.empty()) return false;
  for (std::size_t i = 0; i < n.size(); ++i)
    if (!name_char(n[i], i == 0) || (label && n[i] == ':')) return false;
  return true;
}

// Parses the text exposition format; an empty result means the text is
// well formed, otherwise the first fault with its line number.
std::string exposition_fault(const std::string& text) {
  if (text.empty() || text.back() != '\n') return "does not end with a newline";
  std::map<std::string, std::string> types;
  std::set<std::string> helps, series, finished;
  std::string current;  // the family whose samples come now
  int number = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    ++number;
    const std::string where = "line " + std::to_string(number) + ": ";
    if (line.empty()) return where + "empty line";
    if (line[0] == '#') {
      std::istringstream in(line.substr(1));
      std::string keyword, name, rest;
      in >> keyword >> name;
      std::getline(in, rest);
      if (keyword != "HELP" && keyword != "TYPE") continue;  // a comment
      if (!valid_name(name, false)) return where + "bad metric name " + name;
      if (keyword == "HELP" && !helps.insert(name).second) return where + "second HELP for " + name;
      if (keyword == "TYPE") {
        if (types.count(name)) return where + "second TYPE for " + name;
        if (series.count(name) || finished.count(name)) return where + "TYPE after samples of " + name;
        rest = rest.substr(rest.find_first_not_of(' '));
        if (rest != "counter" && rest != "gauge" && rest != "untyped" && rest != "summary" && rest != "histogram")
          return where + "unknown type " + rest;
        types[name] = rest;
      }
      continue;
    }
    std::size_t name_end = line.find_first_of("{ ");
    if (name_end == std::string::npos) return where + "sample without value";
    std::string name = line.substr(0, name_end);
    if (!valid_name(name, false)) return where + "bad metric name " + name;
    std::size_t at = name_end;
    std::string labels;
    if (line[at] == '{') {
      ++at;
      std::set<std::string> names;
      while (at < line.size() && line[at] != '}') {
        std::size_t eq = line.find('=', at);
        if (eq == std::string::npos) return where + "label without value";
        std::string label = line.substr(at, eq - at);
        if (!valid_name(label, true) || !names.insert(label).second) return where + "bad label " + label;
        at = eq + 1;
        if (at >= line.size() || line[at] != '"') return where + "label value not quoted";
        ++at;
        const std::size_t value_start = at;
        while (at < line.size() && line[at] != '"') {
          if (line[at] == '\\') {
            if (at + 1 >= line.size()) return where + "escape at the end";
            char e = line[at + 1];
            if (e != '\\' && e != '"' && e != 'n') return where + "bad escape";
            at += 2;
          } else {
            ++at;
          }
        }
        if (at >= line.size()) return where + "unterminated label value";
        labels += label + "=" + line.substr(value_start, at - value_start) + ",";
        ++at;
        if (at < line.size() && line[at] == ',') ++at;
      }
      if (at >= line.size()) return where + "unterminated labels";
      ++at;
    }
    if (at >= line.size() || line[at] != ' ') return where + "no blank before the value";
    std::string value = line.substr(at + 1);
    char* stop = nullptr;
    std::strtod(value.c_str(), &stop);
    if (value.empty() || *stop != '\0') return where + "bad value " + value;
    // The family of a sample: its name (no histogram or summary suffixes here).
    if (name != current) {
      if (finished.count(name)) return where + "samples of " + name + " are not together";
      if (!current.empty()) finished.insert(current);
      current = name;
    }
    if (!series.insert(name + "{" + labels + "}").second) return where + "duplicate series";
    if (types[name] == "counter" && name.size() < 6) return where + "short counter name";
    if (types[name] == "counter" && name.substr(name.size() - 6) != "_total")
      return where + "counter " + name + " does not end in _total";
  }
  return "";
}

tools::Status sample_status() {
  tools::Status s;
  s.now = 1797415200;
  tools::NodeQueue q;
  q.address = "2:450/20@fidonet";
  q.flavours = {"crash"};
  tools::QueuedPacket p;
  p.path = "outbound/01c20014.cut";
  p.messages = 3;
  p.bytes = 600;
  q.packets.push_back(p);
  tools::ListedFile f;
  f.path = "/gone \"quoted\"\\path";
  q.files.push_back(f);
  q.oldest_s = 125;
  s.queue.nodes.push_back(q);
  s.queue.attention.push_back({tools::AttentionKind::missing_file, f.path, "file listed is missing"});
  tools::add_log_text("+ 16 Dec 10:00:00 VESK netmail/1.msg Message From 2:450/12 to 2:450/20 Packed to 2:450/20\n"
                      "! 16 Dec 10:00:01 VESK netmail/2.msg Can't write x\n",
                      tools::Day{2026, 12, 16}, s.log);
  return s;
}

TEST(Metrics, WellFormedAndSayingWhatTheStatusSays) {
  const std::string text = tools::prometheus_text(sample_status());
  EXPECT_EQ(exposition_fault(text), "") << text;
  for (const char* line : {
           "# TYPE veskaro_needs_sysop gauge\nveskaro_needs_sysop 1\n",
           "veskaro_queue_nodes 1\n",
           "veskaro_queue_messages{node=\"2:450/20@fidonet\"} 3\n",
           "veskaro_queue_bytes{node=\"2:450/20@fidonet\"} 600\n",
           "veskaro_queue_missing_files{node=\"2:450/20@fidonet\"} 1\n",
           "veskaro_queue_oldest_seconds{node=\"2:450/20@fidonet\"} 125\n",
           "veskaro_needs{kind=\"missing_file\"} 1\n",
           "veskaro_needs{kind=\"stale_busy_flag\"} 0\n",
           "veskaro_last_run_errors 1\n",
           "# TYPE veskaro_log_events_total counter\n",
           "veskaro_log_events_total{level=\"error\"} 1\n",
           "veskaro_log_events_total{level=\"bso\"} 1\n",
           "veskaro_log_actions_total{action=\"packed\"} 1\n",
           "veskaro_log_packed_total{node=\"2:450/20\"} 1\n",
       })
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  EXPECT_EQ(tools::label_value("a\"b\\c\nd"), "a\\\"b\\\\c\\nd");
}

TEST(Metrics, TheParserCatchesFaults) {
  for (const char* bad : {"x 1", "x{a=\"1} 1\n", "x{a=1} 1\n", "x one\n", "# TYPE x counter\nx 1\n",
                          "x 1\ny 1\nx 2\n", "x 1\nx 1\n", "# TYPE x gauge\n# TYPE x gauge\n", "9x 1\n"})
    EXPECT_NE(exposition_fault(bad), "") << bad;
  EXPECT_EQ(exposition_fault("# HELP x_total some help\n# TYPE x_total counter\nx_total{a=\"\\\"\"} 1\n"), "");
}

class WholeFile : public tools_test::WorkDir {};

TEST_F(WholeFile, ReplacesAtOnceAndLeavesNoTemporaryFile) {
  std::string error;
  tools_test::write_file("veskaro.prom", "old\n");
  ASSERT_TRUE(tools::write_file_whole("veskaro.prom", "new\n", error)) << error;
  EXPECT_EQ(tools_test::read_file("veskaro.prom"), "new\n");
  std::size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(".")) entries += e.path().filename() != "" ? 1 : 0;
  EXPECT_EQ(entries, 1u);
  EXPECT_FALSE(tools::write_file_whole("no-such-dir/veskaro.prom", "x\n", error));
  EXPECT_NE(error.find("no-such-dir"), std::string::npos);
}

TEST(HistoryPage, BarsAreDrawnToScaleWithoutScriptOrOutsideResource) {
  tools::LogSummary log;
  tools::add_log_text("# 15 Dec 10:00:00 VESK netmail/1.msg Moved to a\n"
                      "# 15 Dec 10:00:00 VESK netmail/2.msg Moved to b\n"
                      "+ 16 Dec 10:00:00 VESK netmail/1.msg Message From 1:1/1 to 2:2/2 Packed to 2:2/2 <x>\n"
                      "! 16 Dec 10:00:01 VESK netmail/2.msg Can't write x\n",
                      tools::Day{2026, 12, 16}, log);
  std::vector<tools::Day> days{{2026, 12, 14}, {2026, 12, 15}, {2026, 12, 16}};
  const std::string page = tools::history_html(log, days, "2:450/12", "now");
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("src="), std::string::npos);
  EXPECT_EQ(page.find("href="), std::string::npos);
  EXPECT_EQ(page.find("url("), std::string::npos);
  EXPECT_NE(page.find("data-series=\"moved\" data-label=\"2026-12-15\" data-value=\"2\""), std::string::npos);
  EXPECT_NE(page.find("data-series=\"packed\" data-label=\"2:2/2 &lt;x&gt;\" data-value=\"1\""), std::string::npos);
  EXPECT_NE(page.find("data-series=\"errors\" data-label=\"2026-12-16\" data-value=\"1\""), std::string::npos);
  // The mail chart's top is 4 over 200 pixels: 2 moved are 100 pixels high.
  EXPECT_NE(page.find("data-value=\"2\" x=\"") , std::string::npos);
  EXPECT_NE(page.find("height=\"100.00\" fill=\"#1f77b4\""), std::string::npos) << page;
}

}  // namespace
