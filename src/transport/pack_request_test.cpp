// One PACK or PACKPKT carried out by the outbound: the packet and flow file
// it leaves, the order of the steps around the busy flag, and what happens
// when a wait lets another program change the message, when the flow file
// cannot be written and when the outbound directory vanished.
#include "transport/pack_request.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/node_fixture.h"
#include "support/unit_support.h"
#include "transport/bso_outbound.h"
#include "transport/node_packet.h"

namespace transport {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// A packed message as the packing command would make it (its bytes do not
// matter here beyond being one whole message).
std::string one_packed_message(const std::string& text) {
  std::string m = "\x02";
  m += std::string(13, '\x01');
  m += std::string(19, 'D') + '\0';
  m += std::string("Joe") + '\0' + "Ann" + '\0' + "S" + '\0' + text + '\0';
  return m;
}

class PackIntoOutbound : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = temp.str();
    log_to_test_file(log, dir, 0xFFFF);
    core::DomainRecord record;
    record.outbound = dir + "/out";
    record.is_default = 1;
    record.has_main_zone = 1;
    record.main_zone = 2;
    domain_list = {record};
    base = dir + "/out/139c0001";
  }

  // A request for 2:5020/1 from 2:450/12 whose callbacks count their calls
  // and note whether the node's busy flag was set at the time.
  PackRequest request(bool node_pkt, char flavour, const std::string& text) {
    PackRequest r;
    r.node_pkt = node_pkt;
    r.flavour = flavour;
    r.destination_text = "2:5020/1";
    r.destination = netmail::parse_address(r.destination_text);
    r.origin_text = "2:450/12";
    r.origin = netmail::parse_address(r.origin_text);
    r.password = "secret";
    r.use_busy_flags = true;
    r.still_as_read = [this] {
      ++asked;
      return unchanged;
    };
    r.make_message = [this, text] {
      ++made;
      flag_while_made = fs::exists(base + ".bsy");
      return one_packed_message(text);
    };
    r.packed = [this] {
      ++marked;
      flag_while_marked = fs::exists(base + ".bsy");
    };
    return r;
  }
  PackOutcome pack(const PackRequest& r) { return pack_into_outbound(log, domain_list, outbound, r); }
  std::string log_text() const { return mask_log_stamps(read_bytes(dir + "/test.log")); }

  TempDir temp{"veskaro-packrequest-"};
  std::string dir;
  std::string base;
  core::EventLog log;
  std::vector<core::DomainRecord> domain_list;
  OutboundState outbound;
  bool unchanged = true;
  int asked = 0, made = 0, marked = 0;
  bool flag_while_made = false, flag_while_marked = false;
};

TEST_F(PackIntoOutbound, PacketsAndFlowLinesUnderTheBusyFlag) {
  struct Case {
    bool node_pkt;
    char flavour;
    const char* packet;  // beside the base path
    const char* flow;    // the flow file that lists it, or none
  };
  const Case cases[] = {{false, 'c', ".cut", nullptr}, {true, 'h', ".pkt", ".hlo"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.packet);
    const std::string packet = base + c.packet;
    for (const char* text : {"first", "second"}) {
      made = marked = 0;
      flag_while_made = flag_while_marked = false;
      PackOutcome outcome = pack(request(c.node_pkt, c.flavour, text));
      EXPECT_EQ(outcome.result, PackResult::packed);
      EXPECT_EQ(outcome.base, base);
      EXPECT_EQ(made, 1);
      EXPECT_EQ(marked, 1);
      // The message is made and marked while the node is this run's.
      EXPECT_TRUE(flag_while_made);
      EXPECT_TRUE(flag_while_marked);
      EXPECT_FALSE(fs::exists(base + ".bsy"));
    }
    const std::string bytes = read_bytes(packet);
    ASSERT_EQ(bytes.size(), 58 + one_packed_message("first").size() + one_packed_message("second").size() + 2);
    // The header of the new packet: from the origin to the destination, with the password.
    EXPECT_EQ(u16_at(bytes, 0), 12);    // origin node
    EXPECT_EQ(u16_at(bytes, 2), 1);     // destination node
    EXPECT_EQ(u16_at(bytes, 20), 450);  // origin net
    EXPECT_EQ(u16_at(bytes, 22), 5020); // destination net
    EXPECT_EQ(bytes.substr(26, 8), std::string("secret\0\0", 8));
    EXPECT_EQ(bytes.substr(58), one_packed_message("first") + one_packed_message("second") + std::string(2, '\0'));
    if (c.flow != nullptr) {
      EXPECT_EQ(read_bytes(base + c.flow), "^" + packet + "\n");  // listed once
    }
  }
  EXPECT_FALSE(fs::exists(base + ".flo"));
  EXPECT_FALSE(fs::exists(base + ".clo"));
  EXPECT_EQ(asked, 0);  // nothing waited
}

TEST_F(PackIntoOutbound, DryRunAndNoOutboundDoNothing) {
  PackRequest dry = request(true, 'f', "text");
  dry.dry_run = true;
  PackOutcome outcome = pack(dry);
  EXPECT_EQ(outcome.result, PackResult::dry_run);
  EXPECT_EQ(outcome.base, base);
  EXPECT_FALSE(fs::exists(dir + "/out"));

  PackRequest elsewhere = request(false, 'o', "text");
  elsewhere.destination_text = "3:1/1";
  elsewhere.destination = netmail::parse_address("3:1/1");
  domain_list[0].name = "fidonet";
  domain_list[0].is_default = 0;
  domain_list[0].zones = "2";
  EXPECT_EQ(pack(elsewhere).result, PackResult::no_outbound);
  EXPECT_EQ(log_text(), "! No default domain\n");
  EXPECT_EQ(made + marked + asked, 0);
}

TEST_F(PackIntoOutbound, NewPacketThatNoFlowFileCanListIsTakenAway) {
  fs::create_directories(base + ".flo");  // the flow file cannot be opened
  EXPECT_EQ(pack(request(true, 'f', "one")).result, PackResult::failed);
  EXPECT_FALSE(fs::exists(base + ".pkt"));
  EXPECT_EQ(marked, 0);
  EXPECT_NE(log_text().find("! Can't create " + base + ".flo\n"), std::string::npos);
  // Once the flow file can be written the packet is made anew and listed.
  fs::remove(base + ".flo");
  EXPECT_EQ(pack(request(true, 'f', "two")).result, PackResult::packed);
  EXPECT_EQ(read_bytes(base + ".pkt").substr(58), one_packed_message("two") + std::string(2, '\0'));
  EXPECT_EQ(read_bytes(base + ".flo"), "^" + base + ".pkt\n");
}

TEST_F(PackIntoOutbound, PacketMadeByAKilledRunIsListedAtItsFirstAppend) {
  fs::create_directories(dir + "/out");
  write_bytes(base + ".pkt", std::string(58, 'H') + std::string(2, '\0'));
  EXPECT_EQ(pack(request(true, 'd', "one")).result, PackResult::packed);
  EXPECT_EQ(read_bytes(base + ".dlo"), "^" + base + ".pkt\n");
  EXPECT_EQ(pack(request(true, 'd', "two")).result, PackResult::packed);
  EXPECT_EQ(read_bytes(base + ".dlo"), "^" + base + ".pkt\n");
}

TEST_F(PackIntoOutbound, OutboundDirectoryRemovedDuringTheRunIsMadeAgain) {
  // With and without busy flags: neither the flag nor the packet waits for
  // a directory that is gone.
  for (bool flags : {false, true}) {
    SCOPED_TRACE(flags);
    PackRequest first = request(false, 'o', "one");
    first.use_busy_flags = flags;
    ASSERT_EQ(pack(first).result, PackResult::packed);
    release_kept_packets(outbound);
    fs::remove_all(dir + "/out");
    PackRequest second = request(false, 'o', "two");
    second.use_busy_flags = flags;
    EXPECT_EQ(pack(second).result, PackResult::packed);
    EXPECT_EQ(read_bytes(base + ".out").substr(58), one_packed_message("two") + std::string(2, '\0'));
    EXPECT_FALSE(fs::exists(base + ".bsy"));
  }
}

TEST_F(PackIntoOutbound, WaitForABusyNodeAsksWhetherTheMessageIsStillAsRead) {
  fs::create_directories(dir + "/out");
  for (bool still : {false, true}) {
    SCOPED_TRACE(still);
    unchanged = still;
    asked = made = marked = 0;
    fs::remove(dir + "/test.log");
    write_bytes(base + ".csy", "");  // the mailer is calling the node
    // ... until the run waits for it (a minute at most), however slowly
    // the run gets there.
    std::thread mailer([this] {
      for (int n = 0; n < 6000 && log_text().find(" is busy (") == std::string::npos; ++n)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      fs::remove(base + ".csy");
    });
    PackOutcome outcome = pack(request(false, 'o', "one"));
    mailer.join();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(outcome.result, still ? PackResult::packed : PackResult::changed);
    // A message changed meanwhile is neither packed nor marked.
    EXPECT_EQ(made, still ? 1 : 0);
    EXPECT_EQ(marked, still ? 1 : 0);
    EXPECT_EQ(fs::exists(base + ".out"), still);
    EXPECT_FALSE(fs::exists(base + ".bsy"));
  }
}

TEST_F(PackIntoOutbound, WaitForAnotherRunsPacketLockAsksBeforeMarking) {
  fs::create_directories(dir + "/out");
  const std::string packet = base + ".out";
  for (bool still : {false, true}) {
    SCOPED_TRACE(still);
    unchanged = still;
    asked = made = marked = 0;
    release_kept_packets(outbound);
    write_bytes(packet, std::string(58, 'H') + std::string(2, '\0'));
    // Another run holds the packet's lock for a moment.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    if (pid == 0) {
      int fd = open(packet.c_str(), O_RDWR);
      struct flock lock{};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      if (fd < 0 || fcntl(fd, F_OFD_SETLK, &lock) != 0) _exit(1);
      (void)!write(ready[1], "x", 1);
      usleep(100 * 1000);
      _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    const std::uint64_t waits = outbound.lock_waits;
    PackOutcome outcome = pack(request(false, 'o', "one"));
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(outbound.lock_waits, waits + 1);
    EXPECT_EQ(asked, 1);
    // The copy went into the packet (a duplicate at worst); a message
    // changed meanwhile is not marked.
    EXPECT_EQ(read_bytes(packet).substr(58), one_packed_message("one") + std::string(2, '\0'));
    EXPECT_EQ(outcome.result, still ? PackResult::packed : PackResult::changed);
    EXPECT_EQ(marked, still ? 1 : 0);
  }
}

}  // namespace
}  // namespace transport
