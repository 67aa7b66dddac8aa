// The analysis of real message files by the real binary: the derived
// addresses and their warnings, duplicates within one run and not across
// runs, loops, FLAGS words, and damaged or hostile files, seen through the
// event log that a rule script writes.
#include <random>

#include "support/node_fixture.h"

namespace {

using testing_support::make_message;
using testing_support::NodeFixture;
using testing_support::read_bytes;
using testing_support::write_bytes;

class Analysis : public NodeFixture {
 protected:
  void SetUp() override {
    NodeFixture::SetUp();
    config.log_mask = 0x0007;  // Error, Warning, User
    nodes = {{2, 450, 12, 0}, {2, 460, 5, 0}};
  }

  // Writes the script, the configuration and the messages (named 1.msg,
  // 2.msg, ...), runs the binary and returns the log with the times masked.
  std::string scan(const std::string& script, const std::vector<std::string>& messages) {
    write_bytes(path("rules.scr"), script);
    scripts = {"rules.scr"};
    return scan_messages(messages);
  }

  static std::string msg(const std::string& text, std::uint16_t orig_net = 450, std::uint16_t orig_node = 12,
                         std::uint16_t dest_net = 460, std::uint16_t dest_node = 5) {
    return make_message("Alice", "Bob", "Hi", orig_net, orig_node, dest_net, dest_node, 0, text);
  }
};

TEST_F(Analysis, OriginAndDestinationWithTheirWarnings) {
  std::string log = scan("OUTLOG ~O -> ~D (~3F -> ~3T)\n",
                         {
                             msg("\x01INTL 2:460/5 2:450/12\r\x01" "FMPT 3\r\x01MSGID: 2:450/12.3 1\rText\r"),
                             msg("Text without control lines\r"),
                             msg("\x01MSGID: 2:450/12 2\r\x01TOPT 9\r", 450, 12, 460, 5),
                             msg("\x01INTL 3:33/3 2:450/12\r\x01MSGID: 2:450/12 3\r"),
                         });
  EXPECT_EQ(log,
            "- TIME VESK netmail/1.msg 2:450/12.3 -> 2:460/5 (2:450/12 -> 2:460/5)\n"
            "^ TIME VESK netmail/2.msg No MSGID Kludge\n"
            "^ TIME VESK netmail/2.msg Unlisted From Address\n"
            "^ TIME VESK netmail/2.msg No INTL Kludge\n"
            "^ TIME VESK netmail/2.msg Unlisted To Address\n"
            "- TIME VESK netmail/2.msg 0:450/12 -> 0:460/5 (0:450/12 -> 0:460/5)\n"
            "^ TIME VESK netmail/3.msg No INTL Kludge\n"
            "- TIME VESK netmail/3.msg 2:450/12 -> 2:460/5.9 (2:450/12 -> 2:460/5)\n"
            "^ TIME VESK netmail/4.msg Unlisted To Address\n"
            "- TIME VESK netmail/4.msg 2:450/12 -> 3:33/3 (2:450/12 -> 3:33/3)\n");
}

TEST_F(Analysis, DuplicatesWithinOneRunOnly) {
  const std::string script = "DUPE\nOUTLOG dupe ~S\n";
  auto with_id = [](const std::string& subject, const std::string& id) {
    return make_message("A", "B", subject, 450, 12, 460, 5, 0,
                        "\x01INTL 2:460/5 2:450/12\r\x01MSGID: " + id + "\rtext\r");
  };
  const std::vector<std::string> area = {
      with_id("first", "2:450/12 0000abcd"),
      with_id("same line", "2:450/12 0000abcd"),
      with_id("other case", "2:450/12 0000ABCD"),
      with_id("third copy", "2:450/12 0000abcd"),
  };
  const std::string expected = "- TIME VESK netmail/2.msg dupe same line\n"
                               "- TIME VESK netmail/4.msg dupe third copy\n";
  EXPECT_EQ(scan(script, area), expected);
  // The next run starts with an empty duplicate set.
  EXPECT_EQ(scan(script, area), expected);
}

TEST_F(Analysis, LoopsFlagsAndEmptyMessages) {
  config.main_address = "2:450/12@fidonet";
  config.allowed_flags = "NPD,RRQ";
  akas = {{"2", "5020", "2:5020/999"}};
  const std::string kludges = "\x01INTL 2:460/5 2:450/12\r\x01MSGID: 2:450/12 1\r";
  std::string log = scan(
      "NOBREAK\nLOOP\nJNE a\nOUTLOG loop\n:a\nVIA\nJNE b\nOUTLOG via\n:b\nEMPTY\nJNE c\nOUTLOG empty\n:c\n"
      "DIR\n&IMM\nJNE d\nOUTLOG dir+imm\n:d\nANYLOOP\nJNE e\nOUTLOG anyloop\n:e\n",
      {
          msg(kludges + "\x01Via 2:450/12 @20261216.060000.UTC+01 Veskaro 3.08/Win32\r"),
          msg(kludges + "\x01Via 2:450/12 @20261216.060000.UTC binkd/1.1a\rHello\r"),
          msg(kludges + "\x01Via 2:5020/999@fidonet @20261216.060000.UTC Veskaro 3.08/Win32\r"),
          msg(kludges + "\x01" "FLAGS DIR NPD IMM npd\rText\r"),
          msg(kludges + "\x01Via 2:460/1 @20261216.060000.UTC binkd/1.1a\rHi\r"),
      });
  // LOOP holds only for Via lines Veskaro wrote at one of our addresses;
  // ANYLOOP for one of our addresses in a Via line of any program.
  EXPECT_EQ(log,
            "- TIME VESK netmail/1.msg loop\n"
            "- TIME VESK netmail/1.msg via\n"
            "- TIME VESK netmail/1.msg empty\n"
            "- TIME VESK netmail/1.msg anyloop\n"
            "- TIME VESK netmail/2.msg via\n"
            "- TIME VESK netmail/2.msg anyloop\n"
            "- TIME VESK netmail/3.msg loop\n"
            "- TIME VESK netmail/3.msg via\n"
            "- TIME VESK netmail/3.msg empty\n"
            "- TIME VESK netmail/3.msg anyloop\n"
            "^ TIME VESK netmail/4.msg Unknown flag npd\n"
            "- TIME VESK netmail/4.msg dir+imm\n"
            "- TIME VESK netmail/5.msg via\n");
}

TEST_F(Analysis, HostileFilesRunToTheirOutcome) {
  std::mt19937 random(7);
  std::string noise(20000, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  std::string uu_line = "M" + std::string(60, 'A');
  const std::vector<std::string> area = {
      noise,                                                      // 1: random bytes
      msg("").substr(0, 100),                                     // 2: shorter than its header
      msg(std::string(10 * 1024 * 1024, 'M')),                    // 3: 10 MB without a CR
      msg("\x01INTL 2:460/5 2:450/12\r\x01MSGID: 2:450/12 1\r" + uu_line + "\r" + uu_line + "\r" + uu_line),
      "",                                                         // 5: no bytes at all
  };
  std::vector<std::string> before = area;
  std::string log = scan("UUE\nOUTLOG uue ~S\n", area);
  // Message 3 counts 2560 cut lines; message 4 has no NUL.
  EXPECT_NE(log.find("netmail/3.msg uue Hi\n"), std::string::npos) << log;
  EXPECT_NE(log.find("netmail/4.msg uue Hi\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("netmail/2.msg uue"), std::string::npos) << log;
  // Files shorter than a header are no messages: no script runs on them.
  EXPECT_NE(log.find("^ TIME VESK netmail/2.msg netmail/2.msg is not a message (100 bytes)\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("^ TIME VESK netmail/5.msg netmail/5.msg is not a message (0 bytes)\n"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("netmail/5.msg No MSGID"), std::string::npos) << log;
  for (std::size_t i = 0; i < area.size(); ++i)
    EXPECT_EQ(read_bytes(path("netmail/" + std::to_string(i + 1) + ".msg")), before[i]) << "message " << i + 1;

  // The third UU line of message 4 is never counted: with a limit of 2 it is
  // not taken for UU-encoded text.
  config.uue_line_limit = 2;
  log = scan("UUE\nOUTLOG uue ~S\n", {area[3]});
  EXPECT_EQ(log, "");
}

}  // namespace
