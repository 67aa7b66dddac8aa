// The outbound end to end: node paths of every kind, flavour letters, flow
// and request files, the node busy flags and the busy guard, checked on the
// files the real binary leaves in the outbound.
#include <chrono>
#include <filesystem>
#include <thread>

#include "support/node_fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::exists;
using testing_support::make_message;
using testing_support::mask_log_times;
using testing_support::NodeFixture;
using testing_support::read_bytes;
using testing_support::write_bytes;

class BsoOutbound : public NodeFixture {
 protected:
  void SetUp() override {
    NodeFixture::SetUp();
    config.log_mask = 0x005D;  // Error, User, Netmail, BSO, File: no warnings, no debug lines
    domains = {
        core::DomainRecord{"@fidonet", "outbound", 1, 1, 2, "2,3"},
        core::DomainRecord{"@TESTNET", "test\\out", 0, 0, 0, ""},
    };
  }
  // One message from 2:450/12 to 2:5020/1 with `attribute`, `flags` (a FLAGS
  // line when not empty) and `subject`; one script of `lines`; one run.
  testing_support::RunResult run_script(const std::string& lines, const std::string& subject,
                                        std::uint16_t attribute = 0, const std::string& flags = "") {
    std::string text = "\1INTL 2:5020/1 2:450/12\r\1MSGID: 2:450/12 12345678\r";
    if (!flags.empty()) text += "\1FLAGS " + flags + "\r";
    text += "Body\r";
    write_bytes(path("netmail/1.msg"), make_message("Ann", "Joe", subject, 450, 12, 5020, 1, attribute, text));
    write_bytes(path("rules.scr"), lines);
    scripts = {"rules.scr"};
    write_config();
    return run();
  }
  // Plays the mailer that holds the node: removes its flag `name` once the
  // run has logged that it waits for the node (a minute at most), so that
  // the run waits however slowly it starts.
  void remove_once_waiting(const std::string& name) {
    for (int n = 0; n < 6000; ++n) {
      if (exists(path("veskaro.log")) && log().find(" is busy (") != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    fs::remove(path(name));
  }
};

TEST_F(BsoOutbound, PathOfEveryKindOfAddress) {
  struct Case {
    const char* address;
    const char* flow_file;
  };
  const Case cases[] = {
      {"2:450/12", "outbound/01c2000c.flo"},                     // the main zone
      {"3:450/12", "outbound.003/01c2000c.flo"},                 // another listed zone
      {"4096:1/1", "outbound.1000/00010001.flo"},                // default record, four-digit extension
      {"2:450/12.7", "outbound/01c2000c.pnt/00000007.flo"},      // a point
      {"2:450/12@testnet", "test/out.002/01c2000c.flo"},         // by domain, '\' in the configured path
      {"2:65535/65535.65535", "outbound/ffffffff.pnt/0000ffff.flo"},
  };
  std::string script;
  for (const Case& c : cases) script += std::string("ATTACH f ") + c.address + "\n";
  fs::create_directory(path("test"));
  auto r = run_script(script, "a.zip");
  EXPECT_EQ(r.exit_code, 0);
  for (const Case& c : cases) {
    EXPECT_EQ(read_bytes(path(c.flow_file)), dir + "/a.zip\n") << c.address;
  }
  EXPECT_NE(mask_log_times(log()).find("+ TIME VESK netmail/1.msg Attached a.zip To 2:450/12@testnet\n"),
            std::string::npos);

  // Without a default record an unserved zone has no outbound: the action
  // ends after the error.
  domains = {core::DomainRecord{"@fidonet", "outbound", 0, 1, 2, "2"}};
  fs::remove(path("veskaro.log"));
  r = run_script("ATTACH f 7:1/1\nFREQ 7:1/1\nPACK n 7:1/1\nOUTLOG after\n", "a.zip");
  EXPECT_EQ(mask_log_times(log()), "! TIME VESK netmail/1.msg No default domain\n"
                                   "! TIME VESK netmail/1.msg No default domain\n"
                                   "! TIME VESK netmail/1.msg No default domain\n"
                                   "- TIME VESK netmail/1.msg after\n");
  EXPECT_FALSE(exists(path("outbound.007")));
}

TEST_F(BsoOutbound, FlavourFromArgumentOrMessage) {
  struct Case {
    const char* flavour;
    std::uint16_t attribute;
    const char* flags;
    const char* flow_ext;
  };
  const Case cases[] = {
      {"C", 0, "", ".clo"},          {"d", 0, "", ".dlo"},       {"Hold", 0, "", ".hlo"},
      {"immediate", 0, "", ".ilo"},  {"xyz", 0x0202, "", ".flo"}, {"", 0, "", ".flo"},
      {"", 0, "IMM", ".ilo"},         {"", 0, "IMM DIR", ".dlo"},  {"", 0x0002, "DIR", ".clo"},
      {"", 0x0202, "DIR IMM", ".hlo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.flavour) + "/" + c.flags);
    fs::remove_all(path("outbound"));
    auto r = run_script(std::string("ATTACH ") + c.flavour + "\nPACK " + c.flavour + "\n", "a.zip", c.attribute,
                        c.flags);
    EXPECT_EQ(r.exit_code, 0);
    std::string packet_ext = c.flow_ext;
    packet_ext.replace(2, 2, "ut");
    if (packet_ext == ".fut") packet_ext = ".out";
    EXPECT_TRUE(exists(path(std::string("outbound/139c0001") + c.flow_ext)));
    EXPECT_TRUE(exists(path(std::string("outbound/139c0001") + packet_ext))) << packet_ext;
    std::size_t count = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(path("outbound"))) ++count;
    EXPECT_EQ(count, 2u);
  }
}

TEST_F(BsoOutbound, AttachPrefixesAndAttachDirectory) {
  // HLD and the FLAGS words DIR and KFS: the hold flow file, every line '^'.
  config.attach_dir = "files\\";
  auto r = run_script("ATTACH\nATTACH i 2:5020/1 t\nATTACH c 2:5020/1 x\n", "a.zip /abs/b.zip sub\\c.zip",
                      0x0200, "DIR KFS");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(read_bytes(path("outbound/139c0001.hlo")),
            "^" + dir + "/files/a.zip\n^/abs/b.zip\n^" + dir + "/sub/c.zip\n");
  EXPECT_EQ(read_bytes(path("outbound/139c0001.ilo")),
            "#" + dir + "/files/a.zip\n#/abs/b.zip\n#" + dir + "/sub/c.zip\n");
  EXPECT_EQ(read_bytes(path("outbound/139c0001.clo")),
            dir + "/files/a.zip\n/abs/b.zip\n" + dir + "/sub/c.zip\n");

  // TFS alone gives '#'; attach_dir without a separator gets one; an empty
  // subject creates an empty flow file.
  config.attach_dir = "/in";
  fs::remove_all(path("outbound"));
  r = run_script("ATTACH\nATTACH d 2:450/12\n", "a.zip", 0, "TFS");
  EXPECT_EQ(read_bytes(path("outbound/139c0001.flo")), "#/in/a.zip\n");
  r = run_script("ATTACH d 2:450/12\n", "");
  EXPECT_TRUE(exists(path("outbound/01c2000c.dlo")));
  EXPECT_EQ(read_bytes(path("outbound/01c2000c.dlo")), "#/in/a.zip\n");
}

TEST_F(BsoOutbound, LineBreaksInSubjectWordsAddNoLines) {
  auto r = run_script("ATTACH c\nFREQ\n", "a.zip b.zip\n^/etc/passwd c.zip\r");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(read_bytes(path("outbound/139c0001.clo")), dir + "/a.zip\n");
  EXPECT_EQ(read_bytes(path("outbound/139c0001.req")), "a.zip\n");
  EXPECT_EQ(mask_log_times(log()),
            "+ TIME VESK netmail/1.msg Attached a.zip To 2:5020/1\n"
            "! TIME VESK netmail/1.msg Line break in file name, not attached\n"
            "! TIME VESK netmail/1.msg Line break in file name, not attached\n"
            "+ TIME VESK netmail/1.msg Requested a.zip From 2:5020/1\n"
            "! TIME VESK netmail/1.msg Line break in file name, not requested\n"
            "! TIME VESK netmail/1.msg Line break in file name, not requested\n");
}

TEST_F(BsoOutbound, FreqAppendsRequestLines) {
  auto r = run_script("FREQ\nFREQ 2:450/12.3\n", "files.lst *.txt");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(read_bytes(path("outbound/139c0001.req")), "files.lst\n*.txt\n");
  EXPECT_EQ(read_bytes(path("outbound/01c2000c.pnt/00000003.req")), "files.lst\n*.txt\n");
  EXPECT_NE(mask_log_times(log()).find("+ TIME VESK netmail/1.msg Requested *.txt From 2:5020/1\n"),
            std::string::npos);
  // A request file that cannot be opened.
  fs::create_directories(path("outbound/01c2000d.req"));
  r = run_script("BUSYSYSTEMFLAGS\nFREQ 2:450/13\n", "x");
  EXPECT_NE(log().find("Can't create outbound/01c2000d.req"), std::string::npos);
  EXPECT_FALSE(exists(path("outbound/01c2000d.bsy")));
}

TEST_F(BsoOutbound, BusyFlagCommands) {
  // Conditions are tested with NOBREAK and jumps, so every outcome is logged.
  const std::string script =
      "NOBREAK\n"
      "BUSYSYSTEMSET 2:450/13\n"
      "BUSYSYSTEMCHECK 2:450/13\nJNE a\nOUTLOG 13 busy\n:a\n"
      "BUSYSYSTEMCHECK 2:450/14\nJE b\nOUTLOG 14 free\n:b\n"
      "BUSYSYSTEMCHECK 2:450/15\nJNE c\nOUTLOG 15 busy\n:c\n"
      "BUSYSYSTEMUNSET 2:450/13\n"
      "BUSYSYSTEMCHECK 2:450/13\nJE d\nOUTLOG 13 free\n:d\n";
  fs::create_directories(path("outbound"));
  write_bytes(path("outbound/01c2000f.csy"), "");
  auto r = run_script(script, "");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(mask_log_times(log()),
            "+ TIME VESK netmail/1.msg Created Busy Flag for 2:450/13\n"
            "- TIME VESK netmail/1.msg 13 busy\n"
            "- TIME VESK netmail/1.msg 14 free\n"
            "- TIME VESK netmail/1.msg 15 busy\n"
            "+ TIME VESK netmail/1.msg Killed Busy Flags for 2:450/13\n"
            "- TIME VESK netmail/1.msg 13 free\n");
  EXPECT_TRUE(exists(path("outbound/01c2000f.csy")));
  EXPECT_FALSE(exists(path("outbound/01c2000d.bsy")));
}

TEST_F(BsoOutbound, GuardWaitsForTheMailersFlag) {
  config.log_mask |= 0x0002;  // the Warning of the wait
  fs::create_directories(path("outbound"));
  write_bytes(path("outbound/139c0001.csy"), "");
  // Another process holds the node until the run waits for it, then lets go.
  std::thread mailer([this] { remove_once_waiting("outbound/139c0001.csy"); });
  auto r = run_script("BUSYSYSTEMFLAGS\nATTACH\nNOBUSYSYSTEMFLAGS\nFREQ\n", "a.zip");
  mailer.join();
  EXPECT_EQ(r.exit_code, 0);
  // The wait is announced once, with the node and the flag it waits for.
  const std::string waiting = "Warning : Node 2:5020/1 is busy (outbound/139c0001.csy), waiting\n";
  EXPECT_NE(r.output.find(waiting), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find(waiting), r.output.rfind(waiting)) << r.output;
  EXPECT_EQ(read_bytes(path("outbound/139c0001.flo")), dir + "/a.zip\n");
  EXPECT_FALSE(exists(path("outbound/139c0001.bsy")));
  EXPECT_FALSE(exists(path("outbound/139c0001.csy")));

  // Outside busy mode a flag is not looked at.
  write_bytes(path("outbound/139c0001.bsy"), "");
  r = run_script("FREQ\n", "b.zip");
  EXPECT_EQ(read_bytes(path("outbound/139c0001.req")), "a.zip\nb.zip\n");
  EXPECT_TRUE(exists(path("outbound/139c0001.bsy")));
}

TEST_F(BsoOutbound, PackingWaitsForTheFlagAndRemovesItsOwn) {
  config.log_mask |= 0x0002;  // the Warning of the wait
  fs::create_directories(path("outbound"));
  write_bytes(path("outbound/139c0001.bsy"), "");
  // A damaged direct packet: that PACK repairs it first, under the flag.
  write_bytes(path("outbound/139c0001.dut"), "not a packet");
  std::thread mailer([this] { remove_once_waiting("outbound/139c0001.bsy"); });
  auto r = run_script("BUSYSYSTEMFLAGS\nPACK c\nPACKPKT h\nPACK d\n", "a.zip");
  mailer.join();
  EXPECT_EQ(r.exit_code, 0);
  const std::string waiting = "Warning : Node 2:5020/1 is busy (outbound/139c0001.bsy), waiting\n";
  EXPECT_NE(r.output.find(waiting), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find(waiting), r.output.rfind(waiting)) << r.output;
  EXPECT_TRUE(exists(path("outbound/139c0001.cut")));
  EXPECT_TRUE(exists(path("outbound/139c0001.pkt")));
  EXPECT_EQ(read_bytes(path("outbound/139c0001.hlo")), "^" + dir + "/outbound/139c0001.pkt\n");
  EXPECT_EQ(read_bytes(path("outbound/139c0001.dut.bad")), "not a packet");
  EXPECT_FALSE(exists(path("outbound/139c0001.bsy")));
  EXPECT_FALSE(exists(path("outbound/139c0001.csy")));
  EXPECT_TRUE(exists(path("outbound/139c0001.dut")));
}

// A dry run does not wait; it says that the real run would.
TEST_F(BsoOutbound, DryRunSaysItWouldWaitForABusyNode) {
  fs::create_directories(path("outbound"));
  write_bytes(path("outbound/139c0001.bsy"), "");
  write_bytes(path("netmail/1.msg"),
              make_message("Ann", "Joe", "a.zip", 450, 12, 5020, 1, 0, "\1INTL 2:5020/1 2:450/12\rBody\r"));
  write_bytes(path("rules.scr"), "PACK c\nBUSYSYSTEMFLAGS\nPACK c\nATTACH\nFREQ\n");
  scripts = {"rules.scr"};
  write_config();
  auto r = run({"/N"});
  EXPECT_EQ(r.exit_code, 0);
  const std::string busy = " after waiting while node 2:5020/1 is busy (outbound/139c0001.bsy)\n";
  EXPECT_NE(r.output.find("would PACK for 2:5020/1 crash\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("would PACK for 2:5020/1 crash" + busy), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("would ATTACH the files of the subject to 2:5020/1 (flo)" + busy), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("would FREQ the files of the subject from 2:5020/1" + busy), std::string::npos) << r.output;
}

}  // namespace
