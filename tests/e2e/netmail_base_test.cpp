// Netmail in message bases end to end: the real binary scans a JAM netmail
// base, runs the commands on its messages and moves messages between a base
// and a `*.msg` folder; what the commands leave is read back byte for byte.
#include <filesystem>
#include <string>
#include <vector>

#include "netmail/jam_area.h"
#include "netmail/msg_directory.h"
#include "support/node_fixture.h"
#include "support/squish_reader.h"
#include "support/unit_support.h"

namespace {

namespace fs = std::filesystem;

using testing_support::exists;
using testing_support::make_message;
using testing_support::mask_log_times;
using testing_support::NodeFixture;
using testing_support::read_bytes;
using testing_support::write_bytes;

const std::string base_intl_text =
    "\x01INTL 2:5020/1 2:450/12\r\x01MSGID: 2:450/12 12345678\r\x01PID: test 1\r";

class NetmailBase : public NodeFixture {
 protected:
  void SetUp() override {
    NodeFixture::SetUp();
    config.log_mask = 0x017D;
    scripts = {"rules.txt"};
  }
  // A message from Ann at 2:450/12 to Joe at 2:5020/1, with its closing NUL.
  static std::string message(const std::string& subject, std::uint16_t attribute, const std::string& body) {
    return make_message("Ann", "Joe", subject, 450, 12, 5020, 1, attribute, base_intl_text + body) + std::string(1, '\0');
  }
  netmail::JamArea base(const std::string& name) {
    return netmail::JamArea(netmail::parse_area_text("JAM:" + path(name)), memos);
  }
  void add(const std::string& name, const std::string& bytes) {
    ASSERT_EQ(base(name).add(bytes).outcome, netmail::AddOutcome::added);
  }
  // The messages of a base as `*.msg` bytes, in number order.
  std::vector<std::string> messages(const std::string& name) {
    netmail::JamArea area = base(name);
    std::vector<std::string> out;
    for (const std::string& n : area.list("")) {
      netmail::StoredMessage msg;
      EXPECT_TRUE(area.open(n, msg, false));
      out.push_back(msg.copy_bytes());
    }
    return out;
  }
  std::vector<std::string> outbound_files() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(path("outbound"))) out.push_back(entry.path().string());
    return out;
  }
  netmail::MessageNumberMemos memos;
};

TEST_F(NetmailBase, ScanRunsEveryCommandOnTheMessagesOfAJamBase) {
  const std::string one = message("Move me", 0x0101, "First\r");
  const std::string two = message("Copy me", 0x0001, "Second\r");
  const std::string three = message("Keep me", 0x0100, "Third\r");
  for (const std::string& m : {one, two, three}) add("netmail", m);
  fs::create_directories(path("area"));
  config.scan_mask = "Jam:netmail";
  write_config();
  write_bytes(path("rules.txt"),
              "NOBREAK\nSUBJ Move me\nJE move\nSUBJ Copy me\nJE copy\nSETSNT\nSETSUBJ Kept and longer than before\n"
              "QUIT\n:move\nMOVE area\nQUIT\n:copy\nCOPY JAM:copies\nDELETE\n");
  auto r = run({"/Q"});
  ASSERT_EQ(r.exit_code, 0) << r.console;

  // MOVE to a folder: the *.msg that was put into the base, byte for byte.
  EXPECT_EQ(read_bytes(path("area/1.msg")), one);
  // COPY into a new base, made whole; DELETE marks the source deleted.
  EXPECT_EQ(messages("copies"), std::vector<std::string>{two});
  EXPECT_TRUE(exists(path("copies.jlr")));
  const std::vector<std::string> left = messages("netmail");
  ASSERT_EQ(left.size(), 1u);
  std::string kept = message("Kept and longer than before", 0x0108 | 0x0100, "Third\r");
  EXPECT_EQ(left[0], kept);
  EXPECT_EQ(mask_log_times(log()),
            "# TIME VESK Jam:netmail#1 Moved to area/1.msg\n"
            "# TIME VESK Jam:netmail#2 Copied to JAM:copies#1\n"
            "# TIME VESK Jam:netmail#2 Erased\n"
            "# TIME VESK Jam:netmail#3 Seting SNT Flag\n"
            "# TIME VESK Jam:netmail#3 Seting Subject : Kept and longer than before\n");

  // A second run sees only the message left.
  write_bytes(path("rules.txt"), "OUTLOG seen ~S\n");
  fs::remove(path("veskaro.log"));
  r = run({"/Q"});
  EXPECT_NE(log().find("Jam:netmail#3 seen"), std::string::npos) << log();
  EXPECT_EQ(log().find("netmail#1"), std::string::npos) << log();
}

TEST_F(NetmailBase, MessagesMoveFromFoldersIntoBasesAndBack) {
  fs::create_directories(path("netmail"));
  const std::string one = message("One", 0x0181, "Body one\r");
  const std::string two = message("Two", 0x0001, "Body two\r");
  write_bytes(path("netmail/1.msg"), one);
  write_bytes(path("netmail/2.msg"), two);
  write_config();
  write_bytes(path("rules.txt"), "MOVE JAM:base\n");
  auto r = run({"/Q"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  EXPECT_FALSE(exists(path("netmail/1.msg")));
  EXPECT_EQ(messages("base"), (std::vector<std::string>{one, two}));
  // The messages' control lines went into subfields, not into the text.
  EXPECT_EQ(read_bytes(path("base.jdt")), "Body one\rBody two\r");

  // And back with /F naming the base.
  write_bytes(path("rules.txt"), "MOVE netmail\n");
  r = run({"/Q", "/F", "JAM:base"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  EXPECT_TRUE(messages("base").empty());
  EXPECT_EQ(read_bytes(path("netmail/1.msg")), one);
  EXPECT_EQ(read_bytes(path("netmail/2.msg")), two);
}

TEST_F(NetmailBase, MessagesMoveBetweenSquishAndJam) {
  fs::create_directories(path("netmail"));
  const std::string one = message("One", 0x0181, "Body one\r");
  const std::string two = message("Two", 0x0001, "Body two\r\x01Via 2:450/12 x\r");
  write_bytes(path("netmail/1.msg"), one);
  write_bytes(path("netmail/2.msg"), two);
  write_config();
  write_bytes(path("rules.txt"), "MOVE squish:sq\n");
  auto r = run({"/Q"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  testing_support::SquishRead read = testing_support::read_squish_base(path("sq"));
  ASSERT_TRUE(read.ok) << read.problem;
  ASSERT_EQ(read.messages.size(), 2u);
  EXPECT_EQ(read.messages[1].text, "Body two\r\x01Via 2:450/12 x\r");
  EXPECT_EQ(read.messages[1].orig[0], 2);

  // From the Squish base into a JAM base: the first moved, the second
  // copied and deleted.
  write_bytes(path("rules.txt"), "NOBREAK\nSUBJ One\nJE one\nCOPY JAM:jam\nDELETE\nQUIT\n:one\nMOVE JAM:jam\n");
  fs::remove(path("veskaro.log"));
  r = run({"/Q", "/F", "SQUISH:sq"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  read = testing_support::read_squish_base(path("sq"));
  ASSERT_TRUE(read.ok) << read.problem;
  EXPECT_TRUE(read.messages.empty());
  EXPECT_EQ(messages("jam"), (std::vector<std::string>{one, two}));
  EXPECT_EQ(mask_log_times(log()),
            "# TIME VESK SQUISH:sq#1 Moved to JAM:jam#1\n"
            "# TIME VESK SQUISH:sq#2 Copied to JAM:jam#2\n"
            "# TIME VESK SQUISH:sq#2 Erased\n");
}

TEST_F(NetmailBase, PackFromABaseWritesThePacketThatPackFromAFolderWrites) {
  if (!exists(testing_support::faketime_library)) GTEST_SKIP() << "libfaketime is not installed";
  domains = {core::DomainRecord{"@fidonet", "outbound", 1, 1, 2, "2"}};
  const std::string msg = message("Packed", 0x0181, "Hello\r");
  fs::create_directories(path("netmail"));
  write_bytes(path("netmail/1.msg"), msg);
  add("jnet", msg);
  write_bytes(path("rules.txt"), "PACK c 2:5020/1 2:450/12\n");
  const auto env = testing_support::pinned_clock_env("2026-12-16 10:00:00");
  write_config();
  auto r = testing_support::run_in(dir, VESKARO_BINARY, {"/Q"}, env);
  ASSERT_EQ(r.exit_code, 0) << r.console;
  const std::vector<std::string> packets = outbound_files();
  ASSERT_EQ(packets.size(), 1u);
  const std::string from_folder = read_bytes(packets[0]);
  fs::remove(packets[0]);
  r = testing_support::run_in(dir, VESKARO_BINARY, {"/Q", "/F", "JAM:jnet"}, env);
  ASSERT_EQ(r.exit_code, 0) << r.console;
  ASSERT_EQ(outbound_files(), packets);
  EXPECT_EQ(read_bytes(packets[0]), from_folder);
  // PACK changed the attributes of the base's message as of the stored one.
  EXPECT_EQ(messages("jnet"), std::vector<std::string>{read_bytes(path("netmail/1.msg"))});

  // /U unpacks the packet into a base.
  fs::create_directories(path("in"));
  fs::rename(packets[0], path("in/0000abcd.pkt"));
  write_bytes(path("rules.txt"), "");
  r = testing_support::run_in(dir, VESKARO_BINARY, {"/Q", "/F", "JAM:none", "/U", "in", "JAM:unpacked"}, env);
  ASSERT_EQ(r.exit_code, 0) << r.console;
  EXPECT_FALSE(exists(path("in/0000abcd.pkt")));
  const std::vector<std::string> unpacked = messages("unpacked");
  ASSERT_EQ(unpacked.size(), 1u);
  EXPECT_EQ(unpacked[0].substr(72, 6), std::string("Packed", 6));
  EXPECT_NE(unpacked[0].find("Hello\r\x01Via 2:450/12 @20261216.100000"), std::string::npos);
}

}  // namespace
