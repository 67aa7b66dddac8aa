/*
 * Drives the JAM area and the import and export mappings through real files. `*.msg` bytes made by
 * stored_msg_bytes go in through add or import_jam_message. They come back through list and open,
 * or through export_jam_message, and are checked against expected bytes or against fields read raw
 * from the base files. Each fixture test gets its own temporary directory with a base named
 * netmail, and area() makes a new JamArea on every call, so one instance reads what another wrote.
 */
#include "netmail/jam_area.h"

#include <gtest/gtest.h>

#include "netmail/msg_directory.h"
#include "support/node_fixture.h"
#include "support/unit_support.h"
#include "platform/file_system.h"

namespace netmail {
namespace {

using namespace testing_support;


// Spells a subfield the way append_jam_subfield writes it: the id, a zero second id, the 32-bit
// data length, then the data. This lets the expected subfield bytes be written out by hand.
std::string sub(std::uint16_t id, const std::string& data) {
  return le16(id) + le16(0) + le32(static_cast<std::uint32_t>(data.size())) + data;
}

MsgHeader sample_header() {
  MsgHeader h;
  h.from_name = "Ann Writer";
  h.to_name = "Bob Reader";
  h.subject = "Hello";
  h.date_time = "16 Dec 26  10:00:00";
  h.orig_net = 5020;
  h.orig_node = 1;
  h.dest_net = 5030;
  h.dest_node = 7;
  h.attribute = 0x4181;  // PVT, KS, LOC and ARQ (no JAM bit)
  return h;
}

// Holds one of each kind of line the import treats apart. INTL and FMPT fold into the addresses,
// and FLAGS holds one word with an attribute bit (DIR) and one without (XMA). CHRS and Via are
// kept as whole lines.
const std::string sample_text =
    "\x01INTL 2:5030/7 2:5020/1\r\x01"
    "FMPT 2\r\x01MSGID: 2:5020/1.2 12345678\r\x01"
    "FLAGS DIR XMA\r\x01"
    "CHRS: CP866 2\rHi Bob\r\x01Via 2:5020/1 @20261216.100000 test\r";

class JamAreaTest : public ::testing::Test {
 protected:
  std::string base() const { return temp.str() + "/netmail"; }
  std::string file(const char* ext) const { return read_bytes(base() + ext); }
  JamArea area() { return JamArea(parse_area_text("JAM:" + base()), memos); }

  TempDir temp{"veskaro_jamarea_"};
  MessageNumberMemos memos;
};

TEST(JamImport, HeaderAndSubfieldsByTheLayout) {
  const std::uint32_t now = 1797415300;
  const JamImport in = import_jam_message(stored_msg_bytes(sample_header(), sample_text), now);
  // The FMPT point shows up in the origin address, and since DIR became a bit, only XMA is left
  // for the FLAGS subfield.
  const std::string expected_subs =
      sub(0, "2:5020/1.2") + sub(1, "2:5030/7") + sub(2, "Ann Writer") + sub(3, "Bob Reader") + sub(6, "Hello") +
      sub(4, "2:5020/1.2 12345678") + sub(2000, "CHRS: CP866 2") + sub(2000, "Via 2:5020/1 @20261216.100000 test") +
      sub(2003, "XMA");
  EXPECT_EQ(in.subfields, expected_subs);
  EXPECT_EQ(in.text, "Hi Bob\r");
  EXPECT_EQ(in.to_crc, 0x6a33bb74u);
  EXPECT_EQ(in.header.msgid_crc, 0x280b9fdeu);
  EXPECT_EQ(in.header.reply_crc, 0xFFFFFFFFu);
  EXPECT_EQ(in.header.attribute, 0x02000425u);  // TYPENET, DIRECT (from FLAGS), KILLSENT, PRIVATE, LOCAL
  // Of 0x4181 only 0x4000 has no JAM bit, so it alone lands in attribute2, at the same position.
  EXPECT_EQ(in.header.attribute2, 0x4000u);
  // DateWritten comes from the date text, which is 100 seconds before `now`.
  EXPECT_EQ(in.header.date_written, 1797415200u);
  EXPECT_EQ(in.header.date_processed, now);
}

// The 80-character subject is cut to 71, the destination's point gives TOPT 4, and the origin's
// @fidonet is left out of INTL. Of the set JAM bits, only crash reaches the FTS-0001 attribute,
// while immediate and direct come out as FLAGS words.
TEST(JamExport, ControlLinesFromTheAddressesAndSubfields) {
  JamMsgHeader jam;
  jam.date_written = 1797415200;
  jam.attribute = jam_attr_netmail | jam_attr_immediate | jam_attr_direct | jam_attr_crash | jam_attr_archivesent;
  const std::vector<JamSubfield> subs = {
      {jam_sub_oaddress, "2:5020/1@fidonet"}, {jam_sub_daddress, "1:2/3.4"}, {jam_sub_sendername, "A"},
      {jam_sub_recvrname, "B"},  {jam_sub_subject, std::string(80, 's')}, {jam_sub_pid, "tosser 1"},
      {jam_sub_trace, "1:1/1 @x"}, {jam_sub_flags, "ZON"}, {jam_sub_replyid, "1:2/3 aa"}};
  MsgHeader h;
  const std::string bytes = export_jam_message(jam, subs, "Body\r", h);
  EXPECT_EQ(h.subject, std::string(71, 's'));
  EXPECT_EQ(h.attribute, attr_cra);
  EXPECT_EQ(h.dest_net, 2);
  EXPECT_EQ(h.dest_node, 3);
  EXPECT_EQ(h.date_time, "16 Dec 26  10:00:00");
  // PID comes before REPLY, as in the subfield list, and FLAGS ends the control lines. TRACE
  // becomes a Via line after the body, and one NUL closes the bytes.
  EXPECT_EQ(bytes.substr(msg_header_size),
            std::string("\x01INTL 1:2/3 2:5020/1\r\x01TOPT 4\r\x01PID: tosser 1\r\x01REPLY: 1:2/3 aa\r"
                        "\x01" "FLAGS DIR IMM ZON\rBody\r\x01Via 1:1/1 @x\r") + std::string(1, '\0'));
}

// Three messages that must survive add and open unchanged: one with every attribute bit and
// counter set, one with no control lines at all (no INTL, so zone 0), and one with odd INTL
// spacing and FLAGS words out of order, which only whole-line copies give back.
TEST_F(JamAreaTest, NewBaseIsWholeAndMessagesComeBackByteForByte) {
  // Control lines in the order a read gives them back.
  MsgHeader plain = sample_header();
  plain.attribute = 0xFFFF;
  plain.times_read = 3;
  plain.cost = 9;
  plain.reply_to = 12;
  plain.next_reply = 14;
  const std::string canonical =
      "\x01INTL 2:5030/7 2:5020/1\r\x01"
      "FMPT 2\r\x01MSGID: 2:5020/1.2 12345678\r\x01"
      "CHRS: CP866 2\r\x01"
      "FLAGS DIR XMA\rHi Bob\r\r\x01Via 2:5020/1 @20261216.100000 test\r";
  MsgHeader no_zone = sample_header();
  no_zone.attribute = 0;
  const std::string cases[] = {stored_msg_bytes(plain, canonical), stored_msg_bytes(no_zone, "no control lines\r"),
                               stored_msg_bytes(no_zone, "\x01INTL odd  spacing\r\x01" "FLAGS XMA DIR\rx")};
  JamArea jam = area();
  for (const std::string& bytes : cases) {
    const AddResult added = jam.add(bytes);
    ASSERT_EQ(added.outcome, AddOutcome::added);
  }
  EXPECT_TRUE(platform::file_info(base() + ".jlr").exists);
  EXPECT_EQ(file(".jlr"), "");
  JamArea reader = area();
  // A name is the area text, '#', and the message number; the first add gets number 1.
  const std::vector<std::string> names = reader.list("");
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0], "JAM:" + base() + "#1");
  for (std::size_t i = 0; i < names.size(); ++i) {
    StoredMessage msg;
    ASSERT_TRUE(reader.open(names[i], msg, false));
    const std::string& expected = cases[i];
    EXPECT_EQ(msg.copy_bytes(), expected) << i;
    EXPECT_EQ(msg.size(), expected.size());
  }
  const std::string jhr = file(".jhr");
  EXPECT_EQ(jhr.substr(0, 4), jam_signature);
  EXPECT_EQ(u16_at(jhr, 12), 3);  // ActiveMsgs
  EXPECT_EQ(file(".jdx").size(), 24u);
}

TEST_F(JamAreaTest, DeleteAndHeaderChangesKeepTheOtherBits) {
  JamArea jam = area();
  ASSERT_EQ(jam.add(stored_msg_bytes(sample_header(), sample_text)).outcome, AddOutcome::added);
  ASSERT_EQ(jam.add(stored_msg_bytes(sample_header(), "second\r")).outcome, AddOutcome::added);
  // ModCounter sits at offset 8 of .jhr, and each change below is checked to raise it by one.
  const std::uint32_t mod_before = platform::get_u32(byte_view(file(".jhr")), 8);

  JamArea scan = area();
  std::vector<std::string> names = scan.list("");
  StoredMessage msg;
  ASSERT_TRUE(scan.open(names[0], msg, true));
  msg.header.attribute = static_cast<std::uint16_t>(msg.header.attribute | attr_snt);
  ASSERT_TRUE(msg.rewrite_header());
  std::string jhr = file(".jhr");
  JamMsgHeader first;
  ASSERT_TRUE(decode_jam_msg_header(byte_view(jhr).subspan(1024), first));
  EXPECT_EQ(first.attribute, 0x02000435u);  // SENT added, DIRECT kept
  EXPECT_EQ(first.attribute2, 0x4000u);
  EXPECT_EQ(platform::get_u32(byte_view(jhr), 8), mod_before + 1);

  // A longer subject: a new header at the end, the index points at it, the
  // old one is marked deleted.
  const std::size_t old_size = jhr.size();
  msg.header.subject = "A much longer subject than before";
  ASSERT_TRUE(msg.rewrite_header());
  jhr = file(".jhr");
  ASSERT_TRUE(decode_jam_msg_header(byte_view(jhr).subspan(1024), first));
  EXPECT_NE(first.attribute & jam_attr_deleted, 0u);
  // Bytes 4 to 7 of the first index record now point at the old end of .jhr, where the new header
  // went.
  EXPECT_EQ(platform::get_u32(byte_view(file(".jdx")), 4), old_size);
  msg.close();
  JamArea again = area();
  ASSERT_TRUE(again.open(names[0], msg, true));
  EXPECT_EQ(msg.header.subject, "A much longer subject than before");
  EXPECT_NE(msg.text().find("\rHi Bob\r\x01Via"), std::string_view::npos);

  ASSERT_EQ(msg.remove(), 0);
  jhr = file(".jhr");
  EXPECT_EQ(platform::get_u32(byte_view(jhr), 12), 1u);  // ActiveMsgs
  EXPECT_EQ(platform::get_u32(byte_view(jhr), 8), mod_before + 3);
  JamArea after = area();
  names = after.list("");
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0], "JAM:" + base() + "#2");
  EXPECT_FALSE(after.open("JAM:" + base() + "#1", msg, true));
}

// A .jhr without the signature makes add fail without writing to it, and list on the same area
// gives nothing.
TEST_F(JamAreaTest, ForeignHeaderFileIsNotWrittenTo) {
  write_bytes(base() + ".jhr", "not a base");
  JamArea jam = area();
  EXPECT_EQ(jam.add(stored_msg_bytes(sample_header(), "x")).outcome, AddOutcome::create_failed);
  EXPECT_EQ(file(".jhr"), "not a base");
  EXPECT_TRUE(jam.list("").empty());
}

TEST_F(JamAreaTest, DamagedLengthsAreNotRead) {
  ASSERT_EQ(area().add(stored_msg_bytes(sample_header(), "text\r")).outcome, AddOutcome::added);
  std::string jhr = file(".jhr");
  // Each pass writes one huge length into the first message header of a fresh good copy, and open
  // must refuse the message rather than read by that length.
  for (std::size_t field : {8u, 64u}) {  // SubfieldLen, TxtLen
    std::string damaged = jhr;
    damaged.replace(1024 + field, 4, le32(0xFFFFFFF0));
    write_bytes(base() + ".jhr", damaged);
    JamArea jam = area();
    StoredMessage msg;
    EXPECT_FALSE(jam.open("JAM:" + base() + "#1", msg, false)) << field;
  }
}

// The JAM or Squish prefix matches in any case and is cut from the path, and text without a prefix
// is a `*.msg` directory. A message name needs the prefix and a '#' number that fits in 32 bits.
TEST(AreaText, PrefixInAnyCaseAndMessageNames) {
  EXPECT_EQ(parse_area_text("jam:/x/net").kind, AreaKind::jam_base);
  EXPECT_EQ(parse_area_text("Squish:/x/net").kind, AreaKind::squish_base);
  EXPECT_EQ(parse_area_text("Jam:/x/net").path, "/x/net");
  EXPECT_EQ(parse_area_text("/x/netmail").kind, AreaKind::msg_directory);
  AreaText area;
  std::uint32_t number = 0;
  ASSERT_TRUE(parse_base_message_name("JAM:/x/net#4294967295", area, number));
  EXPECT_EQ(number, 4294967295u);
  EXPECT_EQ(area.text, "JAM:/x/net");
  EXPECT_FALSE(parse_base_message_name("JAM:/x/net#4294967296", area, number));
  EXPECT_FALSE(parse_base_message_name("/x/net#12", area, number));
  EXPECT_FALSE(parse_base_message_name("JAM:/x/net#", area, number));
}

}  // namespace
}  // namespace netmail
