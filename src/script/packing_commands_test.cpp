// A packet write that fails (disk full) puts the packet back and leaves the
// stored message as it was.
#include <gtest/gtest.h>

#include <filesystem>

#include "netmail/msg_header.h"
#include "platform/file.h"
#include "support/node_fixture.h"
#include "support/script_fixture.h"
#include "platform/test_hooks.h"

namespace script {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

class PackingFault : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = temp.str();
    // Every level but the runner's parse lines (Debug).
    t.log_to(dir, 0xFFFF & ~core::level_bit('~'));
    t.config.packed_clear_attrs = 1 << 7;  // K/S
    t.config.packed_set_attrs = 1 << 3;    // SNT
    t.settings.domain_list = {core::DomainRecord{"", dir + "/out", 1, 1, 2, ""}};

    netmail::MsgHeader h;
    h.from_name = "Ann";
    h.to_name = "Joe";
    h.subject = "S";
    h.date_time = "16 Dec 26  06:00:00";
    h.attribute = 0x0180;
    netmail::MsgHeaderBytes head = netmail::encode_msg_header(h);
    message = std::string(head.begin(), head.end()) + "A text of some length\r";
    write_bytes(dir + "/1.msg", message);
    t.msg.msg_path = dir + "/1.msg";
    ASSERT_TRUE(t.msg.stored.open(t.msg.msg_path));
    t.msg.header() = h;
    t.msg.dest_text = "2:5020/1";
    t.msg.dest = {2, 5020, 1, 0};
  }
  // Runs `command_line` as a script with `budget` bytes left on the disk.
  void pack(const std::string& command_line, std::int64_t budget) {
    const std::string script = t.write_script(dir, command_line + "\n");
    platform::test_hooks::WriteBudget full_disk(budget);
    run_script(t.context, script);
  }

  TempDir temp{"veskaro-packfault-"};
  std::string dir;
  std::string message;
  TestRun t;
};

TEST_F(PackingFault, FailedAppendRestoresThePacketAndTheMessage) {
  fs::create_directories(dir + "/out");
  const std::string packet = std::string(58, 'h') + "earlier" + std::string(3, '\0');
  for (std::int64_t budget : {0, 1, 30}) {
    SCOPED_TRACE(budget);
    write_bytes(dir + "/out/139c0001.out", packet);
    pack("PACK n", budget);
    EXPECT_EQ(read_bytes(dir + "/out/139c0001.out"), packet);
    EXPECT_EQ(read_bytes(dir + "/1.msg"), message);
    EXPECT_EQ(t.msg.header().attribute, 0x0180);
  }
  // With room enough the same command packs, and the attributes change.
  pack("PACK n", -1);
  EXPECT_GT(read_bytes(dir + "/out/139c0001.out").size(), packet.size());
  EXPECT_EQ(t.msg.header().attribute, 0x0108);
}

TEST_F(PackingFault, FailedNewPacketLeavesNoFileAndNoFlowLine) {
  pack("PACKPKT n", 40);
  EXPECT_FALSE(fs::exists(dir + "/out/139c0001.pkt"));
  EXPECT_FALSE(fs::exists(dir + "/out/139c0001.flo"));
  EXPECT_EQ(read_bytes(dir + "/1.msg"), message);
  pack("PACK n", 100);
  EXPECT_FALSE(fs::exists(dir + "/out/139c0001.out"));
  EXPECT_EQ(read_bytes(dir + "/1.msg"), message);
}

}  // namespace
}  // namespace script
