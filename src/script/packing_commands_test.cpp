// A packet write that fails (disk full) puts the packet back and leaves the
// stored message as it was.
#include <gtest/gtest.h>

#include <filesystem>

#include "netmail/msg_header.h"
#include "platform/file_ops.h"
#include "run/program.h"
#include "script/command_table.h"
#include "script/script_run.h"
#include "support/node_fixture.h"
#include "support/unit_support.h"

namespace script {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

class PackingFault : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = temp.str();
    log_to_test_file(program, dir, 0xFFFF);
    program.config.packed_clear_attrs = 1 << 7;  // K/S
    program.config.packed_set_attrs = 1 << 3;    // SNT
    program.domain_list = {run::DomainRecord{"", dir + "/out", 1, 1, 2, ""}};

    netmail::MsgHeader h;
    h.from_name = "Ann";
    h.to_name = "Joe";
    h.subject = "S";
    h.date_time = "16 Dec 26  06:00:00";
    h.attribute = 0x0180;
    netmail::MsgHeaderBytes head = netmail::encode_msg_header(h);
    message = std::string(head.begin(), head.end()) + "A text of some length\r";
    write_bytes(dir + "/1.msg", message);
    program.msg.msg_path = dir + "/1.msg";
    ASSERT_TRUE(program.msg.file.open(program.msg.msg_path, platform::OpenMode::read_write));
    program.msg.header = h;
    program.msg.dest_text = "2:5020/1";
    program.msg.dest = {2, 5020, 1, 0};
  }
  void pack(const std::string& command_line, int id, std::int64_t budget) {
    ScriptRun run(program);
    run.line = command_line;
    run.arg_pos = command_line.find(' ') + 1;
    WriteBudget full_disk(budget);
    run_packing_command(run, id);
  }

  TempDir temp{"veskaro-packfault-"};
  std::string dir;
  std::string message;
  run::Program program;
};

TEST_F(PackingFault, FailedAppendRestoresThePacketAndTheMessage) {
  fs::create_directories(dir + "/out");
  const std::string packet = std::string(58, 'h') + "earlier" + std::string(3, '\0');
  for (std::int64_t budget : {0, 1, 30}) {
    SCOPED_TRACE(budget);
    write_bytes(dir + "/out/139c0001.out", packet);
    pack("PACK n", cmd_pack, budget);
    EXPECT_EQ(read_bytes(dir + "/out/139c0001.out"), packet);
    EXPECT_EQ(read_bytes(dir + "/1.msg"), message);
    EXPECT_EQ(program.msg.header.attribute, 0x0180);
  }
  // With room enough the same command packs, and the attributes change.
  pack("PACK n", cmd_pack, -1);
  EXPECT_GT(read_bytes(dir + "/out/139c0001.out").size(), packet.size());
  EXPECT_EQ(program.msg.header.attribute, 0x0108);
}

TEST_F(PackingFault, FailedNewPacketLeavesNoFileAndNoFlowLine) {
  pack("PACKPKT n", cmd_packpkt, 40);
  EXPECT_FALSE(fs::exists(dir + "/out/139c0001.pkt"));
  EXPECT_FALSE(fs::exists(dir + "/out/139c0001.flo"));
  EXPECT_EQ(read_bytes(dir + "/1.msg"), message);
  pack("PACK n", cmd_pack, 100);
  EXPECT_FALSE(fs::exists(dir + "/out/139c0001.out"));
  EXPECT_EQ(read_bytes(dir + "/1.msg"), message);
}

}  // namespace
}  // namespace script
