#include "core/event_log.h"

#include <gtest/gtest.h>

#include "platform/file_system.h"
#include "support/unit_support.h"

namespace core {
namespace {

using namespace testing_support;

std::string read_log(const std::string& path) {
  std::string bytes;
  EXPECT_TRUE(platform::read_file(path, bytes).ok()) << path;
  return bytes;
}

// Every level is written only when its bit is in the mask, and echoed on the
// console under its name: errors on standard error, the rest on standard
// output. A character that is no level counts as "Unknown" with bit 0x0200.
TEST(EventLog, WritesALevelOnlyUnderItsBitAndEchoesItsName) {
  struct Level {
    char character;
    std::uint16_t bit;
    const char* name;
  };
  const Level levels[] = {
      {'!', 0x0001, "Error"},   {'^', 0x0002, "Warning"},   {'-', 0x0004, "User"},
      {'#', 0x0008, "Netmail"}, {'+', 0x0010, "BSO"},       {'&', 0x0020, "Semaphore"},
      {'%', 0x0040, "File"},    {'~', 0x0080, "Debug"},     {'@', 0x0100, "External"},
      {'?', 0x0200, "Unknown"},
  };
  TempDir dir("veskaro-eventlog-");
  const std::string path = dir.str() + "/test.log";
  for (const Level& level : levels) {
    SCOPED_TRACE(level.name);
    const std::string text = std::string("event of ") + level.name;
    EventLog log;
    // Every other level on: the event is not written.
    log.configure(path, static_cast<std::uint16_t>(0x03FF & ~level.bit));
    EXPECT_FALSE(log.wants(level.character));
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    log.log(level.character, text);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(platform::file_info(path).exists);

    // Only its own bit on: written once, echoed under the level's name.
    log.configure(path, level.bit);
    EXPECT_TRUE(log.wants(level.character));
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    log.log(level.character, text);
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    const std::string echo = std::string(level.name) + " : " + text + "\n";
    EXPECT_EQ(level.character == '!' ? err : out, echo);
    EXPECT_EQ(level.character == '!' ? out : err, "");
    EXPECT_EQ(mask_log_stamps(read_log(path)), std::string(1, level.character) + " " + text + "\n");

    // Quiet: written, not echoed.
    log.set_quiet(true);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    log.log(level.character, text);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    const std::string line = std::string(1, level.character) + " " + text + "\n";
    EXPECT_EQ(mask_log_stamps(read_log(path)), line + line);
    std::filesystem::remove(path);
  }
}

// LOGSTART and LOGEND texts wait through masked-out events and go around the
// next written one only.
TEST(EventLog, DecorationsGoAroundTheNextWrittenEventOnly) {
  TempDir dir("veskaro-eventlog-");
  EventLog log;
  log_to_test_file(log, dir.str(), level_bit('#'));
  log.set_prefix("<<");
  log.set_suffix(">>");
  log.log('~', "masked out");
  log.log('#', "first");
  log.log('#', "second");
  EXPECT_EQ(mask_log_stamps(read_log(dir.str() + "/test.log")), "# <<first>>\n# second\n");
}

TEST(EventLog, LineFormatWithEmptyPathAndDecorations) {
  platform::LocalTime t{2026, 3, 5, 9, 7, 3};
  EXPECT_EQ(format_log_line('^', t, "", "", "Nothing to do", ""), "^ 05 Mar 09:07:03 VESK  Nothing to do");
  EXPECT_EQ(format_log_line('-', t, "netmail/1.msg", "[", "text", "]"),
            "- 05 Mar 09:07:03 VESK netmail/1.msg [text]");
  std::string long_text(5000, 'x');
  EXPECT_EQ(format_log_line('!', t, "p", "", long_text, "").size(), 25 + 5000u);
}

}  // namespace
}  // namespace core
