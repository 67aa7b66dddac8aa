#include "transport/new_messages.h"

#include <gtest/gtest.h>

#include <charconv>
#include <filesystem>

#include "netmail/msg_directory.h"
#include "platform/clock.h"
#include "support/node_fixture.h"
#include "support/unit_support.h"
#include "platform/test_hooks.h"

namespace transport {
namespace {

namespace fs = std::filesystem;

using namespace testing_support;

unsigned long hex_value(const std::string& text) {
  unsigned long value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return value;
}

class MessageArea : public ::testing::Test {
 protected:
  void SetUp() override {
    root = temp.path();
    fs::create_directories(root / "area");
    area = (root / "area").string();
    log_to_test_file(log, root.string(), 0xffff);
  }
  // Adds a message to `dir` and returns its path ("" when none was added).
  std::string add(const std::string& dir, const std::string& bytes = "message") {
    return add_message(log, config, counters, dir, bytes);
  }
  // Adds the next message of `dir` and returns its bare file name
  // ("" when none was added).
  std::string next(const std::string& dir) {
    std::string path = add(dir);
    if (path.empty()) return "";
    EXPECT_EQ(read_bytes(path), "message") << path;
    return fs::path(path).filename().string();
  }

  std::string log_text() const { return read_bytes(root / "test.log"); }

  TempDir temp{"veskaro-msgarea-"};
  fs::path root;
  std::string area;
  core::EventLog log;
  core::Config config;
  core::RunCounters counters;
};

TEST_F(MessageArea, NumbersAboveHighestFileAndLastread) {
  struct Case {
    std::vector<std::string> files;
    std::string lastread;  // bytes of the lastread file; none when empty
    bool update;
    std::string expected;
    std::string lastread_after;  // none expected when empty
  };
  const std::vector<Case> cases = {
      {{}, "", false, "1.msg", ""},
      {{}, "", true, "1.msg", le16(1)},
      {{"1.msg", "2.msg", "10.msg"}, "", false, "11.msg", ""},
      {{"readme.msg"}, "", false, "1.msg", ""},
      {{"12abc.msg", "3.msg"}, "", false, "13.msg", ""},
      {{"50.msg"}, le16(100), false, "101.msg", le16(100)},
      {{"50.msg"}, le16(100), true, "101.msg", le16(101)},
      {{"300.msg"}, le16(100), true, "301.msg", le16(301)},
      // A one-byte lastread file holds the low byte only.
      {{}, std::string(1, '\x07'), false, "8.msg", std::string(1, '\x07')},
      // Other extensions, other case and names past 65535 are not messages here.
      {{"90.txt", "80.MSG", "70000.msg", "4.msg"}, "", false, "5.msg", ""},
  };
  for (const Case& c : cases) {
    fs::remove_all(area);
    fs::create_directories(area);
    for (const std::string& f : c.files) write_bytes(fs::path(area) / f, "x");
    if (!c.lastread.empty()) write_bytes(fs::path(area) / "lastread", c.lastread);
    config.update_lastread = c.update ? 1 : 0;
    counters = core::RunCounters{};  // each case is a run of its own
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(next(area), c.expected);
    if (c.lastread_after.empty()) EXPECT_FALSE(fs::exists(fs::path(area) / "lastread"));
    else EXPECT_EQ(read_bytes(fs::path(area) / "lastread"), c.lastread_after);
  }
  // A directory named like a message does not count.
  fs::create_directories(fs::path(area) / "900.msg");
  config.update_lastread = 0;
  EXPECT_EQ(next(area), "6.msg");  // after the 5.msg of the last case
}

TEST_F(MessageArea, ConsecutiveCallsCountTheirOwnMessagesAndGaps) {
  write_bytes(fs::path(area) / "7.msg", "x");
  EXPECT_EQ(next(area), "8.msg");
  EXPECT_EQ(next(area), "9.msg");
  fs::remove(fs::path(area) / "8.msg");
  EXPECT_EQ(next(area), "10.msg");  // gaps are never reused
  EXPECT_EQ(next(area + "/"), "11.msg");
}

TEST_F(MessageArea, JoinRuleForDirectoryTexts) {
  EXPECT_EQ(add(area), area + "/1.msg");
  EXPECT_EQ(add(area + "/"), area + "/2.msg");
  EXPECT_EQ(add(area + "\\"), area + "\\3.msg");
  EXPECT_TRUE(fs::exists(fs::path(area) / "3.msg"));
  EXPECT_EQ(netmail::message_file_path("", 5), "/5.msg");
  EXPECT_EQ(netmail::message_file_path("C:\\NET", 27), "C:\\NET/27.msg");
}

TEST_F(MessageArea, MessageAppearsWholeOrNotAtAll) {
  const std::string bytes = std::string(190, 'H') + std::string("text\0after", 10);
  const std::string path = add(area, bytes);
  ASSERT_EQ(path, area + "/1.msg");
  EXPECT_EQ(read_bytes(path), bytes);
  // A disk that fills up on the way: no message, the name it was meant for.
  std::string failed_path;
  {
    platform::test_hooks::WriteBudget full_disk(100);
    EXPECT_EQ(add_message(log, config, counters, area, bytes, &failed_path), "");
  }
  EXPECT_EQ(failed_path, area + "/2.msg");
  EXPECT_FALSE(fs::exists(fs::path(area) / "2.msg"));
  EXPECT_EQ(std::distance(fs::directory_iterator(area), fs::directory_iterator()), 1);
  EXPECT_FALSE(fs::exists(root / "test.log"));
}

TEST_F(MessageArea, LastreadThatCannotBeCreatedStopsTheMessage) {
  config.update_lastread = 1;
  std::string missing = (root / "missing").string();
  std::string failed_path = "stale";
  EXPECT_EQ(add_message(log, config, counters, missing, "message", &failed_path), "");
  EXPECT_EQ(failed_path, "");
  EXPECT_NE(log_text().find("VESK  Can't create " + missing + "/lastread.\n"), std::string::npos) << log_text();
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(MessageArea, UncreatableMessageLogsNothingAndKeepsThePath) {
  // A regular file where the directory should be: even root cannot create in it.
  write_bytes(root / "plain", "x");
  std::string dir = (root / "plain").string();
  std::string failed_path = "stale";
  EXPECT_EQ(add_message(log, config, counters, dir, "message", &failed_path), "");
  EXPECT_EQ(failed_path, "");  // no write failure: nothing was written
  EXPECT_FALSE(fs::exists(root / "test.log"));
  // The area itself still names the message it could not make.
  netmail::MessageNumberMemos memos;
  netmail::AddResult result = netmail::MsgDirectory(dir, false, memos).add("message");
  EXPECT_EQ(result.outcome, netmail::AddOutcome::create_failed);
  EXPECT_EQ(result.path, dir + "/1.msg");
}

TEST_F(MessageArea, NeverPassesTheLastNumber) {
  config.update_lastread = 1;
  write_bytes(fs::path(area) / "lastread", le16(65534));
  EXPECT_EQ(next(area), "65535.msg");
  EXPECT_EQ(next(area), "");  // no 65536.msg and no wrap to 0.msg
  EXPECT_EQ(read_bytes(fs::path(area) / "lastread"), le16(65535));
  EXPECT_FALSE(fs::exists(fs::path(area) / "0.msg"));
  EXPECT_EQ(std::distance(fs::directory_iterator(area), fs::directory_iterator()), 2);
}

// Another program writing into the same area between two of our calls.
TEST_F(MessageArea, AnotherWritersMessagesAreRespected) {
  // A lastread file that is there is read on every call, also while the
  // directory's time stands still.
  write_bytes(fs::path(area) / "lastread", le16(0));
  EXPECT_EQ(next(area), "1.msg");
  EXPECT_EQ(next(area), "2.msg");  // the directory's highest number is remembered now

  // A higher number added later: the directory's new time makes it count.
  // (The pause lets the file system clock move on, as it has between runs.)
  platform::sleep_ms(30);
  write_bytes(fs::path(area) / "500.msg", "theirs");
  EXPECT_EQ(next(area), "501.msg");

  // A taken number that the remembered state cannot know about (the
  // directory's time is put back): the message is not overwritten, the next
  // free number is taken.
  auto time = fs::last_write_time(area);
  write_bytes(fs::path(area) / "502.msg", "theirs");
  write_bytes(fs::path(area) / "503.msg", "theirs too");
  fs::last_write_time(area, time);
  EXPECT_EQ(next(area), "504.msg");
  EXPECT_EQ(read_bytes(fs::path(area) / "502.msg"), "theirs");
  EXPECT_EQ(read_bytes(fs::path(area) / "503.msg"), "theirs too");

  // The same holds at the top of the number range: the area is full.
  auto time2 = fs::last_write_time(area);
  write_bytes(fs::path(area) / "lastread", le16(65534));
  write_bytes(fs::path(area) / "65535.msg", "last");
  fs::last_write_time(area, time2);
  EXPECT_EQ(next(area), "");
  EXPECT_EQ(read_bytes(fs::path(area) / "65535.msg"), "last");
}

TEST_F(MessageArea, DeletedHighestMessageIsNoLongerCounted) {
  EXPECT_EQ(next(area), "1.msg");
  EXPECT_EQ(next(area), "2.msg");
  platform::sleep_ms(30);
  fs::remove(fs::path(area) / "2.msg");
  EXPECT_EQ(next(area), "2.msg");  // as a fresh listing finds it
}

// The expected bytes are written from the header layout: names at 0 and 36,
// subject at 72, date at 144, then the u16 fields from 164 on.
TEST_F(MessageArea, HeaderAndControlLinesOfAnOriginatedMessage) {
  counters.msgid_serial = 5;
  const std::int64_t t0 = platform::unix_now();
  const std::string bytes =
      originated_message_head(config, counters, "Sysop", {1, 100, 200, 5}, "Alice", {1, 100, 1, 0}, "Hello", "@fidonet");
  const std::int64_t t1 = platform::unix_now();
  ASSERT_GE(bytes.size(), 190u);

  std::string expected(190, '\0');
  expected.replace(0, 5, "Sysop");
  expected.replace(36, 5, "Alice");
  expected.replace(72, 5, "Hello");
  expected.replace(144, 20, bytes.substr(144, 20));  // the date, checked below
  expected[166] = '\x01';                             // dest_node 1
  expected[168] = '\xc8';                             // orig_node 200
  expected[172] = '\x64';                             // orig_net 100
  expected[174] = '\x64';                             // dest_net 100
  expected[186] = '\x01';                             // attribute 0x0101
  expected[187] = '\x01';
  EXPECT_EQ(bytes.substr(0, 190), expected);
  std::string date = bytes.substr(144, 20);
  EXPECT_EQ(date[19], '\0');
  EXPECT_EQ(date.find('\0'), 19u);
  EXPECT_EQ(date.substr(9, 2), "  ");

  std::string lines = bytes.substr(190);
  const std::string head = "\x01INTL 1:100/1 1:100/200\r\x01" "FMPT 5\r\x01MSGID: 1:100/200.5@fidonet ";
  ASSERT_EQ(lines.size(), head.size() + 9);
  EXPECT_EQ(lines.substr(0, head.size()), head);
  EXPECT_EQ(lines.back(), '\r');
  std::string serial_text = lines.substr(head.size(), 8);
  EXPECT_EQ(serial_text.find_first_not_of("0123456789abcdef"), std::string::npos) << serial_text;
  const auto serial = hex_value(serial_text);
  EXPECT_GE(serial, static_cast<unsigned long>(t0 + 5));
  EXPECT_LE(serial, static_cast<unsigned long>(t1 + 5));
  EXPECT_EQ(counters.msgid_serial, 6u);
}

TEST_F(MessageArea, HeaderVariants) {
  struct Case {
    netmail::FidoAddress from, to;
    std::uint8_t kill_sent;
    std::string lines_head;  // the control lines up to the MSGID serial
    std::uint16_t attribute;
  };
  const std::vector<Case> cases = {
      {{2, 5020, 1, 0}, {1, 100, 2, 7}, 0, "\x01INTL 1:100/2 2:5020/1\r\x01TOPT 7\r\x01MSGID: 2:5020/1 ", 0x0101},
      {{2, 5020, 1, 0}, {2, 5020, 1, 0}, 1, "\x01INTL 2:5020/1 2:5020/1\r\x01MSGID: 2:5020/1 ", 0x0181},
      {{3, 1, 2, 9}, {4, 5, 6, 8}, 0, "\x01INTL 4:5/6 3:1/2\r\x01" "FMPT 9\r\x01TOPT 8\r\x01MSGID: 3:1/2.9 ", 0x0101},
  };
  for (const Case& c : cases) {
    config.kill_sent_created = c.kill_sent;
    const std::string bytes = originated_message_head(config, counters, std::string(50, 'F'), c.from,
                                                      std::string(40, 'T'), c.to, std::string(100, 'S'), "");
    SCOPED_TRACE(c.lines_head);
    // Long texts are cut so that each keeps its NUL inside its field.
    EXPECT_EQ(bytes.substr(0, 36), std::string(35, 'F') + '\0');
    EXPECT_EQ(bytes.substr(36, 36), std::string(35, 'T') + '\0');
    EXPECT_EQ(bytes.substr(72, 72), std::string(71, 'S') + '\0');
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[186]) | (static_cast<std::uint8_t>(bytes[187]) << 8), c.attribute);
    EXPECT_EQ(bytes.substr(190, c.lines_head.size()), c.lines_head);
    EXPECT_EQ(bytes.size(), 190 + c.lines_head.size() + 9);
  }
}

TEST_F(MessageArea, SerialsOfOneSecondDifferByOne) {
  std::string first, second;
  for (std::string* out : {&first, &second}) {
    const std::string bytes = originated_message_head(config, counters, "a", {1, 1, 1, 0}, "b", {1, 1, 2, 0}, "", "");
    *out = bytes.substr(bytes.size() - 9, 8);
  }
  // The counter grows by one per serial; the clock can only add to that.
  const auto a = hex_value(first), b = hex_value(second);
  EXPECT_GE(b, a + 1);
  EXPECT_LE(b, a + 2);
}

}  // namespace
}  // namespace transport
