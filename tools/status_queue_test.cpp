// The queue as veskaro-status collects it: nodes of every domain, zone and
// point folder with their packets, flow files, requests and busy flags, and
// each kind of stuck mail named as needing the sysop.
#include "status_queue.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tool_test_support.h"

namespace {

namespace fs = std::filesystem;
using tools::AttentionKind;
using tools_test::write_file;

// A packet: a 58-byte header (its fields do not matter here), `messages`
// packed messages (type 2, 14 fixed bytes, a 20-byte date, four strings),
// and the closing zeros unless `cut`.
std::string packet(int messages, bool cut = false) {
  std::string p(58, '\0');
  p[18] = 2;
  for (int i = 0; i < messages; ++i) {
    std::string m(14, '\0');
    m[0] = 2;
    // 19 characters and the NUL make the 20-byte date.
    m += std::string("16 Dec 26  10:00:00") + '\0';
    m += std::string("To") + '\0' + "From" + '\0' + "Subject" + '\0' + "Text\r" + '\0';
    p += m;
  }
  if (cut) p += std::string("\x02\x00\x01", 3);  // a message cut after its first bytes
  else p += std::string(2, '\0');
  return p;
}

// Fidonet's "outbound" has main zone 2; othernet's "othernet" has no main zone, so its zone comes
// only from folder names.
class Queue : public tools_test::WorkDir {
 protected:
  void SetUp() override {
    WorkDir::SetUp();
    core::DomainRecord fidonet;
    fidonet.name = "@fidonet";
    fidonet.outbound = "outbound";
    fidonet.is_default = 1;
    fidonet.has_main_zone = 1;
    fidonet.main_zone = 2;
    core::DomainRecord othernet;
    othernet.name = "@othernet";
    othernet.outbound = "othernet";
    othernet.zones = "99";
    settings.domain_list = {fidonet, othernet};
    settings.config.main_address = "2:450/12";
    settings.config.scan_mask = "netmail/*.msg";
    // The bare fidonet outbound (zone 2), zone 3, a point folder of 2:450/20, othernet's zone
    // 0x063 = 99, the netmail area and an inbound folder.
    for (const char* d : {"outbound", "outbound.003", "outbound/01c20014.pnt", "othernet.063", "netmail", "inbound"})
      fs::create_directories(d);
  }
  // Moves the file's mtime back by the given minutes, so its age is past or short of a limit.
  void age(const std::string& path, int minutes) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(minutes));
  }
  std::vector<std::string> named(const tools::QueueReport& r, AttentionKind kind) {
    std::vector<std::string> paths;
    for (const tools::Attention& a : r.attention)
      if (a.kind == kind) paths.push_back(a.path);
    return paths;
  }
  // Now is taken from the file clock converted to system time, the clock of the written mtimes, so
  // fresh files are close to 0 seconds old.
  tools::QueueReport collect(tools::StatusOptions options = {}) {
    return tools::collect_queue(settings, options, fs::file_time_type::clock::to_sys(fs::file_time_type::clock::now())
                                                       .time_since_epoch() / std::chrono::seconds(1));
  }
  core::Settings settings;
};

TEST_F(Queue, EveryFolderEveryKindOfFile) {
  write_file("outbound/01c20014.out", packet(3));
  write_file("outbound/01c20014.hut", packet(1));
  write_file("outbound/01c20014.req", "FILES\r\nNODELIST\r\n");
  write_file("files.txt", "abcd");
  // The "^" is stripped and files.txt counts; the "~" line is skipped.
  write_file("outbound/01c20014.flo", "^" + dir + "/files.txt\n~" + dir + "/sent-already.txt\n");
  write_file("outbound/01c20014.pnt/00000007.cut", packet(2));
  // The "#" is stripped; the folder name puts this node in zone 3, as 3:1/2.
  write_file("outbound.003/00010002.dlo", "#" + dir + "/files.txt\n");
  write_file("othernet.063/00010001.out", packet(1));
  // A busy flag alone makes node 2:450/21, with no mail.
  write_file("outbound/01c20015.bsy", "");

  tools::QueueReport r = collect();
  std::vector<std::string> addresses;
  for (const tools::NodeQueue& q : r.nodes) addresses.push_back(q.address);
  // The point comes first because its folder's nodes are pushed before those of the folder holding
  // it; othernet's node is last as the second domain.
  EXPECT_EQ(addresses, (std::vector<std::string>{"2:450/20.7@fidonet", "2:450/20@fidonet", "2:450/21@fidonet",
                                                 "3:1/2@fidonet", "99:1/1@othernet"}));
  const tools::NodeQueue& node = r.nodes[1];
  // In the order found: .out gives normal, .hut gives hold.
  EXPECT_EQ(node.flavours, (std::vector<std::string>{"normal", "hold"}));
  // 3 messages from the .out and 1 from the .hut.
  EXPECT_EQ(node.messages(), 4u);
  ASSERT_EQ(node.files.size(), 1u);  // the "~" line was sent already
  EXPECT_TRUE(node.files[0].exists);
  EXPECT_EQ(node.files[0].bytes, 4u);
  ASSERT_EQ(node.requests.size(), 1u);
  EXPECT_EQ(node.requests[0].lines, (std::vector<std::string>{"FILES", "NODELIST"}));
  EXPECT_EQ(r.nodes[0].messages(), 2u);
  EXPECT_EQ(r.nodes[2].busy_flags.size(), 1u);
  EXPECT_FALSE(r.nodes[2].has_mail());
  EXPECT_EQ(r.nodes[3].flavours, (std::vector<std::string>{"direct"}));
  // Nothing needs the sysop: the listed file exists and the busy flag is fresh.
  EXPECT_TRUE(r.attention.empty());
}

TEST_F(Queue, StuckMailIsNamed) {
  write_file("outbound/01c20014.cut", packet(2, true));                 // damaged
  write_file("outbound/01c20014.out.bad", "cut bytes");                   // kept from a repair
  // A twelve-character hex name, so it is taken as a bare packet.
  write_file("outbound/0badf00d.pkt", packet(1));                         // no flow file lists it
  write_file("outbound/01c20016.pkt", packet(1));                         // listed: fine
  // The packet is listed by its absolute path; gone.zip does not exist.
  write_file("outbound/01c20016.flo", "^" + dir + "/outbound/01c20016.pkt\n" + dir + "/gone.zip\n");
  write_file("outbound/01c20014.bsy", "");
  // 90 minutes is past the default 60-minute limit.
  age("outbound/01c20014.bsy", 90);                                       // stale
  write_file("outbound/01c20016.csy", "");                                // fresh: fine
  write_file("netmail/1.msg", std::string(190, '\0'));
  // 25 hours is past the 24-hour netmail limit; 2.msg is fresh and 3.msg is old but received.
  age("netmail/1.msg", 25 * 60);                                          // a day old
  write_file("netmail/2.msg", std::string(190, '\0'));
  std::string received(190, '\0');
  received[186] = 0x04;  // RCV: read by its addressee, it waits for nothing
  write_file("netmail/3.msg", received);
  age("netmail/3.msg", 25 * 60);
  write_file("inbound/12345678.pkt", packet(1));
  // 61 minutes is just past the 60-minute limit.
  age("inbound/12345678.pkt", 61);
  write_file("inbound/87654321.pkt", packet(1));                          // just arrived: fine
  write_file("inbound/11111111.pkt.bad", "x");
  write_file("veskaro.bsy", "999999999\n");                               // no such process

  tools::StatusOptions options;
  options.inbound_dirs = {"inbound"};
  tools::QueueReport r = collect(options);
  EXPECT_EQ(named(r, AttentionKind::damaged_packet), (std::vector<std::string>{"outbound/01c20014.cut"}));
  EXPECT_EQ(named(r, AttentionKind::bad_file),
            (std::vector<std::string>{"outbound/01c20014.out.bad", "inbound/11111111.pkt.bad"}));
  EXPECT_EQ(named(r, AttentionKind::unlisted_packet), (std::vector<std::string>{"outbound/0badf00d.pkt"}));
  EXPECT_EQ(named(r, AttentionKind::missing_file), (std::vector<std::string>{dir + "/gone.zip"}));
  EXPECT_EQ(named(r, AttentionKind::stale_busy_flag),
            (std::vector<std::string>{"outbound/01c20014.bsy", "veskaro.bsy"}));
  EXPECT_EQ(named(r, AttentionKind::old_netmail), (std::vector<std::string>{"netmail/1.msg"}));
  EXPECT_EQ(named(r, AttentionKind::inbound_waiting), (std::vector<std::string>{"inbound/12345678.pkt"}));
  // Two .pkt files; the .bad file is reported but not counted.
  EXPECT_EQ(r.inbound.size(), 2u);
  // Every matching .msg counts, whatever its age or RCV.
  EXPECT_EQ(r.netmail_messages, 3u);

  // The listed packet counts as mail of its node; the damaged one keeps its
  // whole messages.
  for (const tools::NodeQueue& q : r.nodes) {
    // "01c20016" is 2:450/22; its one message comes from the flow-listed packet.
    if (q.address == "2:450/22@fidonet") {
      EXPECT_EQ(q.messages(), 1u);
    }
    if (q.address == "2:450/20@fidonet") {
      // The cut .cut packet still counts its 2 whole messages.
      EXPECT_EQ(q.messages(), 2u);
    }
  }
}

TEST(AgeText, ReadsAtAGlance) {
  EXPECT_EQ(tools::age_text(5), "5 s");
  // Once minutes are shown, leftover seconds are dropped.
  EXPECT_EQ(tools::age_text(12 * 60 + 5), "12 min");
  EXPECT_EQ(tools::age_text(3 * 3600 + 5 * 60), "3 h 5 min");
  EXPECT_EQ(tools::age_text(2 * 86400 + 4 * 3600 + 9), "2 d 4 h");
}

}  // namespace
