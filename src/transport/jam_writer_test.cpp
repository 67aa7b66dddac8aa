/*
 * Tests for the JAM echo writer. Each test works on a base named "echo" in its own temporary
 * directory and mostly goes through the fixture's post helper, which runs open, append and close
 * in the order a posting needs. The tests then compare the raw bytes of the .jhr, .jdx, .jdt and
 * .jlr files with records built from le16 and le32 pieces. Failures are forced by a missing parent
 * directory, a write budget that stops writing after a given number of bytes, a directory in place
 * of the text file, or a text file linked to /dev/full. The test log is then searched for the
 * expected Error text.
 */
#include "transport/jam_writer.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/clock.h"
#include "support/node_fixture.h"
#include "support/unit_support.h"
#include "platform/test_hooks.h"

namespace transport {
namespace {

namespace fs = std::filesystem;

using namespace testing_support;
using namespace netmail;

// Expected file contents are built from the layout tables with le16 and le32.

class JamWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = temp.path();
    base_path = (dir / "echo").string();
    // Each test logs into test.log beside its own base, which log_text reads back whole.
    log_to_test_file(log, dir.string(), 0xFFFF);
  }
  std::string log_text() const { return read_bytes(dir / "test.log"); }
  std::string file(const char* ext) const { return read_bytes(base_path + ext); }

  // One whole posting as WRITETOJAMECHO makes it; returns the MSGID serial
  // found in the header file (checked to lie in the clock's range).
  bool post(const JamPosting& posting, std::uint32_t now) {
    JamBase base;
    if (!open_jam_base(log, base_path, base, now)) return false;
    // A failed append leaves the base open, so it is abandoned: this lets go of the lock without
    // writing the base header, and the next post in the same test can open the base again.
    if (!append_jam_message(log, counters, base, posting, now)) {
      abandon_jam_base(base);
      return false;
    }
    return close_jam_base(log, base);
  }

  TempDir temp{"veskaro_jam_"};
  fs::path dir;
  std::string base_path;
  core::EventLog log;
  core::RunCounters counters;
};

// The expected header file record of one posting, from the layout tables.
std::string expected_message(std::uint32_t now, std::uint32_t number, std::uint32_t offset, const JamPosting& p,
                             const std::string& msgid) {
  // The subfields come in the writer's order (OADDRESS, SENDERNAME, RECVRNAME, SUBJECT, MSGID),
  // with ids 0, 2, 3, 6 and 4. Each has an 8-byte head: the id, a zero u16 and the u32 data
  // length, then the data with no terminator.
  std::string subs;
  for (auto [id, data] : {std::pair<std::uint16_t, std::string>{0, std::string(p.origin_address)},
                          {2, std::string(p.from_name)},
                          {3, std::string(p.to_name)},
                          {6, std::string(p.subject)},
                          {4, msgid}})
    subs += le16(id) + le16(0) + le32(static_cast<std::uint32_t>(data.size())) + data;
  // The fixed part of the record is 76 bytes, as the SubfieldLen check in the first test relies
  // on. `now` fills both date fields, `number` is the message number, `offset` and the text size
  // locate the text in .jdt, and the subfield bytes follow.
  return jam_signature + le16(1) + le16(0) + le32(static_cast<std::uint32_t>(subs.size())) + le32(0) + le32(0xFFFFFFFF) +
         le32(0xFFFFFFFF) + le32(0) + le32(0) + le32(0) + le32(now) + le32(now) + le32(0) + le32(number) +
         le32(0x01000001) + le32(0) + le32(offset) + le32(static_cast<std::uint32_t>(p.text.size())) +
         le32(0xFFFFFFFF) + le32(0) + subs;
}

// The MSGID subfield text of the message whose record starts at `pos`, with
// its serial checked against the clock window of the posting.
std::string msgid_at(const std::string& jhr, std::size_t pos, std::int64_t t0, std::int64_t t1, std::uint32_t counter) {
  // The walk skips the fixed record and steps over subfields by their u32 length at head offset 4.
  // The fifth subfield is the MSGID. Its serial is the hex text after the last space and must lie
  // between t0 + counter and t1 + counter. For example, with both clock reads at 1000 and one
  // serial taken earlier, only 1001 (3e9) passes.
  std::size_t p = pos + jam_msg_header_size;
  for (int i = 0; i < 5; ++i) {
    const auto* d = reinterpret_cast<const std::uint8_t*>(jhr.data());
    std::uint32_t len = platform::get_u32({d, jhr.size()}, p + 4);
    if (i == 4) {
      std::string text = jhr.substr(p + 8, len);
      unsigned long serial = std::strtoul(text.substr(text.rfind(' ') + 1).c_str(), nullptr, 16);
      EXPECT_GE(serial, static_cast<unsigned long>(t0 + counter));
      EXPECT_LE(serial, static_cast<unsigned long>(t1 + counter));
      return text;
    }
    p += 8 + len;
  }
  return {};
}

TEST_F(JamWriter, FirstAndSecondPostingFieldByField) {
  const std::uint32_t now1 = jam_time(126, 11, 16, 10, 0, 0);
  const std::uint32_t now2 = now1 + 61;
  // A new base is made on the first posting. The second posting has an empty subject, so a
  // subfield of length 0 is written too.
  const JamPosting first{"Hello\r--- x\r * Origin: y (2:5020/1)", "2:5020/1", "Robot", "All", "Report"};
  const JamPosting second{"Second text", "2:5020/1.7", "Veskaro Robot", "Sysop", ""};

  std::int64_t t0 = platform::unix_now();
  ASSERT_TRUE(post(first, now1));
  std::int64_t t1 = platform::unix_now();
  const std::string jhr1 = file(".jhr");
  const std::string msgid1 = msgid_at(jhr1, 1024, t0, t1, 0);
  EXPECT_EQ(msgid1.substr(0, 9), "2:5020/1 ");
  // The MSGID is "2:5020/1 " plus eight hex digits: 9 + 8 = 17 characters.
  EXPECT_EQ(msgid1.size(), 9u + 8u);

  // The signature and five u32 fields (DateCreated now1, ModCounter 0, ActiveMsgs 1, an all-ones
  // field, BaseMsgNum 1) are followed by 1000 zero bytes, making the 1024-byte base header.
  const std::string base1 = jam_signature + le32(now1) + le32(0) + le32(1) + le32(0xFFFFFFFF) + le32(1) + std::string(1000, '\0');
  const std::string msg1 = expected_message(now1, 1, 0, first, msgid1);
  EXPECT_EQ(jhr1, base1 + msg1);
  // Each index record is 8 bytes and its second u32 is the message record's offset in .jhr. The
  // first record starts right after the 1024-byte base header.
  EXPECT_EQ(file(".jdx"), le32(0xFFFFFFFF) + le32(1024));
  EXPECT_EQ(file(".jdt"), first.text);
  ASSERT_TRUE(fs::exists(base_path + ".jlr"));
  EXPECT_EQ(fs::file_size(base_path + ".jlr"), 0u);
  // SubfieldLen: five subfield heads and the five texts.
  EXPECT_EQ(msg1.size() - 76, 5u * 8 + 8 + 5 + 3 + 6 + msgid1.size());

  t0 = platform::unix_now();
  ASSERT_TRUE(post(second, now2));
  t1 = platform::unix_now();
  const std::string jhr2 = file(".jhr");
  const std::size_t pos2 = 1024 + msg1.size();
  const std::string msgid2 = msgid_at(jhr2, pos2, t0, t1, 1);
  // Reopening the existing base raises ModCounter from 0 to 1 and ActiveMsgs to 2, while
  // DateCreated keeps now1.
  const std::string base2 = jam_signature + le32(now1) + le32(1) + le32(2) + le32(0xFFFFFFFF) + le32(1) + std::string(1000, '\0');
  // The second message is number 2, and its text offset is the 34-byte length of the first text.
  EXPECT_EQ(jhr2, base2 + msg1 + expected_message(now2, 2, static_cast<std::uint32_t>(first.text.size()), second, msgid2));
  EXPECT_EQ(file(".jdx"), le32(0xFFFFFFFF) + le32(1024) + le32(0xFFFFFFFF) + le32(static_cast<std::uint32_t>(pos2)));
  EXPECT_EQ(file(".jdt"), std::string(first.text) + std::string(second.text));
  // Each posting took one MSGID serial from the run counters.
  EXPECT_EQ(counters.msgid_serial, 2u);
  EXPECT_EQ(log_text(), "");
}

// The message number is BaseMsgNum plus the number of index records: 100 + 24 / 8 = 103. The text
// offset is the length of the existing .jdt ("abc", 3).
TEST_F(JamWriter, NumbersFromBaseMsgNumAndIndexSizeAndKeepsReservedBytes) {
  JamBaseHeader h;
  h.base_msg_num = 100;
  h.active_msgs = 3;
  h.reserved[10] = 7;
  write_bytes(base_path + ".jhr", encode_jam_base_header(h));
  write_bytes(base_path + ".jdx", std::string(24, '\x01'));
  write_bytes(base_path + ".jdt", "abc");
  ASSERT_TRUE(post({"t", "1:2/3", "a", "b", "c"}, 42));
  const std::string jhr = file(".jhr");
  const auto* d = reinterpret_cast<const std::uint8_t*>(jhr.data());
  JamMsgHeader m;
  ASSERT_TRUE(decode_jam_msg_header({d + 1024, jhr.size() - 1024}, m));
  EXPECT_EQ(m.message_number, 103u);
  EXPECT_EQ(m.offset, 3u);
  JamBaseHeader after;
  ASSERT_TRUE(decode_jam_base_header({d, jhr.size()}, after));
  EXPECT_EQ(after.active_msgs, 4u);
  // ModCounter was 0 on disk and is raised once on opening. DateCreated and the reserved bytes
  // pass through as read.
  EXPECT_EQ(after.mod_counter, 1u);
  EXPECT_EQ(after.date_created, 0u);
  EXPECT_EQ(after.reserved[10], 7);
  EXPECT_FALSE(fs::exists(base_path + ".jlr"));  // an existing base gets no lastread file from us
}

// A base created here must not truncate a lastread file that already exists.
TEST_F(JamWriter, NewBaseKeepsAnExistingLastreadFile) {
  write_bytes(base_path + ".jlr", "lastread data");
  ASSERT_TRUE(post({"t", "1:2/3", "a", "b", "c"}, 1));
  EXPECT_EQ(file(".jlr"), "lastread data");
}

TEST_F(JamWriter, ForeignHeaderFileIsLeftAlone) {
  // The three header files are a 9-byte one beginning with the signature bytes, 2000 bytes without
  // the signature, and an empty file. Each is too short or unsigned. Each must stay byte for byte,
  // and no index file may be made beside it.
  for (const std::string& content : {std::string("JAM\0short", 9), std::string(2000, 'x'), std::string()}) {
    write_bytes(base_path + ".jhr", content);
    JamBase base;
    EXPECT_FALSE(open_jam_base(log, base_path, base, 1));
    EXPECT_EQ(file(".jhr"), content);
    EXPECT_FALSE(fs::exists(base_path + ".jdx"));
  }
  EXPECT_NE(log_text().find("! "), std::string::npos);
  EXPECT_NE(log_text().find("Can't Open JAM Base"), std::string::npos);
}

TEST_F(JamWriter, UncreatableBaseLogsAndLeavesNothing) {
  JamBase base;
  // The parent directory does not exist, so the base can be neither opened nor created.
  EXPECT_FALSE(open_jam_base(log, (dir / "missing" / "echo").string(), base, 1));
  EXPECT_NE(log_text().find("Can't Create JAM Base"), std::string::npos);

  {
    // A budget of 100 bytes stops the 1024-byte base header part way. A failed creation must leave
    // neither the header file nor the lastread file behind.
    platform::test_hooks::WriteBudget full_disk(100);  // the new base header cannot be written whole
    EXPECT_FALSE(open_jam_base(log, base_path, base, 1));
  }
  EXPECT_FALSE(fs::exists(base_path + ".jhr"));
  EXPECT_FALSE(fs::exists(base_path + ".jlr"));
}

TEST_F(JamWriter, UnopenableTextFileStoresNothing) {
  ASSERT_TRUE(post({"one", "1:2/3", "a", "b", "c"}, 1));
  const std::string jhr = file(".jhr");
  fs::remove(base_path + ".jdt");
  // A directory under the text file's name cannot be opened as a file, so open_jam_base fails
  // before anything is appended. The header and the single 8-byte index record stay as they were.
  fs::create_directory(base_path + ".jdt");
  EXPECT_FALSE(post({"two", "1:2/3", "a", "b", "c"}, 2));
  EXPECT_EQ(file(".jhr"), jhr);
  EXPECT_EQ(fs::file_size(base_path + ".jdx"), 8u);
  EXPECT_NE(log_text().find("Can't Open JAM Base"), std::string::npos);
}

// A write that fails at any byte of a posting leaves the base as it was
// (except that a failed final header write cannot always be undone by a
// further write; then at least the message is cut off again).
TEST_F(JamWriter, FailedWriteAtEveryByteLeavesTheBaseAsItWas) {
  const JamPosting posting{"Some text\r", "2:5020/1", "From", "To", "Subject"};
  ASSERT_TRUE(post(posting, 1));
  const std::string jhr = file(".jhr"), jdx = file(".jdx"), jdt = file(".jdt");
  // These are the bytes one append writes: the text, the message record and one 8-byte index
  // record. With the 10-byte text, the 76-byte fixed record, the 40 bytes of subfield heads and 38
  // bytes of subfield data (MSGID 17), that is 172 bytes. Adding 1024 takes the loop through every
  // byte of the closing header write as well.
  const std::size_t append_bytes = posting.text.size() + (file(".jhr").size() - 1024) + 8;
  for (std::size_t budget = 0; budget < append_bytes + 1024; ++budget) {
    {
      platform::test_hooks::WriteBudget full_disk(static_cast<std::int64_t>(budget));
      EXPECT_FALSE(post(posting, 2)) << budget;
    }
    if (budget < append_bytes) EXPECT_EQ(file(".jhr"), jhr) << budget;
    else EXPECT_EQ(file(".jhr").size(), jhr.size()) << budget;
    EXPECT_EQ(file(".jdx"), jdx) << budget;
    EXPECT_EQ(file(".jdt"), jdt) << budget;
  }
  // Every failed attempt left the base unlocked and unchanged, so one more posting adds exactly
  // the second index record (16 bytes).
  ASSERT_TRUE(post(posting, 3));
  EXPECT_EQ(file(".jdx").size(), 16u);
}

TEST_F(JamWriter, FullDiskIsLoggedAndStoresNothing) {
  ASSERT_TRUE(post({"one", "1:2/3", "a", "b", "c"}, 1));
  const std::string jhr = file(".jhr"), jdx = file(".jdx");
  fs::remove(base_path + ".jdt");
  // Writes to /dev/full fail with "no space", so the append fails after the text file was opened.
  // This exercises the cut-back path, which leaves header and index untouched.
  fs::create_symlink("/dev/full", base_path + ".jdt");
  EXPECT_FALSE(post({"two", "1:2/3", "a", "b", "c"}, 2));
  EXPECT_EQ(file(".jhr"), jhr);
  EXPECT_EQ(file(".jdx"), jdx);
  EXPECT_NE(log_text().find("Can't write JAM Base " + base_path), std::string::npos);
}

}  // namespace
}  // namespace transport
