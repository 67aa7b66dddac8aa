/*
 * Tests the outbound helpers inside a temporary directory: domain choice and the zone extension,
 * node paths and the directories they create, and flavour letters. They also cover the busy flags,
 * BusyGuard's wait, give-up and cleanup, and the flow-line path form. The fixture logs every level
 * to test.log so that its messages can be searched for.
 */
#include "transport/bso_outbound.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/file_system.h"
#include "platform/process.h"
#include "core/quit.h"
#include "support/node_fixture.h"
#include "support/unit_support.h"

namespace transport {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

class Outbound : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = temp.str();
    log_to_test_file(log, dir, 0xFFFF);
  }
  std::string log_text() const { return read_bytes(dir + "/test.log"); }
  // Builds a record whose outbound lies under the temp directory; a negative main_zone means no
  // main zone, stored as zone 0 with has_main_zone cleared.
  core::DomainRecord domain(std::string name, std::string outbound, bool is_default, int main_zone,
                           std::string zones) {
    core::DomainRecord r;
    r.name = std::move(name);
    r.outbound = dir + "/" + outbound;
    r.is_default = is_default ? 1 : 0;
    r.has_main_zone = main_zone >= 0 ? 1 : 0;
    r.main_zone = static_cast<std::uint16_t>(main_zone < 0 ? 0 : main_zone);
    r.zones = std::move(zones);
    return r;
  }

  TempDir temp{"veskaro-bso-"};
  std::string dir;
  core::EventLog log;
  std::vector<core::DomainRecord> domain_list;
};

TEST_F(Outbound, RootChoiceByDomainThenZonesThenDefault) {
  struct Case {
    const char* address;
    const char* root;  // relative to dir; empty when no record applies
  };
  // Order matters: "@TESTNET" comes before "testnet", so an address domain "@testnet" stops at the
  // earlier record, and "other" is the only default.
  domain_list = {
      domain("fidonet", "fido", false, 2, ",,2, 3,,"),
      domain("@TESTNET", "test", false, -1, "9"),
      domain("testnet", "wrong", false, -1, ""),
      domain("other", "deflt", true, 1, ""),
      domain("other2", "late", false, -1, "5"),
  };
  const Case cases[] = {
      {"2:450/12", "fido"},            // main zone: no extension
      {"3:450/12", "fido.003"},        // listed zone, not the main one
      {"5:1/1", "late.005"},           // a zone match wins over an earlier default
      {"4096:1/1", "deflt.1000"},      // default record, zone in at least three hex digits
      {"1:1/1", "deflt"},              // default record's main zone
      {"2:450/12@testnet", "test.002"},  // domain compared with its @, ignoring case
      {"3:1/1@unknown", "fido.003"},   // an unknown domain falls back to the zones
      {"9:1/1@fidonet", "test.009"},   // "fidonet" without @ is no domain match; zone 9 is
  };
  for (const Case& c : cases) {
    netmail::FidoAddress a = netmail::parse_address(c.address);
    std::optional<std::string> root = outbound_root(log, domain_list, a, netmail::extract_domain(c.address));
    ASSERT_TRUE(root) << c.address;
    EXPECT_EQ(*root, dir + "/" + c.root) << c.address;
  }
  // A record with an empty name is chosen in the first pass for every
  // address without a domain.
  domain_list.insert(domain_list.begin(), domain("", "first", false, 3, ""));
  EXPECT_EQ(*outbound_root(log, domain_list, netmail::parse_address("2:450/12"), ""), dir + "/first.002");
}

TEST_F(Outbound, NoRecordLogsNoDefaultDomain) {
  domain_list = {domain("fidonet", "fido", false, 2, "2")};
  // node_path fails before any directory is made, so the zone-3 root never appears.
  EXPECT_FALSE(node_path(log, domain_list, netmail::parse_address("3:1/1"), ""));
  EXPECT_NE(log_text().find("! "), std::string::npos);
  EXPECT_NE(log_text().find("No default domain"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir + "/fido.003"));
}

TEST_F(Outbound, NodePathCreatesRootAndPointDirectory) {
  domain_list = {domain("", "out", true, 2, "")};
  // 450 is 0x1c2 and 12 is 0xc, each padded to four hex digits.
  EXPECT_EQ(*node_path(log, domain_list, netmail::parse_address("2:450/12"), ""), dir + "/out/01c2000c");
  EXPECT_TRUE(fs::is_directory(dir + "/out"));
  EXPECT_EQ(*node_path(log, domain_list, netmail::parse_address("2:450/12.7"), ""),
            dir + "/out/01c2000c.pnt/00000007");
  EXPECT_TRUE(fs::is_directory(dir + "/out/01c2000c.pnt"));
  // Net and node 65535 each give "ffff", and the root takes ".003" because the record's main zone
  // is 2.
  EXPECT_EQ(*node_path(log, domain_list, netmail::parse_address("3:65535/65535.4294967295"), ""),
            dir + "/out.003/ffffffff.pnt/0000ffff");
}

TEST_F(Outbound, FlavourLetters) {
  netmail::CurrentMessage msg;
  EXPECT_EQ(flavour_letter("crash", msg, 'o'), 'c');
  EXPECT_EQ(flavour_letter("d", msg, 'o'), 'd');
  EXPECT_EQ(flavour_letter("Hold", msg, 'f'), 'h');
  EXPECT_EQ(flavour_letter("imm", msg, 'f'), 'i');
  EXPECT_EQ(flavour_letter("xyz", msg, 'f'), 'f');
  EXPECT_EQ(flavour_letter("", msg, 'o'), 'o');
  // Flags are added one at a time to show each later source overriding the earlier ones.
  msg.kludge_flags[netmail::flag_imm] = true;
  EXPECT_EQ(flavour_letter("", msg, 'o'), 'i');
  msg.kludge_flags[netmail::flag_dir] = true;
  EXPECT_EQ(flavour_letter("", msg, 'o'), 'd');
  msg.header().attribute = netmail::attr_cra;
  EXPECT_EQ(flavour_letter("", msg, 'o'), 'c');
  msg.header().attribute |= netmail::attr_hld;
  EXPECT_EQ(flavour_letter("", msg, 'o'), 'h');
  EXPECT_EQ(flavour_letter("n", msg, 'o'), 'o');  // an argument overrides the message
}

TEST_F(Outbound, BusyFlags) {
  std::string base = dir + "/01c2000c";
  std::string other = dir + "/01c2000d";
  EXPECT_FALSE(node_is_busy(base));
  // A flag on another base leaves this node free.
  set_busy_flag(other);
  EXPECT_FALSE(node_is_busy(base));
  set_busy_flag(base);
  EXPECT_TRUE(fs::exists(base + ".bsy"));
  EXPECT_EQ(fs::file_size(base + ".bsy"), 0u);
  EXPECT_TRUE(node_is_busy(base));
  // Written by hand as a mailer's call flag, which clear_busy_flags removes as well.
  std::ofstream(base + ".csy").put('x');
  clear_busy_flags(base);
  EXPECT_FALSE(fs::exists(base + ".bsy"));
  EXPECT_FALSE(fs::exists(base + ".csy"));
  clear_busy_flags(base);  // missing flags are no error
  std::ofstream(base + ".zsy").put('x');
  EXPECT_TRUE(node_is_busy(base));  // any "?sy" counts
  EXPECT_TRUE(node_is_busy(other));
}

TEST_F(Outbound, GuardWaitsSetsAndClears) {
  std::string base = dir + "/01c2000c";
  // The node starts busy with a ".csy"; the thread removes it after about 50 ms, so enter() has to
  // poll until then.
  std::ofstream(base + ".csy").put('x');
  std::thread mailer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    fs::remove(base + ".csy");
  });
  {
    BusyGuard guard(log, base, true);
    // The default limit of ten minutes is far longer than the thread's delay.
    guard.enter("2:450/12");
    EXPECT_TRUE(fs::exists(base + ".bsy"));
    EXPECT_FALSE(fs::exists(base + ".csy"));
    std::ofstream(base + ".csy").put('x');  // the mailer's call flag goes too
  }
  mailer.join();
  // Leaving the block ran the destructor, which removed both the guard's ".bsy" and the ".csy"
  // created inside the block.
  EXPECT_FALSE(fs::exists(base + ".bsy"));
  EXPECT_FALSE(fs::exists(base + ".csy"));
  {
    // An inactive guard's enter() returns at once and never creates ".bsy".
    BusyGuard off(log, base, false);
    off.enter("2:450/12");
    EXPECT_FALSE(fs::exists(base + ".bsy"));
  }
}

TEST_F(Outbound, GuardGivesUpAfterItsBoundWithExitNine) {
  std::string base = dir + "/01c2000c";
  // A one-byte foreign flag, so an unchanged size shows that the guard neither emptied nor removed
  // it.
  std::ofstream(base + ".bsy").put('x');
  int exit_code = -1;
  try {
    BusyGuard guard(log, base, true);
    // A 20 ms limit ends the wait quickly; quit_program shows up here as QuitProgram carrying the
    // exit code.
    guard.enter("2:450/12", 20);
  } catch (const core::QuitProgram& quit) {
    exit_code = quit.exit_code;
  }
  EXPECT_EQ(exit_code, 9);
  EXPECT_NE(log_text().find("Node 2:450/12 is still busy, giving up"), std::string::npos);
  // The foreign flag stays as it was.
  EXPECT_EQ(fs::file_size(base + ".bsy"), 1u);
}

TEST(FlowLinePath, AbsoluteSlashForm) {
  // The backslash turns into '/', and an already absolute path is not joined to the working
  // directory.
  EXPECT_EQ(flow_line_path("/var/out\\01c2000c.pkt"), "/var/out/01c2000c.pkt");
  EXPECT_EQ(flow_line_path("files\\a.zip"), platform::current_directory() + "/files/a.zip");
}

}  // namespace
}  // namespace transport
