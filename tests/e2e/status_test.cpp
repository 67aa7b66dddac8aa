// veskaro-status, the real binary on real node directories: the example node
// after its run (every queued item named, the JSON and the metrics saying
// the same), a node with each kind of stuck mail (exit status 1, each item
// named), the history of a log that spans a new year with a rotated gzip log
// beside it, and the history page as headless Chromium draws it.
#ifdef VESKARO_STATUS_BINARY

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>

#include "support/exposition_format.h"
#include "support/node_fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_bytes;
using testing_support::RunResult;
using testing_support::write_bytes;

// Moves the modification time back from now by `minutes`, on the file clock itself so no clock
// conversion is needed; 3 * 60 makes a busy flag three hours old and 2 * 24 * 60 a message two
// days old.
void set_age(const std::string& path, int minutes) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(minutes));
}

// A packet of `messages` packed messages, closed unless `cut`.
std::string packet(int messages, bool cut = false) {
  // The packet starts as 58 zero bytes with one byte set; the messages are appended after it in
  // order, so `messages` of 0 gives just the header and the tail.
  std::string p(58, '\0');
  p[18] = 2;
  for (int i = 0; i < messages; ++i) {
    std::string m(14, '\0');
    m[0] = 2;
    // Each message is 14 bytes with its first byte set, then a fixed date text and the texts "To",
    // "From", "Subject" and "Hi\r", each ended by a NUL, so every message built here has the same
    // length.
    m += std::string("16 Dec 26  10:00:00") + '\0' + "To" + '\0' + "From" + '\0' + "Subject" + '\0' + "Hi\r" + '\0';
    p += m;
  }
  // The tail is the only difference `cut` makes: two zero bytes for a closed packet, otherwise
  // three other bytes.
  p += cut ? std::string("\x02\x00\x05", 3) : std::string(2, '\0');
  return p;
}

// A JSON document checked and boiled down by Python's json module: one
// line per node ("address messages packets files requests") and one per
// item that needs the sysop ("need kind path"). Empty when python3 is
// missing.
std::string json_summary(const std::string& dir, const std::string& json) {
  // The empty result is what callers test with `!summary.empty()`, so the JSON comparison is
  // skipped rather than failed on a machine without python3.
  if (!fs::exists("/usr/bin/python3")) return "";
  // The Python program opens `status.json` by a relative name, which works because `run_in` starts
  // it in `dir`.
  write_bytes(dir + "/status.json", json);
  const char* program =
      "import json\n"
      "d = json.load(open('status.json'))\n"
      "for n in d['nodes']:\n"
      "    print(n['address'], n['messages'], len(n['packets']), len(n['files']),\n"
      "          sum(len(r['files']) for r in n['requests']))\n"
      "for a in d['needs']:\n"
      "    print('need', a['kind'], a['path'])\n"
      "print('needs_sysop', d['needs_sysop'])\n";
  // Only standard output is returned, one printed line per node and per need; a node with 1
  // message, 1 packet, 1 file and requests listing 2 files gives "2:450/20@fidonet 1 1 1 2".
  RunResult r = testing_support::run_in(dir, "/usr/bin/python3", {"-c", program});
  // A parse failure makes Python exit non-zero, and the JSON is printed beside its console output
  // so the bad document can be seen.
  EXPECT_EQ(r.exit_code, 0) << r.console << json;
  return r.output;
}

// Each test gets a fresh temporary parent directory; `work` is only a path under it and is not
// created here, because the example script is given it to build.
class ExampleNodeStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "veskaro-status-XXXXXX").string();
    // `mkdtemp` writes the chosen name over the XXXXXX in place, which is why the writable buffer
    // of `pattern` is passed; a null result stops the test.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    parent = pattern;
    work = parent + "/node";
  }
  void TearDown() override {
    // The directory is kept when the test failed, so the node can be looked at afterwards.
    if (!HasFailure()) fs::remove_all(parent);
  }
  std::string parent, work;
};

TEST_F(ExampleNodeStatus, NamesEveryQueuedItemAndTheJsonAndMetricsAgree) {
  // The example script is told where the build is by the directory that holds the main binary.
  const std::string build = fs::path(VESKARO_BINARY).parent_path().string();
  RunResult example = testing_support::run_in(
      parent, "/bin/sh", {std::string(VESKARO_SOURCE_DIR) + "/scripts/run-example", build, work}, {}, 120);
  ASSERT_EQ(example.exit_code, 0) << example.console;

  // The node is read from the directory the example run left behind, with `inbound` as its inbound
  // directory.
  RunResult r = testing_support::run_in(work, VESKARO_STATUS_BINARY, {"--inbound", "inbound"});
  EXPECT_EQ(r.exit_code, 0) << r.console;
  EXPECT_EQ(r.errors, "");
  // Each item is only searched for, so the order of the report is not checked; lines ending in
  // "oldest " stop before the age, which depends on when the test runs.
  for (const std::string& item : {
           std::string("Queue: 2 nodes, 2 messages in 2 packets (602 bytes), 1 file, 2 requests\n"),
           std::string("2:450/20@fidonet             normal              oldest "),
           std::string("  mail     outbound/01c20014.out                    1 msg       279 bytes\n"),
           "  file     " + work + "/files/readme.txt",
           std::string("  request  outbound/01c20014.req                FILES NODELIST\n"),
           std::string("2:5020/1042@fidonet          crash               oldest "),
           std::string("  mail     outbound/139c0412.cut                    1 msg       323 bytes\n"),
           std::string("Needs the sysop: nothing\n"),
           std::string(", 6 messages, 0 Errors, 1 Warning\n  Warning netmail/5.msg: Unlisted To Address\n"),
       })
    EXPECT_NE(r.output.find(item), std::string::npos) << item << "\n" << r.output;

  // One run writes the JSON to standard output and the metrics to `node.prom`, so both describe
  // the same state.
  RunResult j = testing_support::run_in(work, VESKARO_STATUS_BINARY, {"--json", "--prometheus", "node.prom"});
  EXPECT_EQ(j.exit_code, 0) << j.console;
  const std::string summary = json_summary(work, j.output);
  if (!summary.empty()) {
    EXPECT_EQ(summary, "2:450/20@fidonet 1 1 1 2\n2:5020/1042@fidonet 1 1 0 0\nneeds_sysop False\n");
  }

  const std::string metrics = read_bytes(work + "/node.prom");
  // An empty result from the helper means no format fault was found in the metrics text.
  EXPECT_EQ(testing_support::exposition_fault(metrics), "") << metrics;
  for (const char* line : {"veskaro_needs_sysop 0\n", "veskaro_queue_nodes 2\n",
                           "veskaro_queue_messages{node=\"2:450/20@fidonet\"} 1\n",
                           "veskaro_queue_messages{node=\"2:5020/1042@fidonet\"} 1\n",
                           "veskaro_queue_requests{node=\"2:450/20@fidonet\"} 2\n",
                           "veskaro_log_actions_total{action=\"moved\"} 4\n",
                           "veskaro_log_actions_total{action=\"unpacked\"} 1\n",
                           "veskaro_log_packed_total{node=\"2:5020/1042\"} 1\n"})
    EXPECT_NE(metrics.find(line), std::string::npos) << line << metrics;
}

// Every test starts with a written configuration and an empty outbound directory; `make` then adds
// the stuck item under test.
class StuckNode : public testing_support::NodeFixture {
 protected:
  void SetUp() override {
    NodeFixture::SetUp();
    write_config();
    fs::create_directories(path("outbound"));
  }
  RunResult status(const std::vector<std::string>& args = {}) {
    return testing_support::run_in(dir, VESKARO_STATUS_BINARY, args);
  }
  // Makes one kind of stuck mail; returns the path the status must name.
  std::string make(const std::string& kind) {
    if (kind == "damaged_packet") {
      // Two messages in a packet whose tail is cut, so the status must name the packet as damaged.
      write_bytes(path("outbound/01c20014.cut"), packet(2, true));
      return "outbound/01c20014.cut";
    }
    if (kind == "stale_busy_flag") {
      write_bytes(path("outbound/01c20014.bsy"), "");
      // The flag is backdated three hours so that it counts as stale and not as a run in progress.
      set_age(path("outbound/01c20014.bsy"), 3 * 60);
      return "outbound/01c20014.bsy";
    }
    if (kind == "missing_file") {
      // The line points at a file that is never created; the absolute path is returned because the
      // status names the file as the list gives it.
      write_bytes(path("outbound/01c20014.flo"), "^" + dir + "/files/gone.zip\n");
      return dir + "/files/gone.zip";
    }
    if (kind == "unlisted_packet") {
      // A complete, closed packet of one message under a name unlike the 01c20014 used by the
      // other kinds.
      write_bytes(path("outbound/5a0c3e11.pkt"), packet(1));
      return "outbound/5a0c3e11.pkt";
    }
    if (kind == "bad_file") {
      write_bytes(path("outbound/01c20014.out.bad"), "cut bytes");
      return "outbound/01c20014.out.bad";
    }
    if (kind == "old_netmail") {
      // A netmail file of 190 zero bytes, backdated two days so it counts as old.
      write_bytes(path("netmail/1.msg"), std::string(190, '\0'));
      set_age(path("netmail/1.msg"), 2 * 24 * 60);
      return "netmail/1.msg";
    }
    if (kind == "last_run_failed") {
      // A log whose last line is at the Error level '!', naming a write that failed.
      write_bytes(path("veskaro.log"), "! 16 Dec 10:00:00 VESK netmail/1.msg Can't write outbound/01c20014.out\n");
      return "veskaro.log";
    }
    // An unknown kind fails the test; its empty result would then match anywhere in the later
    // search.
    ADD_FAILURE() << kind;
    return "";
  }
};

TEST_F(StuckNode, EachKindOfStuckMailNeedsTheSysop) {
  // With nothing stuck the status exits 0 and says the outbound is empty, which is the baseline
  // for the loop.
  RunResult clean = status();
  EXPECT_EQ(clean.exit_code, 0) << clean.console;
  EXPECT_NE(clean.output.find("Queue: nothing in the outbound\n"), std::string::npos) << clean.output;

  for (const char* kind : {"damaged_packet", "stale_busy_flag", "missing_file", "unlisted_packet", "bad_file",
                           "old_netmail", "last_run_failed"}) {
    // The outbound, netmail and log are reset every round so exactly one item is present and
    // "Needs the sysop: 1" holds.
    fs::remove_all(path("outbound"));
    fs::create_directories(path("outbound"));
    fs::remove_all(path("netmail"));
    fs::create_directories(path("netmail"));
    fs::remove(path("veskaro.log"));
    const std::string named = make(kind);
    RunResult r = status();
    EXPECT_EQ(r.exit_code, 1) << kind << "\n" << r.console;
    const std::size_t needs = r.output.find("Needs the sysop: 1\n");
    ASSERT_NE(needs, std::string::npos) << kind << "\n" << r.output;
    // Searching from the sysop header makes the path count only where it is listed as a need, not
    // earlier in the queue listing.
    EXPECT_NE(r.output.find(named, needs), std::string::npos) << kind << "\n" << r.output;
  }
}

TEST_F(StuckNode, TextJsonMetricsAndPageSayTheSame) {
  // Four stuck items plus the waiting inbound packet below give the five needs expected.
  for (const char* kind : {"damaged_packet", "stale_busy_flag", "missing_file", "unlisted_packet"}) make(kind);
  fs::create_directories(path("inbound"));
  write_bytes(path("inbound/0a0b0c0d.pkt"), packet(1));
  // 120 minutes is what the status reports as "waits for 2 h".
  set_age(path("inbound/0a0b0c0d.pkt"), 120);
  RunResult r = status({"--inbound", "inbound"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.output.find("Needs the sysop: 5\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("inbound packet waits for 2 h: inbound/0a0b0c0d.pkt"), std::string::npos) << r.output;

  RunResult j = status({"--inbound", "inbound", "--json", "--prometheus", "node.prom"});
  EXPECT_EQ(j.exit_code, 1);
  const std::string summary = json_summary(dir, j.output);
  if (!summary.empty()) {
    // The node line counts the two messages of the damaged packet, one packet and the one missing
    // file; the needs follow in the order the status writes them, not the order they were made.
    EXPECT_EQ(summary, "2:450/20@fidonet 2 1 1 0\n"
                       "need stale_busy_flag outbound/01c20014.bsy\n"
                       "need missing_file " + dir + "/files/gone.zip\n"
                       "need unlisted_packet outbound/5a0c3e11.pkt\n"
                       "need damaged_packet outbound/01c20014.cut\n"
                       "need inbound_waiting inbound/0a0b0c0d.pkt\n"
                       "needs_sysop True\n");
  }
  const std::string metrics = read_bytes(path("node.prom"));
  EXPECT_EQ(testing_support::exposition_fault(metrics), "") << metrics;
  for (const char* line : {"veskaro_needs_sysop 1\n", "veskaro_needs{kind=\"damaged_packet\"} 1\n",
                           "veskaro_needs{kind=\"stale_busy_flag\"} 1\n", "veskaro_needs{kind=\"missing_file\"} 1\n",
                           "veskaro_needs{kind=\"unlisted_packet\"} 1\n", "veskaro_needs{kind=\"inbound_waiting\"} 1\n",
                           "veskaro_queue_missing_files{node=\"2:450/20@fidonet\"} 1\n"})
    EXPECT_NE(metrics.find(line), std::string::npos) << line << metrics;
  // Only the finished file is ever there: no temporary name is left.
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

TEST_F(StuckNode, OwnFailuresHaveTheirExitCodes) {
  // Exit codes of the status itself: 2 for bad arguments, including `--days 0`, 4 when the metrics
  // file cannot be written, 3 when the domain file is missing.
  EXPECT_EQ(status({"--bogus"}).exit_code, 2);
  EXPECT_EQ(status({"--days", "0", "--history"}).exit_code, 2);
  EXPECT_EQ(status({"--prometheus", "no-such-dir/x.prom"}).exit_code, 4);
  RunResult help = status({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.output.find("Exit status: 0 nothing needs the sysop"), std::string::npos);
  fs::remove(path("veskaro.dmn"));
  RunResult r = status();
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_NE(r.errors.find("veskaro.dmn"), std::string::npos) << r.errors;
}

TEST_F(StuckNode, HistoryAcrossANewYearWithARotatedGzipLog) {
  // The rotated log ends on 31 Dec 2025 and was last changed then; the live
  // log runs on into January and was last changed on 2 Jan 2026.
  write_bytes(path("veskaro.log.1"),
              "# 30 Dec 10:00:00 VESK netmail/1.msg Moved to netmail/sent/1.msg\n"
              "^ 31 Dec 23:59:00 VESK netmail/1.msg No MSGID Kludge\n"
              "+ 31 Dec 23:59:00 VESK netmail/1.msg Message From 2:450/12 to 2:5020/1 Packed to 2:5020/1\n");
  // `gzip -n` leaves the original name and time out of the header and replaces `veskaro.log.1`
  // with `veskaro.log.1.gz`.
  ASSERT_EQ(testing_support::run_in(dir, "/bin/gzip", {"-n", "veskaro.log.1"}).exit_code, 0);
  write_bytes(path("veskaro.log"),
              "# 31 Dec 23:59:59 VESK  Unpacking inbound/1.pkt\n"
              "+ 01 Jan 00:00:01 VESK netmail/1.msg Message From 2:450/12 to 2:5020/1 Packed to 2:5020/1\n"
              "+ 01 Jan 00:00:02 VESK netmail/2.msg Message From 2:450/12 to 2:450/20 Packed to 2:450/20\n"
              "# 01 Jan 00:00:02 VESK netmail/2.msg Erased\n"
              "! 02 Jan 09:00:00 VESK netmail/1.msg Can't write outbound/01c20014.out\n");
  // Builds noon UTC of the given day, through `timegm`, and converts it to the file clock with
  // `from_sys`.
  auto at = [](int y, int m, int d) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = m - 1;
    t.tm_mday = d;
    t.tm_hour = 12;
    return fs::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(timegm(&t)));
  };
  // The log lines carry only day and month, so these modification times are what tie the rotated
  // log to 2025 and the live log to 2026.
  fs::last_write_time(path("veskaro.log.1.gz"), at(2025, 12, 31));
  fs::last_write_time(path("veskaro.log"), at(2026, 1, 2));

  // 3660 days reaches back far enough to cover both dates whatever day the test runs on.
  RunResult r = status({"--history", "--days", "3660"});
  EXPECT_EQ(r.exit_code, 0) << r.console;
  // Each run scans its message anew: 1.msg on 30 Dec, again at 23:59 on
  // 31 Dec, 1.msg and 2.msg after the new year, 1.msg on 2 Jan.
  const std::string table = r.output.substr(r.output.find("2025-12-30"));
  // The end date of the "no events" row depends on today, so it is copied from the output itself,
  // 14 characters after "2026-01-03 to ".
  EXPECT_EQ(table,
            "2025-12-30       1      1      0       0         0        0      0        0\n"
            "2025-12-31       1      0      1       0         0        1      0        1\n"
            "            packed to 2:5020/1 (1)\n"
            "2026-01-01       2      0      2       0         0        0      0        0\n"
            "            packed to 2:450/20 (1), 2:5020/1 (1)\n"
            "2026-01-02       1      0      0       0         0        0      1        0\n"
            "2026-01-03 to " + table.substr(table.find("2026-01-03 to ") + 14, 10) + " no events\n"
            "Total            5      1      3       0         0        1      1        1\n");
}

// The attributes of each <rect class="bar"> in a rendered DOM, with the
// scale of the chart it belongs to.
struct DrawnBar {
  // `chart` comes from the enclosing svg's id, `series` and `label` from the rect's data
  // attributes.
  std::string chart, series, label;
  // `length` is the drawn width or height and `scale` the chart's data-scale, so a correct bar has
  // length equal to value times scale.
  double value = 0, length = 0, scale = 0;
};
// Walks the DOM in document order: every svg met before the next bar sets the chart and scale for
// the bars after it, and the walk ends when no bar is left.
std::vector<DrawnBar> drawn_bars(const std::string& dom) {
  std::vector<DrawnBar> bars;
  const std::regex svg_re("<svg id=\"([a-z]+)\"[^>]*data-scale=\"([0-9.]+)\"");
  const std::regex rect_re("<rect class=\"bar\" data-series=\"([a-z]+)\" data-label=\"([^\"]*)\" data-value=\"([0-9]+)\""
                           " x=\"[0-9.]+\" y=\"[0-9.]+\" width=\"([0-9.]+)\" height=\"([0-9.]+)\"");
  std::string chart;
  double scale = 0;
  std::size_t pos = 0;
  for (;;) {
    std::size_t next_svg = dom.find("<svg id=", pos);
    std::size_t next_rect = dom.find("<rect class=\"bar\"", pos);
    if (next_rect == std::string::npos) break;
    std::smatch m;
    if (next_svg != std::string::npos && next_svg < next_rect) {
      // Only the start tag up to its '>' is matched, so the regex cannot run on into other
      // elements.
      std::string tag = dom.substr(next_svg, dom.find('>', next_svg) - next_svg + 1);
      if (std::regex_search(tag, m, svg_re)) {
        chart = m[1];
        scale = std::stod(m[2]);
      }
      pos = next_svg + 1;
      continue;
    }
    std::string tag = dom.substr(next_rect, dom.find('>', next_rect) - next_rect + 1);
    if (std::regex_search(tag, m, rect_re)) {
      // Bars of the "nodes" chart are horizontal and measured by width; those of every other chart
      // by height.
      const bool horizontal = chart == "nodes";
      bars.push_back({chart, m[1], m[2], std::stod(m[3]), std::stod(horizontal ? m[4] : m[5]), scale});
    }
    pos = next_rect + 1;
  }
  return bars;
}

TEST_F(StuckNode, HistoryPageDrawnByChromium) {
  // Without Chromium the test fails under CI, where the dependency is expected, and is skipped
  // elsewhere.
  const char* chromium = "/usr/bin/chromium";
  if (!fs::exists(chromium)) {
    if (std::getenv("CI") != nullptr) FAIL() << "chromium is missing (scripts/install-deps installs it)";
    GTEST_SKIP() << "chromium is not installed (scripts/install-deps installs it)";
  }
  // Three days up to today: two moved the day before yesterday, packed mail
  // to two nodes yesterday, an Error and two Warnings today.
  std::time_t now = std::time(nullptr);
  // The day is written as "%d %b" in UTC to match the log lines, while `iso` gives the "%Y-%m-%d"
  // form the page uses as bar labels.
  auto day_of = [](std::time_t t) {
    char text[32];
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::strftime(text, sizeof text, "%d %b", &tm);
    return std::string(text);
  };
  auto iso = [](std::time_t t) {
    char text[32];
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
    return std::string(text);
  };
  // Two days ago and yesterday, so with today the log spans exactly the three days asked for with
  // `--days 3`.
  const std::time_t d1 = now - 2 * 86400, d2 = now - 86400;
  write_bytes(path("veskaro.log"),
              "# " + day_of(d1) + " 10:00:00 VESK netmail/1.msg Moved to a\n" +
              "# " + day_of(d1) + " 10:00:01 VESK netmail/2.msg Moved to b\n" +
              "+ " + day_of(d2) + " 10:00:00 VESK netmail/1.msg Message From 1:1/1 to 2:2/2 Packed to 2:2/2\n" +
              "+ " + day_of(d2) + " 10:00:00 VESK netmail/2.msg Message From 1:1/1 to 2:2/2 Packed to 2:2/2\n" +
              "+ " + day_of(d2) + " 10:00:00 VESK netmail/3.msg Message From 1:1/1 to 2:3/4 Packed to 2:3/4\n" +
              "# " + day_of(d2) + " 10:00:01 VESK netmail/3.msg Bounced to 1:1/1\n" +
              "! " + day_of(now) + " 00:00:01 VESK netmail/1.msg Can't write x\n" +
              "^ " + day_of(now) + " 00:00:02 VESK netmail/2.msg No MSGID Kludge\n" +
              "^ " + day_of(now) + " 00:00:02 VESK netmail/3.msg No MSGID Kludge\n");
  RunResult r = status({"--history", "--days", "3", "--html", "history.html"});
  ASSERT_EQ(r.exit_code, 0) << r.console;

  // `--dump-dom` prints the DOM after the page's scripts ran; the profile directory lives inside
  // the node directory, so it goes away with it.
  RunResult dom = testing_support::run_in(
      dir, chromium,
      {"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
       "--disable-background-networking", "--disable-component-update", "--disable-sync",
       "--user-data-dir=" + dir + "/chromium-profile", "--dump-dom", "file://" + path("history.html")},
      {}, 180);
  ASSERT_EQ(dom.exit_code, 0) << dom.errors;
  std::vector<DrawnBar> bars = drawn_bars(dom.output);
  std::map<std::string, double> seen;
  // Each bar must be drawn to value times scale within 0.01 and have a positive length.
  for (const DrawnBar& b : bars) {
    // Bars are keyed "chart series label", so a second bar with the same key replaces the first.
    seen[b.chart + " " + b.series + " " + b.label] = b.value;
    EXPECT_NEAR(b.length, b.value * b.scale, 0.01) << b.chart << " " << b.series << " " << b.label;
    EXPECT_GT(b.length, 0);
  }
  // Three Packed lines yesterday make "mail packed" 3, split 2 and 1 over the nodes; comparing
  // whole maps also checks that no other bar was drawn.
  const std::map<std::string, double> expected{
      {"mail moved " + iso(d1), 2},        {"mail packed " + iso(d2), 3},  {"mail bounced " + iso(d2), 1},
      {"nodes packed 2:2/2", 2},           {"nodes packed 2:3/4", 1},      {"trouble errors " + iso(now), 1},
      {"trouble warnings " + iso(now), 2},
  };
  EXPECT_EQ(seen, expected) << dom.output;
}

}  // namespace

#endif  // VESKARO_STATUS_BINARY
