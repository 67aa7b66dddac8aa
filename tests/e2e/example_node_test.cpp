// The example node's main job, run exactly as `make example` runs it
// (scripts/run-example into a fresh copy): the configuration and the
// nodelist compile, the inbound packet is unpacked, every message takes its
// way through the rule scripts, and the outbound holds what the scripts put
// there.
#include <filesystem>

#include "support/node_fixture.h"

namespace {

using testing_support::exists;
using testing_support::read_bytes;

class ExampleNode : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "veskaro-example-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    parent = pattern;
    work = parent + "/node";
  }
  void TearDown() override { std::filesystem::remove_all(parent); }

  std::string file(const std::string& name) const { return work + "/" + name; }
  // The text of a header field of a stored message, up to its NUL.
  std::string header_text(const std::string& name, std::size_t offset, std::size_t width) const {
    std::string bytes = read_bytes(file(name)).substr(offset, width);
    return bytes.substr(0, bytes.find('\0'));
  }

  std::string parent;
  std::string work;
};

TEST_F(ExampleNode, MainJobRunsCleanly) {
  std::string build = std::filesystem::path(VESKARO_BINARY).parent_path().string();
  std::string script = std::string(VESKARO_SOURCE_DIR) + "/scripts/run-example";
  auto r = testing_support::run_in(parent, "/bin/sh", {script, build, work}, {}, 120);
  ASSERT_EQ(r.exit_code, 0) << r.console;

  // The tools.
  EXPECT_NE(r.console.find("Wrote veskaro.cfg, veskaro.dmn (2 domains), veskaro.msk (5 scripts), "
                           "veskaro.aka (1 AKAs)\n"),
            std::string::npos)
      << r.console;
  EXPECT_NE(r.console.find("Checked 5 scripts: 0 problems found\n"), std::string::npos) << r.console;
  EXPECT_NE(r.console.find("12 nodes written to veskaro.ndx\n"), std::string::npos) << r.console;
  EXPECT_EQ(read_bytes(file("veskaro.cfg")).size(), 2065u);
  EXPECT_EQ(read_bytes(file("veskaro.ndx")).size(), 12u * 8);
  EXPECT_NE(r.console.find("== veskaro exit code: 0\n"), std::string::npos);

  // The run: the packet unpacked and gone, no Error in the log.
  std::string log = read_bytes(file("veskaro.log"));
  EXPECT_NE(log.find(" VESK  Unpacking inbound/6940e2a0.pkt\n"), std::string::npos) << log;
  EXPECT_FALSE(exists(file("inbound/6940e2a0.pkt")));
  EXPECT_EQ(log.find("\n! "), std::string::npos) << log;
  EXPECT_NE(log.rfind("! ", 0), 0u) << log;
  EXPECT_EQ(log.find("not implemented"), std::string::npos) << log;

  // Each message went its way.
  // Packed crash mail, kept in the JAM netmail base that the example shows.
  EXPECT_NE(r.console.find("JAM:netmail/sent#1: from Example Sysop (2:450/12) to Remote Friend (2:5020/1042), "
                           "subject 'Greetings from net 450'\n"),
            std::string::npos)
      << r.console;
  EXPECT_TRUE(exists(file("netmail/sent.jlr")));
  EXPECT_EQ(header_text("netmail/bad/1.msg", 72, 72), "Are you there?");           // to an unlisted node
  EXPECT_EQ(header_text("netmail/archive/1.msg", 72, 72), "Meeting in March");     // the old address
  EXPECT_EQ(header_text("netmail/bad/2.msg", 72, 72), "Greetings from net 463");   // came back: a loop
  EXPECT_NE(log.find(" VESK netmail/6.msg Netmail from 2:463/68 to 2:5020/1042 has been here before; "
                     "moved to netmail/bad\n"),
            std::string::npos)
      << log;
  for (const char* gone :
       {"netmail/1.msg", "netmail/2.msg", "netmail/3.msg", "netmail/4.msg", "netmail/5.msg", "netmail/6.msg"})
    EXPECT_FALSE(exists(file(gone))) << gone;
  EXPECT_EQ(header_text("netmail/7.msg", 36, 36), "Example Sysop");     // the forwarded copy
  EXPECT_EQ(header_text("netmail/8.msg", 72, 72), "Bounced message");   // the bounce
  EXPECT_FALSE(exists(file("netmail/9.msg")));

  // The outbound of 2:450/20 (hex 01c2 0014) and 2:5020/1042 (139c 0412).
  EXPECT_EQ(read_bytes(file("outbound/01c20014.flo")), work + "/files/readme.txt\n");
  EXPECT_EQ(read_bytes(file("outbound/01c20014.req")), "FILES\nNODELIST\n");
  EXPECT_TRUE(exists(file("outbound/01c20014.out")));
  EXPECT_TRUE(exists(file("outbound/139c0412.cut")));
  EXPECT_TRUE(exists(file("flags/outbound.changed")));
  EXPECT_TRUE(exists(file("echo/robots.jhr")));
}

}  // namespace
