// The event log read back: lines parsed, the year found across a new year,
// events counted per day and action, runs told apart, rotated logs in gzip.
#include "status_log.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/process.h"
#include "tool_test_support.h"

namespace {

using tools::Day;
using tools::LogSummary;

// Checks the layout and the action on realistic lines. The time is folded into one number,
// 18:08:39 giving 180839, so one assertion checks all three fields.
TEST(LogLine, ParsesTheLinesVeskaroWrites) {
  tools::LogLine l;
  ASSERT_TRUE(tools::parse_log_line("+ 16 Dec 18:08:39 VESK netmail/1.msg Message From 2:450/12 to 2:5020/1042 "
                                    "Packed to 2:5020/1042",
                                    l));
  EXPECT_EQ(l.level, '+');
  EXPECT_EQ(l.day, 16);
  EXPECT_EQ(l.month, 12);
  EXPECT_EQ(l.hour * 10000 + l.minute * 100 + l.second, 180839);
  EXPECT_EQ(l.path, "netmail/1.msg");
  EXPECT_EQ(tools::action_of(l.text), tools::LogAction::packed);
  EXPECT_EQ(tools::packed_node(l.text), "2:5020/1042");

  // Outside a message: two blanks after the tag.
  ASSERT_TRUE(tools::parse_log_line("# 01 Jan 00:00:01 VESK  Unpacking inbound/6940e2a0.pkt", l));
  EXPECT_EQ(l.path, "");
  EXPECT_EQ(l.text, "Unpacking inbound/6940e2a0.pkt");

  // Each bad line breaks one rule: empty and too short, an unknown month, dashes instead of
  // colons, another tag, and day 00.
  for (const char* bad : {"", "garbage", "# 16 Foo 18:08:39 VESK  x", "# 16 Dec 18-08-39 VESK  x",
                          "# 16 Dec 18:08:39 ABCD  x", "# 00 Dec 18:08:39 VESK  x"})
    EXPECT_FALSE(tools::parse_log_line(bad, l)) << bad;
}

// Covers exact texts, prefix texts and the Node entry that also needs the busy wording. A text
// that no entry names gives nullopt.
TEST(LogLine, FatalTextsGiveTheirExitCodes) {
  EXPECT_EQ(tools::fatal_exit_code("Can't open veskaro.dmn, run setup utility."), 6);
  EXPECT_EQ(tools::fatal_exit_code("Can't open script scripts/x.scr"), 5);
  EXPECT_EQ(tools::fatal_exit_code("Node 2:450/20 is still busy, giving up"), 9);
  EXPECT_EQ(tools::fatal_exit_code("Node 2:450/20 said hello"), std::nullopt);
  EXPECT_EQ(tools::fatal_exit_code("Can't write outbound/01c20014.out"), std::nullopt);
}

// Traced: 30 and 31 Dec keep offset 0. 01 Jan falls by more than six months, so wraps becomes 1.
// The late 31 Dec rises by more than six and goes to offset 0. 02 Jan has offset 1. The mtime of 2
// Jan 2027 is not before the last line, so offset 1 is 2027 and offset 0 is 2026.
TEST(LogSummary, YearsComeFromTheFileTimeAcrossANewYear) {
  // Written from 30 Dec to 2 Jan; the file was last changed on 2 Jan 2027.
  const char* log =
      "# 30 Dec 10:00:00 VESK netmail/1.msg Moved to netmail/sent/1.msg\n"
      "# 31 Dec 23:59:59 VESK netmail/1.msg Moved to netmail/sent/2.msg\n"
      "+ 01 Jan 00:00:01 VESK netmail/2.msg Message From 2:1/1 to 2:1/2 Packed to 2:1/2\n"
      "+ 01 Jan 00:00:02 VESK netmail/3.msg Message From 2:1/1 to 2:1/2 Packed to 2:1/2\n"
      // A late line of another run, still dated the old year.
      "^ 31 Dec 23:59:58 VESK  Nothing to do\n"
      "! 02 Jan 08:00:00 VESK netmail/1.msg Can't write outbound/x.out\n";
  LogSummary s;
  tools::add_log_text(log, Day{2027, 1, 2}, s);
  // The late 31 Dec line merges into the earlier 31 Dec day, so there are four days, not five.
  ASSERT_EQ(s.days.size(), 4u);
  EXPECT_EQ(s.days[(Day{2026, 12, 30})].moved, 1u);
  EXPECT_EQ(s.days[(Day{2026, 12, 31})].moved, 1u);
  EXPECT_EQ(s.days[(Day{2026, 12, 31})].warnings, 1u);
  EXPECT_EQ(s.days[(Day{2027, 1, 1})].packed, 2u);
  EXPECT_EQ(s.days[(Day{2027, 1, 1})].packed_by_node["2:1/2"], 2u);
  EXPECT_EQ(s.days[(Day{2027, 1, 2})].errors, 1u);
  EXPECT_EQ(s.total.moved, 2u);

  // A copy whose time is older than its last line: the year before.
  LogSummary copy;
  // The last line, 31 Dec, lies after the mtime date of 1 Jan, so last_year drops to 2026.
  tools::add_log_text("# 31 Dec 23:00:00 VESK  Unpacking a.pkt\n", Day{2027, 1, 1}, copy);
  EXPECT_EQ(copy.days.begin()->first, (Day{2026, 12, 31}));
  // Two years back through two new years.
  LogSummary two;
  // Dec to Jan, twice, raises wraps to 2. Jan to Jul is a step of exactly six and Jul to Dec one
  // of five, so neither changes anything. With an mtime of 9 Jan 2027 the offsets 0, 1, 1, 1 and 2
  // resolve to 2025, then 2026 three times, then 2027.
  tools::add_log_text("# 05 Dec 10:00:00 VESK  Unpacking a.pkt\n# 06 Jan 10:00:00 VESK  Unpacking a.pkt\n"
                      "# 07 Jul 10:00:00 VESK  Unpacking a.pkt\n# 08 Dec 10:00:00 VESK  Unpacking a.pkt\n"
                      "# 09 Jan 10:00:00 VESK  Unpacking a.pkt\n",
                      Day{2027, 1, 9}, two);
  std::vector<Day> seen;
  for (const auto& [day, counts] : two.days) seen.push_back(day);
  EXPECT_EQ(seen, (std::vector<Day>{{2025, 12, 5}, {2026, 1, 6}, {2026, 7, 7}, {2026, 12, 8}, {2027, 1, 9}}));
}

TEST(LogSummary, TheLastRunIsToldApartByTheLog) {
  struct Case {
    const char* name;
    const char* log;
    std::uint64_t messages, errors, warnings;
    std::optional<int> exit_status;
  };
  // Each case expects only the counts of the run that the last line belongs to.
  const Case cases[] = {
      {"start-up events after a scan begin a run",
       "# 16 Dec 10:00:00 VESK netmail/1.msg Erased\n"
       "! 16 Dec 10:00:00 VESK netmail/2.msg Can't write x\n"
       "# 16 Dec 10:05:00 VESK  Unpacking inbound/a.pkt\n"
       "^ 16 Dec 10:05:00 VESK netmail/1.msg No MSGID Kludge\n"
       "# 16 Dec 10:05:01 VESK netmail/1.msg Erased\n",
       1, 0, 1, std::nullopt},
      {"a path that sorts back begins a run",
       "# 16 Dec 10:00:00 VESK netmail/2.msg Erased\n"
       "# 16 Dec 10:00:00 VESK netmail/10.msg Erased\n"
       "# 16 Dec 10:01:00 VESK netmail/1.msg Erased\n",
       1, 0, 0, std::nullopt},
      {"a pause begins a run",
       "^ 16 Dec 10:00:00 VESK  Nothing to do\n"
       "^ 16 Dec 10:20:00 VESK  Nothing to do\n",
       0, 0, 1, std::nullopt},
      {"a fatal Error shows the exit status",
       "^ 16 Dec 10:00:00 VESK  Can't open veskaro.msk, scaning without any user script.\n"
       "! 16 Dec 10:00:00 VESK  Can't open veskaro.dmn, run setup utility.\n",
       0, 1, 1, 6},
      {"a run across midnight stays one run",
       "# 16 Dec 23:59:59 VESK netmail/1.msg Erased\n"
       "# 17 Dec 00:00:01 VESK netmail/2.msg Erased\n",
       2, 0, 0, std::nullopt},
  };
  // In the first case, the Unpacking line without a path after message lines begins the last run,
  // which then sees netmail/1 once and one warning. In the pause case, 10:00 to 10:20 is 1200
  // seconds, over the 900 limit. Across midnight the pause is 2 seconds, so both messages stay in
  // one run.
  for (const Case& c : cases) {
    LogSummary s;
    // The mtime of 17 Dec 2026 is on or after every line here, so no year moves back.
    tools::add_log_text(c.log, Day{2026, 12, 17}, s);
    ASSERT_TRUE(s.last_run.found) << c.name;
    EXPECT_EQ(s.last_run.messages, c.messages) << c.name;
    EXPECT_EQ(s.last_run.errors, c.errors) << c.name;
    EXPECT_EQ(s.last_run.warnings, c.warnings) << c.name;
    EXPECT_EQ(s.last_run.exit_status, c.exit_status) << c.name;
  }
}

// Tests built on tools_test::WorkDir. The files below are created and read through the same
// relative names.
class LogFiles : public tools_test::WorkDir {};

TEST_F(LogFiles, RotatedLogsPlainAndGzipOldestFirst) {
  namespace fs = std::filesystem;
  tools_test::write_file("veskaro.log.2", "# 10 Dec 10:00:00 VESK netmail/1.msg Bounced to 2:1/1\n");
  tools_test::write_file("veskaro.log.1", "# 12 Dec 10:00:00 VESK netmail/1.msg Forwarded to 2:1/1\n");
  tools_test::write_file("veskaro.log", "# 14 Dec 10:00:00 VESK netmail/1.msg Moved to x\n");
  // This name starts with the log's name but continues with 'g', so log_files must leave it out.
  tools_test::write_file("veskaro.logger", "not a rotated log\n");
  int exit_status = 0;
  // gzip -n turns veskaro.log.2 into veskaro.log.2.gz in place; without /bin/gzip the test is
  // skipped.
  if (!platform::run_process("/bin/gzip", {"-n", "veskaro.log.2"}, exit_status).ok()) GTEST_SKIP() << "no /bin/gzip";
  // Setting times 96 and 48 hours back makes the mtime order .2.gz and then .1. log_files puts the
  // live log last in any case.
  const auto base = fs::file_time_type::clock::now();
  fs::last_write_time("veskaro.log.2.gz", base - std::chrono::hours(96));
  fs::last_write_time("veskaro.log.1", base - std::chrono::hours(48));

  std::vector<std::string> files = tools::log_files("veskaro.log", true);
  ASSERT_EQ(files, (std::vector<std::string>{"veskaro.log.2.gz", "veskaro.log.1", "veskaro.log"}));
  LogSummary s;
  std::string error;
  // The files are added oldest first, so last_run comes from veskaro.log and is dated 14 Dec.
  for (const std::string& f : files) ASSERT_TRUE(tools::add_log_file(f, s, error)) << error;
  EXPECT_EQ(s.total.bounced, 1u);
  EXPECT_EQ(s.total.forwarded, 1u);
  EXPECT_EQ(s.total.moved, 1u);
  EXPECT_EQ(s.last_run.ended_day.day, 14);

  // A broken gzip file fails with a reason in error, while a missing file still returns true.
  tools_test::write_file("broken.gz", std::string("\x1f\x8b\x08\x00garbage", 12));
  EXPECT_FALSE(tools::add_log_file("broken.gz", s, error));
  EXPECT_TRUE(tools::add_log_file("missing.log", s, error));
}

}  // namespace
