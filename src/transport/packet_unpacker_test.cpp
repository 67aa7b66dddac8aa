/*
 * Runs unpack_packets over packets built in a temporary directory, then checks what it leaves
 * behind: the messages in "net", the packets deleted, kept or renamed .bad, and the log text.
 * packet_header and packed build input from the layout tables, with the attribute and date passed
 * raw so that masking and date padding can be checked. The fixture creates "in" and "net" under a
 * fresh directory and reads stored messages back through decode_msg_header. Message numbers keep
 * counting within one test, so a later run in the same test writes the next number.
 */
#include "transport/packet_unpacker.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "netmail/msg_header.h"
#include "platform/file.h"
#include "support/node_fixture.h"
#include "support/unit_support.h"
#include "platform/test_hooks.h"

namespace transport {
namespace {

namespace fs = std::filesystem;

using namespace testing_support;

// A packet header as the layout table has it, type 2 unless told otherwise.
std::string packet_header(int type = 2) {
  std::string h;
  // These ten words, origin node up to the packet type, are 20 bytes. The next lines add 14, 20
  // and 4, for 58 in all, and `type` lands at offset 18.
  h += le16(12) + le16(1) + le16(2026) + le16(11) + le16(16) + le16(6) + le16(0) + le16(0) + le16(0) + le16(type);
  h += le16(450) + le16(5020) + std::string(2, '\0') + std::string(8, '\0');
  h += le16(2) + le16(2) + le16(0) + le16(0x0100) + std::string(2, '\0') + le16(1) + le16(2) + le16(2) + le16(0) +
       le16(0);
  h += std::string(4, '\0');
  return h;
}

// A packed message with a full 20-byte date field.
std::string packed(int attribute, const std::string& to, const std::string& from, const std::string& subject,
                   const std::string& text, std::string date = "16 Dec 26  06:00:00") {
  // A cost of 7 makes the cost field visible in the stored header.
  std::string m = le16(2) + le16(12) + le16(1) + le16(450) + le16(5020) + le16(attribute) + le16(7);
  // The date is cut or NUL-padded to exactly 20 bytes. "short" becomes 5 characters and 15 zeros.
  date.resize(20, '\0');
  return m + date + to + '\0' + from + '\0' + subject + '\0' + text + '\0';
}

const std::string end_of_packet(2, '\0');

class Unpacker : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = temp.str();
    in = dir + "/in";
    out = dir + "/net";
    fs::create_directories(in);
    fs::create_directories(out);
    log_to_test_file(log, dir, 0xFFFF);
  }
  netmail::MsgHeader header_of(const std::string& name) {
    std::string bytes = read_bytes(out + "/" + name);
    netmail::MsgHeader h;
    EXPECT_TRUE(netmail::decode_msg_header(
        platform::Bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), h));
    return h;
  }
  // Skips the stored header. The text keeps its closing NUL.
  std::string text_of(const std::string& name) { return read_bytes(out + "/" + name).substr(netmail::msg_header_size); }
  std::string log_text() { return read_bytes(dir + "/test.log"); }

  TempDir temp{"veskaro-unpack-"};
  std::string dir, in, out;
  core::EventLog log;
  core::Config config;
  core::RunCounters counters;
};

TEST_F(Unpacker, TwoNetmailsBecomeMessagesAndThePacketGoes) {
  write_bytes(in + "/a.pkt", packet_header() + packed(0xFFFF, "Joe", "Ann", "Hi", "Line\r") +
                           packed(0x0101, "Bob", "Cy", "Re: Hi", "") + end_of_packet);
  unpack_packets(log, config, counters, in, out);
  EXPECT_FALSE(fs::exists(in + "/a.pkt"));
  // Written by hand from the stored header layout.
  std::string expected(190, '\0');
  // Stored header layout: from name at 0, to name at 36, subject at 72, date at 144. From 166 come
  // destination node, origin node, cost, origin net and destination net, with the attribute at
  // 186, for 190 bytes.
  expected.replace(0, 3, "Ann");
  expected.replace(36, 3, "Joe");
  // With ATT set, the subject is rewritten to point into the inbound directory.
  std::string attach = in + "/Hi";  // 0xFFFF holds ATT
  expected.replace(72, attach.size(), attach);
  expected.replace(144, 19, "16 Dec 26  06:00:00");
  expected.replace(166, 10, le16(1) + le16(12) + le16(7) + le16(450) + le16(5020));
  // 0xFFFF masked down to the kept attribute bits.
  expected.replace(186, 2, le16(0x7413));
  EXPECT_EQ(read_bytes(out + "/1.msg"), expected + "Line\r" + '\0');
  // 0x0101 & 0x7413 = 0x0001, so bit 8 is dropped and PVT is kept.
  EXPECT_EQ(header_of("2.msg").attribute, 0x0001);
  // An empty text is stored as a lone NUL.
  EXPECT_EQ(text_of("2.msg"), std::string(1, '\0'));
  EXPECT_NE(log_text().find("Unpacking " + in + "/a.pkt"), std::string::npos);
}

TEST_F(Unpacker, EchomailAndForeignPacketsStayWithTheirWarnings) {
  // The second message starts with AREA, so the first is written and the packet stays.
  write_bytes(in + "/1.pkt", packet_header() + packed(0, "A", "B", "S", "first") +
                           packed(0, "A", "B", "S", "AREA:TEST\rx") + end_of_packet);
  // "areafix" matches AREA ignoring case, so this packet is treated as echomail and writes
  // nothing.
  write_bytes(in + "/2.pkt", packet_header() + packed(0, "A", "B", "S", "areafix help") + end_of_packet);
  write_bytes(in + "/3.pkt", packet_header(3) + end_of_packet);
  // Both the type-3 packet and the 57-byte one log "Not a Type-2 packet", which is why two
  // occurrences are expected below.
  write_bytes(in + "/4.pkt", packet_header().substr(0, 57));
  write_bytes(in + "/5.pkt", packet_header() + end_of_packet);  // header only: nothing to write, deleted
  unpack_packets(log, config, counters, in, out);
  EXPECT_EQ(text_of("1.msg"), std::string("first") + '\0');
  EXPECT_FALSE(fs::exists(out + "/2.msg"));
  for (const char* kept : {"1.pkt", "2.pkt", "3.pkt", "4.pkt"}) EXPECT_TRUE(fs::exists(in + "/" + kept)) << kept;
  EXPECT_FALSE(fs::exists(in + "/5.pkt"));
  std::string l = log_text();
  EXPECT_NE(l.find("PKT contains echomail"), std::string::npos);
  std::size_t first = l.find("Not a Type-2 packet");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(l.find("Not a Type-2 packet", first + 1), std::string::npos);
}

TEST_F(Unpacker, AttachSubjectsPointIntoTheInbound) {
  // Backslashes become '/', and a trailing separator on the directory is not doubled.
  EXPECT_EQ(attach_subject("D:\\IN", "C:\\OUT\\a.zip b.arc"), "D:/IN/a.zip D:/IN/b.arc");
  EXPECT_EQ(attach_subject("D:\\IN\\", "C:\\OUT\\a.zip b.arc"), "D:/IN/a.zip D:/IN/b.arc");
  // An empty directory leaves the bare name, with its path dropped.
  EXPECT_EQ(attach_subject("", "x/a.zip"), "a.zip");
  // Whole words only within the 71 characters of the field.
  std::string dir40(40, 'd');
  // The second word would take the text past 71 characters, so it is left out whole rather than
  // cut.
  EXPECT_EQ(attach_subject(dir40, "aaaaaaaaaaaaaaaaaaaaaaaa.zip b.zip"), dir40 + "/aaaaaaaaaaaaaaaaaaaaaaaa.zip");
  // A single word longer than the field gives an empty subject.
  EXPECT_EQ(attach_subject(dir40, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.zip"), "");

  // 0x0010 is the ATT bit, so both words are rewritten into "in".
  write_bytes(in + "/a.pkt", packet_header() + packed(0x0010, "A", "B", "C:\\OUT\\a.zip b.arc", "") + end_of_packet);
  unpack_packets(log, config, counters, in, out);
  EXPECT_EQ(header_of("1.msg").subject, in + "/a.zip " + in + "/b.arc");
}

TEST_F(Unpacker, ShortDateZeroPaddingAndCutPackets) {
  // A stored date of 5 characters in its fixed field does not shift the names.
  write_bytes(in + "/1.pkt", packet_header() + packed(0, "To", "From", "Subj", "t1", "short") + end_of_packet +
                           std::string(40, '\0'));
  unpack_packets(log, config, counters, in, out);
  netmail::MsgHeader h = header_of("1.msg");
  EXPECT_EQ(h.date_time, "short");
  EXPECT_EQ(h.to_name, "To");
  EXPECT_EQ(h.from_name, "From");
  EXPECT_EQ(h.subject, "Subj");
  EXPECT_FALSE(fs::exists(out + "/2.msg"));  // the padding made no empty messages
  EXPECT_FALSE(fs::exists(in + "/1.pkt"));

  // A packet cut inside a message: the cut message is not written, and the
  // packet is kept as .bad, neither lost nor unpacked again.
  std::string cut = packed(0, "To", "From", "Subj", "partial text");
  // Cutting six bytes removes " text" and its NUL, so the text has no terminator and the packet
  // ends inside a message.
  write_bytes(in + "/2.pkt", packet_header() + cut.substr(0, cut.size() - 6));
  unpack_packets(log, config, counters, in, out);
  EXPECT_FALSE(fs::exists(out + "/2.msg"));
  EXPECT_FALSE(fs::exists(in + "/2.pkt"));
  EXPECT_EQ(read_bytes(in + "/2.pkt.bad"), packet_header() + cut.substr(0, cut.size() - 6));

  // Strings longer than the limit are kept to 254 characters and the reader
  // stays in step.
  write_bytes(in + "/3.pkt", packet_header() + packed(0, std::string(400, 'n'), "F", "S", "body") + end_of_packet);
  unpack_packets(log, config, counters, in, out);
  EXPECT_EQ(header_of("2.msg").to_name, std::string(35, 'n'));
  EXPECT_EQ(text_of("2.msg"), std::string("body") + '\0');
}

TEST_F(Unpacker, FailedMessageKeepsThePacket) {
  std::string pkt = packet_header() + packed(0, "A", "B", "S", "one") + packed(0, "A", "B", "S", "two") + end_of_packet;
  write_bytes(in + "/a.pkt", pkt);
  // The target directory does not exist, so no message can be created and the packet stays.
  unpack_packets(log, config, counters, in, dir + "/missing");
  EXPECT_TRUE(fs::exists(in + "/a.pkt"));
  EXPECT_NE(log_text().find("Can't Create New Message"), std::string::npos);

  // A write that fails halfway through the second message.
  {
    // The budget allows the first message, 190 header bytes plus "one" and its NUL, then fails 100
    // bytes into the second. Its partial file is removed and the packet stays byte for byte.
    platform::test_hooks::WriteBudget full_disk(190 + 4 + 100);
    unpack_packets(log, config, counters, in, out);
  }
  EXPECT_EQ(text_of("1.msg"), std::string("one") + '\0');
  EXPECT_FALSE(fs::exists(out + "/2.msg"));
  EXPECT_EQ(read_bytes(in + "/a.pkt"), pkt);  // (the budget also ends the log, so its Error is not seen)
}

TEST_F(Unpacker, NothingToUnpack) {
  // A directory matching *.pkt is filtered out, so no packet is found.
  fs::create_directory(in + "/dir.pkt");
  unpack_packets(log, config, counters, in, out);
  EXPECT_NE(log_text().find("No PKT files found"), std::string::npos);
}

}  // namespace
}  // namespace transport
