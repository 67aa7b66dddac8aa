/*
 * Tests for the Squish area, checked against the byte layout that squish_area.h gives. The codec
 * test encodes headers by hand and compares them with le16/le32 strings. The area tests add
 * messages through SquishArea and then check two things: the exact bytes of the .sqd, .sqi and
 * .sql files (also through read_squish_base), and that reading a message back with list and open
 * gives the bytes that were sent. The last tests damage a base on purpose or hand the area a file
 * that is not a base.
 */
#include "netmail/squish_area.h"

#include <gtest/gtest.h>

#include "netmail/msg_directory.h"
#include "support/node_fixture.h"
#include "support/squish_reader.h"
#include "support/unit_support.h"

namespace netmail {
namespace {

using namespace testing_support;

// reply_to 4 and next_reply 6 are expected back as the XMSG's replyto and replies[0].
MsgHeader header_for(const std::string& subject, std::uint16_t attribute) {
  MsgHeader h;
  h.from_name = "Ann Writer";
  h.to_name = "Bob Reader";
  h.subject = subject;
  h.date_time = "16 Dec 26  10:00:00";
  h.orig_net = 5020;
  h.orig_node = 1;
  h.dest_net = 5030;
  h.dest_node = 7;
  h.attribute = attribute;
  h.reply_to = 4;
  h.next_reply = 6;
  return h;
}

// Pads with NULs to a fixed field width; `width` must be at least the text's size.
std::string padded(const std::string& text, std::size_t width) { return text + std::string(width - text.size(), '\0'); }

class SquishAreaTest : public ::testing::Test {
 protected:
  std::string base() const { return temp.str() + "/netmail"; }
  SquishArea area() const { return SquishArea(parse_area_text("Squish:" + base())); }
  // Reads each listed message with a fresh area and exports it as `*.msg` bytes, so tests can
  // compare it whole with what was added.
  std::vector<std::string> messages() {
    SquishArea a = area();
    std::vector<std::string> out;
    for (const std::string& name : a.list("")) {
      StoredMessage msg;
      EXPECT_TRUE(a.open(name, msg, false)) << name;
      out.push_back(msg.copy_bytes());
    }
    return out;
  }
  TempDir temp{"veskaro_squish_"};
};

// The two hash values are fixed results of squish_hash and are checked as they stand.
TEST(SquishCodecs, HashAndHeadersByTheLayout) {
  EXPECT_EQ(squish_hash("Bob Reader"), 0x478fffc2u);
  EXPECT_EQ(squish_hash("JOE"), 0x7155u);
  SquishBaseHeader h;
  h.num_msg = 2;
  h.high_msg = 2;
  h.uid = 3;
  h.base_name = "netmail";
  h.begin_frame = 256;
  h.last_frame = 600;
  h.end_frame = 900;
  const std::string bytes = encode_squish_base_header(h);
  EXPECT_EQ(bytes, le16(256) + le16(0) + le32(2) + le32(2) + le32(0) + le32(0) + le32(3) + padded("netmail", 80) +
                       le32(256) + le32(600) + le32(0) + le32(0) + le32(900) + le32(0) + le16(0) + le16(28) +
                       std::string(124, '\0'));
  SquishBaseHeader back;
  ASSERT_TRUE(decode_squish_base_header(byte_view(bytes), back));
  EXPECT_EQ(encode_squish_base_header(back), bytes);
  // One byte short of 256 must fail to decode.
  EXPECT_FALSE(decode_squish_base_header(byte_view(bytes.substr(0, 255)), back));
  SquishFrameHeader f;
  f.next_frame = 1;
  f.prev_frame = 2;
  f.frame_length = 3;
  f.msg_length = 3;
  f.clen = 1;
  EXPECT_EQ(encode_squish_frame_header(f), le32(0xAFAE4453) + le32(1) + le32(2) + le32(3) + le32(3) + le32(1) +
                                               le16(0) + le16(0));
  // Twenty-eight zero bytes fail because the frame id is wrong.
  EXPECT_FALSE(decode_squish_frame_header(byte_view(std::string(28, '\0')), f));
}

TEST_F(SquishAreaTest, NewBaseBytesByTheLayout) {
  // The leading ^A lines become the control information; the Via line comes after the text, so it
  // stays in the text.
  const std::string text = "\x01INTL 2:5030/7 2:5020/1\r\x01" "FMPT 2\rHello\r\x01Via 2:5020/1 x\r";
  SquishArea a = area();
  const AddResult added = a.add(stored_msg_bytes(header_for("Hi", 0x0181), text));
  ASSERT_EQ(added.outcome, AddOutcome::added);
  EXPECT_EQ(added.path, "Squish:" + base() + "#1");
  EXPECT_EQ(read_bytes(base() + ".sql"), "");
  // The control lines are stored without their CRs, joined together and ended by a single NUL.
  const std::string control = std::string("\x01INTL 2:5030/7 2:5020/1\x01" "FMPT 2") + '\0';
  const std::string body = "Hello\r\x01Via 2:5020/1 x\r";
  const std::string sqd = read_bytes(base() + ".sqd");
  ASSERT_GT(sqd.size(), 256u + 28 + 238);
  // The attribute 0x0181 is stored with the UID bit added, as 0x00020181. The zones come from INTL
  // (2 and 2), and the origin point 2 comes from FMPT. replies[1..8] are 32 zero bytes, and umsgid
  // is 1. The date written is the DOS date and time derived from the header's date text.
  const std::string xmsg = le32(0x00020181) + padded("Ann Writer", 36) + padded("Bob Reader", 36) + padded("Hi", 72) +
                           le16(2) + le16(5020) + le16(1) + le16(2) + le16(2) + le16(5030) + le16(7) + le16(0) +
                           le16(0x5d90) + le16(0x5000) + sqd.substr(256 + 28 + 168, 4) /* arrived: now */ + le16(0) +
                           le32(4) + le32(6) + std::string(32, '\0') + le32(1) + padded("16 Dec 26  10:00:00", 20);
  const std::uint32_t length = static_cast<std::uint32_t>(xmsg.size() + control.size() + body.size());
  SquishBaseHeader h;
  h.num_msg = h.high_msg = 1;
  h.uid = 2;
  h.base_name = "netmail";
  h.begin_frame = h.last_frame = 256;
  // With a single message, next_frame and prev_frame are both 0, and frame_length equals
  // msg_length.
  h.end_frame = 256 + 28 + length;
  EXPECT_EQ(sqd, encode_squish_base_header(h) + le32(0xAFAE4453) + le32(0) + le32(0) + le32(length) + le32(length) +
                     le32(static_cast<std::uint32_t>(control.size())) + le32(0) + xmsg + control + body);
  // The index entry is the frame offset 256, then umsgid 1, then the receiver hash of "Bob
  // Reader".
  EXPECT_EQ(read_bytes(base() + ".sqi"), le32(256) + le32(1) + le32(0x478fffc2));
}

TEST_F(SquishAreaTest, RoundTripDeleteAndHeaderChangesKeepTheChainWhole) {
  // Three cases: attribute 0xFFFF checks that all 16 low bits survive, the second text has no
  // control lines and no final CR, and the third has a control line followed by a trailing Via.
  const std::vector<std::string> sent = {
      stored_msg_bytes(header_for("One", 0x0181), "\x01INTL 2:5030/7 2:5020/1\r\x01MSGID: 2:5020/1 1\rFirst\r"),
      stored_msg_bytes(header_for("Two", 0xFFFF), "no control lines, a last line without CR"),
      stored_msg_bytes(header_for("Three", 0x0001), "\x01" "FLAGS DIR\rThird\r\x01Via 2:5020/1 x\r"),
  };
  SquishArea writer = area();
  for (const std::string& m : sent) ASSERT_EQ(writer.add(m).outcome, AddOutcome::added);
  EXPECT_EQ(messages(), sent);
  SquishRead read = read_squish_base(base());
  ASSERT_TRUE(read.ok) << read.problem;
  EXPECT_EQ(read.messages[2].control, std::string("\x01" "FLAGS DIR"));
  EXPECT_EQ(read.messages[2].text, "Third\r\x01Via 2:5020/1 x\r");

  SquishArea scan = area();
  const std::vector<std::string> names = scan.list("");
  StoredMessage msg;
  ASSERT_TRUE(scan.open(names[1], msg, true));
  ASSERT_EQ(msg.remove(), 0);
  ASSERT_TRUE(scan.open(names[2], msg, true));
  // Only the low 16 bits are replaced. The old 0x0001 gives way to the new flags, and bit
  // 0x00020000 stays set.
  msg.header.attribute = attr_snt;
  msg.header.subject = "Changed";
  ASSERT_TRUE(msg.rewrite_header());
  msg.close();
  read = read_squish_base(base());
  ASSERT_TRUE(read.ok) << read.problem;
  ASSERT_EQ(read.messages.size(), 2u);
  EXPECT_EQ(read.messages[1].subject, "Changed");
  EXPECT_EQ(read.messages[1].attr, 0x00020008u);  // the UID bit kept
  // Three adds used ids 1 to 3, so the next uid is 4 even after the delete.
  EXPECT_EQ(read.uid, 4u);

  // A message added after the delete goes at the end with the next id.
  ASSERT_EQ(area().add(sent[1]).outcome, AddOutcome::added);
  read = read_squish_base(base());
  ASSERT_TRUE(read.ok) << read.problem;
  ASSERT_EQ(read.messages.size(), 3u);
  // The freed id 2 is not reused.
  EXPECT_EQ(read.messages[2].umsgid, 4u);
  EXPECT_EQ(area().list("").back(), "Squish:" + base() + "#4");
  EXPECT_EQ(messages()[2], sent[1]);
}

// The scan keeps the index between its changes; another writer's change in
// between (here one message out and one in, so the index keeps its size) is
// read before the next change, whatever order the scan deletes in.
TEST_F(SquishAreaTest, KeptIndexIsReadAgainAfterAnotherWritersChange) {
  // Messages 1 to 6 get umsgids 1 to 6.
  for (int k = 1; k <= 6; ++k)
    ASSERT_EQ(area().add(stored_msg_bytes(header_for("M" + std::to_string(k), 0x0001), "Text\r")).outcome, AddOutcome::added);
  SquishArea scan = area();
  const std::vector<std::string> names = scan.list("");
  ASSERT_EQ(names.size(), 6u);
  auto remove = [&](SquishArea& a, const std::string& name) {
    StoredMessage msg;
    ASSERT_TRUE(a.open(name, msg, true)) << name;
    ASSERT_TRUE(msg.still_as_read()) << name;
    ASSERT_EQ(msg.remove(), 0) << name;
  };
  // The scan deletes ids 1 and 2, which leaves four index entries.
  remove(scan, names[0]);
  remove(scan, names[1]);
  const std::string index_before = read_bytes(base() + ".sqi");

  SquishArea other = area();
  (void)other.list("");
  // The other writer deletes id 5 and adds id 7. The index still has four entries, so its size
  // alone cannot show the scan that it changed.
  remove(other, names[4]);
  ASSERT_EQ(other.add(stored_msg_bytes(header_for("M7", 0x0001), "Text\r")).outcome, AddOutcome::added);
  ASSERT_EQ(read_bytes(base() + ".sqi").size(), index_before.size());

  StoredMessage gone;
  ASSERT_TRUE(scan.open(names[3], gone, true));
  ASSERT_TRUE(gone.still_as_read());
  gone.close();
  // The message with id 5 has gone, and the scan sees this only if it read the index again.
  EXPECT_FALSE(scan.open(names[4], gone, true));
  remove(scan, names[3]);
  remove(scan, names[2]);
  const SquishRead read = read_squish_base(base());
  ASSERT_TRUE(read.ok) << read.problem;
  std::vector<std::uint32_t> ids;
  for (const auto& m : read.messages) ids.push_back(m.umsgid);
  // After the scan deletes ids 4 and 3, only 6 and the other writer's 7 are left.
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{6, 7}));
}

TEST_F(SquishAreaTest, IndexAheadOfTheHeaderIsSetRightByTheNextAdd) {
  const std::string one = stored_msg_bytes(header_for("One", 0x0001), "First\r");
  ASSERT_EQ(area().add(one).outcome, AddOutcome::added);
  const std::string header_after_one = read_bytes(base() + ".sqd").substr(0, 256);
  ASSERT_EQ(area().add(one).outcome, AddOutcome::added);
  // A writer killed after the index entry and before the base header.
  std::string sqd = read_bytes(base() + ".sqd");
  // Putting back the header from after the first add leaves the header counting one message while
  // the index and frames hold two.
  sqd.replace(0, 256, header_after_one);
  write_bytes(base() + ".sqd", sqd);
  EXPECT_FALSE(read_squish_base(base()).ok);
  ASSERT_EQ(area().add(one).outcome, AddOutcome::added);
  const SquishRead read = read_squish_base(base());
  ASSERT_TRUE(read.ok) << read.problem;
  ASSERT_EQ(read.messages.size(), 3u);
  // The add first sets the base right from the index, so the new message gets id 3 rather than a
  // second id 2.
  EXPECT_EQ(read.messages[2].umsgid, 3u);
}

TEST_F(SquishAreaTest, ForeignDataFileIsNotWrittenTo) {
  write_bytes(base() + ".sqd", "not a base");
  // A data file without a valid base header is reported as create_failed; the file is left byte
  // for byte as it was, and nothing is listed.
  EXPECT_EQ(area().add(stored_msg_bytes(header_for("x", 0), "x")).outcome, AddOutcome::create_failed);
  EXPECT_EQ(read_bytes(base() + ".sqd"), "not a base");
  EXPECT_TRUE(area().list("").empty());
}

}  // namespace
}  // namespace netmail
