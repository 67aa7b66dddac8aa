// The metrics file: checked by a parser of the text exposition format (the
// rules node_exporter's textfile collector and promtool apply), hand-written
// expected lines, and the whole-file write that a reader never sees half of.
#include "status_metrics.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "status_html.h"
#include "support/exposition_format.h"
#include "tool_test_support.h"

namespace {

using testing_support::exposition_fault;

// One node with one crash packet of 3 messages and 600 bytes, one listed file whose path holds a
// quote and a backslash, one missing_file attention and two log lines.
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
  // The quote and backslash check that the output stays well formed wherever this path ends up.
  f.path = "/gone \"quoted\"\\path";
  q.files.push_back(f);
  q.oldest_s = 125;
  s.queue.nodes.push_back(q);
  // One missing_file gives veskaro_needs 1 for that kind and 0 for every other kind, such as
  // stale_busy_flag.
  s.queue.attention.push_back({tools::AttentionKind::missing_file, f.path, "file listed is missing"});
  // The "+" line packs a message to 2:450/20 and the "!" line is an error; below they count as one
  // bso event, one error event, one packed action, one packet to that node and one last-run error.
  tools::add_log_text("+ 16 Dec 10:00:00 VESK netmail/1.msg Message From 2:450/12 to 2:450/20 Packed to 2:450/20\n"
                      "! 16 Dec 10:00:01 VESK netmail/2.msg Can't write x\n",
                      tools::Day{2026, 12, 16}, s.log);
  return s;
}

TEST(Metrics, WellFormedAndSayingWhatTheStatusSays) {
  const std::string text = tools::prometheus_text(sample_status());
  // An empty string means the parser found no fault; the whole text is printed on failure.
  EXPECT_EQ(exposition_fault(text), "") << text;
  // Each piece is searched as a substring, so HELP lines and other samples between them are not
  // checked.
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
  // Quote, backslash and newline are each escaped with a backslash.
  EXPECT_EQ(tools::label_value("a\"b\\c\nd"), "a\\\"b\\\\c\\nd");
}

TEST(Metrics, TheParserCatchesFaults) {
  // Each string breaks one rule: no final newline, an unclosed quote, an unquoted value, a value
  // that is not a number, a counter without "_total" unlike the passing case below, a metric's
  // samples split by another, a repeated sample, a repeated TYPE, a name starting with a digit.
  for (const char* bad : {"x 1", "x{a=\"1} 1\n", "x{a=1} 1\n", "x one\n", "# TYPE x counter\nx 1\n",
                          "x 1\ny 1\nx 2\n", "x 1\nx 1\n", "# TYPE x gauge\n# TYPE x gauge\n", "9x 1\n"})
    EXPECT_NE(exposition_fault(bad), "") << bad;
  // An escaped quote inside a label value is accepted.
  EXPECT_EQ(exposition_fault("# HELP x_total some help\n# TYPE x_total counter\nx_total{a=\"\\\"\"} 1\n"), "");
}

class WholeFile : public tools_test::WorkDir {};

TEST_F(WholeFile, ReplacesAtOnceAndLeavesNoTemporaryFile) {
  std::string error;
  tools_test::write_file("veskaro.prom", "old\n");
  tools_test::write_file(".veskaro.prom.999999999.tmp", "half");  // of a killed run
  ASSERT_TRUE(tools::write_file_whole("veskaro.prom", "new\n", error)) << error;
  EXPECT_EQ(tools_test::read_file("veskaro.prom"), "new\n");
  std::size_t entries = 0;
  // Every entry counts; one left means the killed run's temporary file is gone and no new one
  // remains.
  for (const auto& e : std::filesystem::directory_iterator(".")) entries += e.path().filename() != "" ? 1 : 0;
  EXPECT_EQ(entries, 1u);
  // The folder does not exist: the call fails and the reason names the path.
  EXPECT_FALSE(tools::write_file_whole("no-such-dir/veskaro.prom", "x\n", error));
  EXPECT_NE(error.find("no-such-dir"), std::string::npos);
}

// The page must need nothing outside itself: no script, no src, href or url() reference.
TEST(HistoryPage, BarsAreDrawnToScaleWithoutScriptOrOutsideResource) {
  tools::LogSummary log;
  tools::add_log_text("# 15 Dec 10:00:00 VESK netmail/1.msg Moved to a\n"
                      "# 15 Dec 10:00:00 VESK netmail/2.msg Moved to b\n"
                      "+ 16 Dec 10:00:00 VESK netmail/1.msg Message From 1:1/1 to 2:2/2 Packed to 2:2/2 <x>\n"
                      "! 16 Dec 10:00:01 VESK netmail/2.msg Can't write x\n",
                      tools::Day{2026, 12, 16}, log);
  // 14 Dec has no log lines, so its bars come out empty.
  std::vector<tools::Day> days{{2026, 12, 14}, {2026, 12, 15}, {2026, 12, 16}};
  const std::string page = tools::history_html(log, days, "2:450/12", "now");
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("src="), std::string::npos);
  EXPECT_EQ(page.find("href="), std::string::npos);
  EXPECT_EQ(page.find("url("), std::string::npos);
  // The two "Moved" lines of 15 Dec give moved = 2 for that day.
  EXPECT_NE(page.find("data-series=\"moved\" data-label=\"2026-12-15\" data-value=\"2\""), std::string::npos);
  // Packed bars are labelled by destination, with "<x>" escaped as HTML entities.
  EXPECT_NE(page.find("data-series=\"packed\" data-label=\"2:2/2 &lt;x&gt;\" data-value=\"1\""), std::string::npos);
  EXPECT_NE(page.find("data-series=\"errors\" data-label=\"2026-12-16\" data-value=\"1\""), std::string::npos);
  // The mail chart's top is 4 over 200 pixels: 2 moved are 100 pixels high.
  EXPECT_NE(page.find("data-value=\"2\" x=\"") , std::string::npos);
  EXPECT_NE(page.find("height=\"100.00\" fill=\"#1f77b4\""), std::string::npos) << page;
}

}  // namespace
