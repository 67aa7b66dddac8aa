/*
 * Checks that the level table's characters, bits and names line up in order, that an unknown
 * character falls back to bit 0x0200 and "Unknown", and that formatted lines have the exact
 * expected layout, including an empty message path and a long text.
 */
#include "run/event_log.h"

#include <gtest/gtest.h>

namespace run {
namespace {

TEST(EventLog, LevelsHaveBitsAndNames) {
  const std::string chars = "!^-#+&%~@";
  const char* names[] = {"Error", "Warning", "User", "Netmail", "BSO", "Semaphore", "File", "Debug", "External"};
  for (std::size_t i = 0; i < chars.size(); ++i) {
    EXPECT_EQ(level_bit(chars[i]), 1u << i);
    EXPECT_EQ(level_name(chars[i]), names[i]);
  }
  EXPECT_EQ(level_bit('?'), 0x0200);
  EXPECT_EQ(level_name('?'), "Unknown");
}

TEST(EventLog, LineFormatWithEmptyPathAndDecorations) {
  platform::LocalTime t{2026, 3, 5, 9, 7, 3};
  EXPECT_EQ(format_log_line('^', t, "", "", "Nothing to do", ""), "^ 05 Mar 09:07:03 VESK  Nothing to do");
  EXPECT_EQ(format_log_line('-', t, "netmail/1.msg", "[", "text", "]"),
            "- 05 Mar 09:07:03 VESK netmail/1.msg [text]");
  std::string long_text(5000, 'x');
  // The fixed part "! 05 Mar 09:07:03 VESK p " is 25 characters, so the text is appended whole
  // with nothing cut.
  EXPECT_EQ(format_log_line('!', t, "p", "", long_text, "").size(), 25 + 5000u);
}

}  // namespace
}  // namespace run
