// The outbound and the packets against real peers: binkd sends what PACK,
// PACKPKT, ATTACH and FREQ put into the outbound and honours a busy flag set
// by BUSYSYSTEMSET; crashmail tosses packets made by PACK and MAKEPKT into
// its *.msg and JAM areas; the unpacker reads packets written by crashwrite
// and the scan routes them on. Every peer run is time-bound; only the
// processes started here are stopped, by their ids.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "netmail/msg_header.h"
#include "support/node_fixture.h"
#include "support/peer_programs.h"

namespace {

namespace fs = std::filesystem;
using testing_support::exists;
using testing_support::make_message;
using testing_support::NodeFixture;
using testing_support::read_bytes;
using testing_support::run_in;
using testing_support::write_bytes;

using testing_support::binkd_program;
using testing_support::crashmail_program;
using testing_support::crashwrite_program;
using testing_support::timeout_program;

// A loopback port that nothing listens on at the moment.
int free_port() {
  // Binding to port 0 lets the kernel pick a free loopback port, which getsockname reads back. The
  // socket is closed before returning, so the port is only known to be free at that moment.
  // Callers check for -1 and for two calls giving the same number.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd);
    return -1;
  }
  close(fd);
  return ntohs(a.sin_port);
}

// True only when something accepts a TCP connection on that loopback port. It is used to wait
// until a peer listens.
bool port_answers(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// A peer running in the background; stopped by its process id.
class BackgroundPeer {
 public:
  // Forks the peer in its own directory, with the child's stdout and stderr both going to peer.out
  // there. execv does not search PATH, so argv[0] must be a path to the program. The child ends
  // with 126 when chdir fails or 127 when exec fails, and never returns into the test.
  BackgroundPeer(const std::string& dir, const std::vector<std::string>& argv) {
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(dir.c_str()) != 0) _exit(126);
      std::string log = dir + "/peer.out";
      FILE* out = freopen(log.c_str(), "w", stdout);
      (void)out;
      // Points stderr at the redirected stdout so both streams land in peer.out.
      dup2(1, 2);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
  }
  // Asks the peer to stop with SIGTERM and polls for up to 50 × 100 ms = 5 s. If it is still
  // running, SIGKILL and a blocking waitpid reap it. Only the forked pid is ever signalled.
  ~BackgroundPeer() {
    // A failed fork leaves pid_ at -1, and then there is nothing to stop.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 50; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

// Little-endian 16-bit read: bytes 0x34 0x12 give 0x1234. Each byte is cast to unsigned char first
// so a byte of 0x80 or more is not sign-extended.
std::uint16_t get16(const std::string& s, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8));
}
// Little-endian 32-bit read built from two 16-bit halves, with the lower address holding the low
// half.
std::uint32_t get32(const std::string& s, std::size_t at) { return get16(s, at) | (std::uint32_t{get16(s, at + 2)} << 16); }

// The stored header fields of a *.msg file.
netmail::MsgHeader header_of(const std::string& bytes) {
  // A header that fails to decode marks the test failed but still returns the default-constructed
  // header.
  netmail::MsgHeader h;
  EXPECT_TRUE(netmail::decode_msg_header(
      platform::Bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), h));
  return h;
}

// The messages of a directory, by subject: header and text up to its NUL.
std::map<std::string, std::pair<netmail::MsgHeader, std::string>> messages_of(const std::string& dir) {
  // Keyed by subject, so two messages with the same subject keep only the last one read. The tests
  // give each message a distinct subject.
  std::map<std::string, std::pair<netmail::MsgHeader, std::string>> out;
  for (auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() != ".msg") continue;
    std::string bytes = read_bytes(e.path().string());
    netmail::MsgHeader h = header_of(bytes);
    // The text starts after the 190-byte stored header, and a file no longer than the header gives
    // empty text. When there is no NUL, find returns npos and the whole rest is kept.
    std::string text = bytes.size() > 190 ? bytes.substr(190) : "";
    out[h.subject] = {h, text.substr(0, text.find('\0'))};
  }
  return out;
}

// One message of a JAM base, the fields the tests look at.
struct JamMessage {
  std::map<int, std::vector<std::string>> subfields;  // by LoID
  std::string text;
};

// Walks the .jhr file after its 1024-byte base header, one message header at a time. Each header
// starts with the "JAM\0" signature and has 76 fixed bytes followed by its subfields. The subfield
// length, text offset and text length are read at offsets 8, 60 and 64, and the text is cut from
// .jdt. Reading stops at the first place without a full header or signature.
std::vector<JamMessage> read_jam(const std::string& base) {
  std::vector<JamMessage> out;
  std::string jhr = read_bytes(base + ".jhr");
  std::string jdt = read_bytes(base + ".jdt");
  std::size_t pos = 1024;
  while (pos + 76 <= jhr.size() && jhr.compare(pos, 4, std::string("JAM\0", 4)) == 0) {
    std::uint32_t sub_len = get32(jhr, pos + 8);
    std::uint32_t offset = get32(jhr, pos + 60);
    std::uint32_t txt_len = get32(jhr, pos + 64);
    JamMessage m;
    std::size_t p = pos + 76;
    // The subfield area is clamped to the file size so a length running past the end cannot read
    // beyond it.
    std::size_t end = std::min(jhr.size(), p + sub_len);
    // Each subfield is a 16-bit LoID, two skipped bytes, a 32-bit length and then the data, so p
    // advances by 8 plus that length. Several subfields with one LoID are all kept in order.
    while (p + 8 <= end) {
      int id = get16(jhr, p);
      std::uint32_t len = get32(jhr, p + 4);
      m.subfields[id].push_back(jhr.substr(p + 8, len));
      p += 8 + len;
    }
    // An offset past the end of .jdt gives empty text instead of throwing from substr.
    m.text = jdt.substr(std::min<std::size_t>(offset, jdt.size()), txt_len);
    out.push_back(m);
    // The next message header is expected right after this one's subfield area.
    pos = end;
  }
  return out;
}

class BsoPeers : public NodeFixture {
 protected:
  void SetUp() override {
    NodeFixture::SetUp();
    // The log mask and UTC offset apply to every run. The offset shows up as .UTC+03 in the Via
    // line the crashmail test checks.
    config.log_mask = 0x01FF;
    config.utc_offset = "+03";
  }
  // Scripts run in the order use_script adds them, and each one here selects its messages by
  // subject.
  void use_script(const std::string& name, const std::string& lines) {
    write_bytes(path(name), lines);
    scripts.push_back(name);
  }
};

// Two binkd nodes run on loopback, with A polling B using the outbound Veskaro builds. First the
// busy flags must keep binkd from sending anything. Once they are removed, one session must
// deliver all packets, attachments and the file request.
TEST_F(BsoPeers, BinkdSendsTheOutboundAndHonoursTheBusyFlag) {
  if (!exists(binkd_program)) GTEST_SKIP() << "binkd is not installed";
  int port_a = free_port();
  int port_b = free_port();
  ASSERT_GT(port_a, 0);
  ASSERT_GT(port_b, 0);
  // free_port releases its port, so two calls could return the same number.
  ASSERT_NE(port_a, port_b);
  const std::string a = dir + "/A";
  const std::string b = dir + "/B";
  for (const char* d : {"/A/in", "/A/inb", "/B/in", "/B/inb", "/B/out", "/files"}) fs::create_directories(dir + d);
  // Writes <name>.cfg for one binkd node. It holds the fidonet domain with its outbound root and
  // default zone 2, its own addresses, a loopback listen port, two inbounds, a log, and the peer's
  // address and port. extra appends further lines.
  auto binkd_config = [&](const std::string& name, const std::string& self, int port, const std::string& outbound,
                          const std::string& peer, int peer_port, const std::string& extra) {
    std::string c = "domain fidonet " + outbound + " 2\n"
                    "address " + self + "\n"
                    "sysname " + name + "\nsysop sysop\nlocation loopback\nnodeinfo 115200,TCP,BINKP\n"
                    "listen 127.0.0.1:" + std::to_string(port) + "\nbindaddr 127.0.0.1\n"
                    "inbound " + dir + "/" + name + "/in\ninbound-nonsecure " + dir + "/" + name + "/inb\n"
                    "log " + dir + "/" + name + ".log\nloglevel 6\nconlog 0\n"
                    "node " + peer + " 127.0.0.1:" + std::to_string(peer_port) + " -\n" + extra;
    write_bytes(dir + "/" + name + ".cfg", c);
  };
  // B answers for its node, one of its points and an address in zone 3. A
  // calls one at a time: parallel calls to B's addresses would lock each
  // other out.
  binkd_config("A", "2:450/12@fidonet", port_a, dir + "/outbound", "2:5020/1@fidonet", port_b,
               "maxclients 1\n"
               "node 2:5020/1.5@fidonet 127.0.0.1:" + std::to_string(port_b) + " -\n"
               "node 3:100/1@fidonet 127.0.0.1:" + std::to_string(port_b) + " -\n");
  // B lists as its own all three addresses A calls, so one B process answers each of them.
  binkd_config("B", "2:5020/1@fidonet 2:5020/1.5@fidonet 3:100/1@fidonet", port_b, b + "/out", "2:450/12@fidonet",
               port_a, "");

  // Node A's outbound, written by Veskaro.
  domains = {core::DomainRecord{"@fidonet", "outbound", 1, 1, 2, "2,3"}};
  // Distinct sizes and contents let the received files be told apart and make the '#' truncation
  // visible afterwards.
  write_bytes(path("files/k.txt"), std::string(100, 'k'));
  write_bytes(path("files/t.txt"), std::string(50, 't'));
  write_bytes(path("files/p.txt"), "plain\n");
  // The shared INTL and MSGID prefix for mail from 2:450/12 to 2:5020/1; each message adds its own
  // serial.
  const std::string intl = "\1INTL 2:5020/1 2:450/12\r\1MSGID: 2:450/12 ";
  write_bytes(path("netmail/1.msg"), make_message("Ann", "Joe", "pack", 450, 12, 5020, 1, 0, intl + "1\rTo the node\r"));
  write_bytes(path("netmail/2.msg"), make_message("Ann", "Pat", "packpkt", 450, 12, 5020, 1, 0,
                                                  intl + "2\r\1TOPT 5\rTo the point\r"));
  write_bytes(path("netmail/3.msg"), make_message("Ann", "Zed", "pack", 450, 12, 100, 1, 0,
                                                  "\1INTL 3:100/1 2:450/12\r\1MSGID: 2:450/12 3\rTo zone 3\r"));
  write_bytes(path("netmail/4.msg"), make_message("Ann", "Joe", "files/k.txt", 450, 12, 5020, 1, 0,
                                                  intl + "4\r"));
  write_bytes(path("netmail/5.msg"), make_message("Ann", "Joe", "files/p.txt", 450, 12, 5020, 1, 0, intl + "5\r"));
  write_bytes(path("netmail/6.msg"), make_message("Ann", "Joe", "files.lst", 450, 12, 5020, 1, 0, intl + "6\r"));
  // Subject "pack" matches 1.msg and 3.msg, one per zone. They land as crash packets in outbound
  // and in the zone-3 outbound.003.
  use_script("pack.scr", "SUBJ pack\nPACK c\n");
  use_script("packpkt.scr", "SUBJ packpkt\nPACKPKT c\n");
  // k.txt is attached with 'k', and t.txt is attached with 't' after the subject is rewritten. The
  // .clo checked below lists them with '^' and '#' prefixes, and lists the plain attach of
  // plain.scr with none.
  use_script("attach.scr", "INSUBJ k.txt\nATTACH c 2:5020/1 k\nSETSUBJ files/t.txt\nATTACH c 2:5020/1 t\n");
  use_script("plain.scr", "SUBJ files/p.txt\nATTACH c\n");
  use_script("freq.scr", "SUBJ files.lst\nFREQ\n");
  // Sets a .bsy flag for each of the three destinations, so the first binkd poll finds nothing it
  // may send.
  use_script("busy.scr", "SUBJ files.lst\nBUSYSYSTEMSET 2:5020/1\nBUSYSYSTEMSET 2:5020/1.5\nBUSYSYSTEMSET 3:100/1\n");
  write_config();
  ASSERT_EQ(run().exit_code, 0);

  const std::string out = dir + "/outbound";
  std::set<std::string> written;
  // Packets are keyed by their bytes because B receives them under other names. The same map also
  // detects two packets with equal content.
  std::map<std::string, std::string> packets;  // what B must receive, by content
  // The recursive walk includes the point directory 139c0001.pnt. outbound.003 is a separate root
  // for zone 3.
  for (auto& e : fs::recursive_directory_iterator(dir + "/outbound")) {
    if (e.is_directory()) continue;
    std::string rel = fs::relative(e.path(), dir).string();
    written.insert(rel);
    if (rel.ends_with(".cut") || rel.ends_with(".pkt")) packets[read_bytes(e.path().string())] = rel;
  }
  for (auto& e : fs::directory_iterator(dir + "/outbound.003")) {
    std::string rel = fs::relative(e.path(), dir).string();
    written.insert(rel);
    if (rel.ends_with(".cut")) packets[read_bytes(e.path().string())] = rel;
  }
  // Names follow the BSO scheme of net and node in four hex digits each: 2:5020/1 is 139c0001, and
  // 3:100/1 is 00640001 in the zone-3 outbound. Point 5 becomes 00000005 inside the .pnt
  // directory.
  const std::set<std::string> expected_files = {
      "outbound/139c0001.cut", "outbound/139c0001.clo", "outbound/139c0001.req", "outbound/139c0001.bsy",
      "outbound/139c0001.pnt/00000005.pkt", "outbound/139c0001.pnt/00000005.clo",
      "outbound/139c0001.pnt/00000005.bsy", "outbound.003/00640001.cut", "outbound.003/00640001.bsy"};
  EXPECT_EQ(written, expected_files);
  EXPECT_EQ(read_bytes(out + "/139c0001.clo"),
            "^" + dir + "/files/k.txt\n#" + dir + "/files/t.txt\n" + dir + "/files/p.txt\n");
  // Three distinct packets: the two crash packets and the point packet.
  ASSERT_EQ(packets.size(), 3u);

  // B runs as a server for the rest of the test and is stopped when node_b leaves scope.
  BackgroundPeer node_b(b, {binkd_program, "-s", dir + "/B.cfg"});
  // Waits up to 100 × 50 ms = 5 s for B to accept connections.
  for (int i = 0; i < 100 && !port_answers(port_b); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(port_answers(port_b)) << "binkd B does not listen";

  // The busy flags keep binkd away: nothing moves.
  auto poll = run_in(a, timeout_program, {"20", binkd_program, "-p", dir + "/A.cfg"}, {}, 30);
  // The poll runs under timeout's 20 s limit and run_in's 30 s limit, and the exit code of zero is
  // expected.
  EXPECT_EQ(poll.exit_code, 0) << poll.console;
  // binkd finds its queue empty because every destination is flagged busy.
  EXPECT_NE(read_bytes(dir + "/A.log").find("the queue is empty"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(b + "/inb"));
  EXPECT_TRUE(fs::is_empty(b + "/in"));
  // The outbound is untouched, .bsy files included.
  for (const std::string& f : expected_files) EXPECT_TRUE(exists(path(f))) << f;

  // Flags gone: one session delivers everything.
  scripts.clear();
  // scripts was cleared, so only the unset script runs on this pass. Packing and attaching are not
  // repeated.
  use_script("unbusy.scr", "SUBJ files.lst\nBUSYSYSTEMUNSET 2:5020/1\nBUSYSYSTEMUNSET 2:5020/1.5\n"
                           "BUSYSYSTEMUNSET 3:100/1\n");
  write_config();
  ASSERT_EQ(run().exit_code, 0);
  poll = run_in(a, timeout_program, {"20", binkd_program, "-p", dir + "/A.cfg"}, {}, 30);
  EXPECT_EQ(poll.exit_code, 0) << poll.console;

  // Gathers both of B's inbounds by file name. Packets are then matched by bytes, since their
  // names differ from A's.
  std::map<std::string, std::string> received;  // name -> bytes
  for (const char* d : {"/in", "/inb"})
    for (auto& e : fs::directory_iterator(b + d)) received[e.path().filename().string()] = read_bytes(e.path().string());
  std::set<std::string> received_packets;
  int requests = 0;
  for (auto& [name, bytes] : received) {
    if (name.ends_with(".pkt")) received_packets.insert(bytes);
    if (name.ends_with(".req")) {
      ++requests;
      EXPECT_EQ(bytes, "files.lst\n");
    }
  }
  // Each packet A held must arrive exactly once.
  for (auto& [bytes, from] : packets) EXPECT_EQ(received_packets.count(bytes), 1u) << from;
  EXPECT_EQ(received_packets.size(), 3u);
  EXPECT_EQ(requests, 1);
  // operator[] yields an empty string for a file that did not arrive, so the comparison then
  // fails.
  EXPECT_EQ(received["k.txt"], std::string(100, 'k'));
  EXPECT_EQ(received["t.txt"], std::string(50, 't'));
  EXPECT_EQ(received["p.txt"], "plain\n");

  // A's outbound as binkd leaves it: everything sent is gone, '^' files
  // deleted, '#' files truncated, plain ones kept.
  for (const std::string& f : expected_files) EXPECT_FALSE(exists(path(f))) << f;
  EXPECT_FALSE(exists(path("files/k.txt")));
  EXPECT_EQ(fs::file_size(path("files/t.txt")), 0u);
  EXPECT_EQ(read_bytes(path("files/p.txt")), "plain\n");
}

// Veskaro packs one netmail and makes one netmail and one echomail packet. crashmail tosses all
// three into its *.msg netmail area and a JAM area, and the stored fields are checked.
TEST_F(BsoPeers, CrashmailTossesPackedAndMadePackets) {
  if (!exists(crashmail_program)) GTEST_SKIP() << "crashmail is not installed";
  const std::string cm = dir + "/cm";
  for (const char* d : {"/in", "/out", "/tmp", "/pktdir", "/netmail", "/bad", "/jam"}) fs::create_directories(cm + d);
  // crashmail's own address is 2:5020/1, the destination of every message here. Anything rejected
  // as a dupe or otherwise would go to the BAD area, which must stay empty.
  write_bytes(cm + "/cm.prefs",
              "LOGFILE \"" + cm + "/cm.log\"\nLOGLEVEL 3\nDUPEFILE \"" + cm + "/dupes\" 200000\nDUPEMODE BAD\n"
              "INBOUND \"" + cm + "/in\"\nOUTBOUND \"" + cm + "/out\"\nTEMPDIR \"" + cm + "/tmp\"\n"
              "CREATEPKTDIR \"" + cm + "/pktdir\"\nPACKETDIR \"" + cm + "/pktdir\"\nSTATSFILE \"" + cm + "/stats\"\n"
              "AKA 2:5020/1\nNETMAIL \"NETMAIL\" 2:5020/1 MSG \"" + cm + "/netmail\"\n"
              "AREA \"BAD\" 2:5020/1 MSG \"" + cm + "/bad\"\nAREA \"TEST.AREA\" 2:5020/1 JAM \"" + cm + "/jam/test\"\n"
              "NOROUTE\n");

  // MAKEPKT writes its packets into pkt, apart from the outbound that PACK uses.
  config.pkt_dir = "pkt";
  fs::create_directories(path("pkt"));
  domains = {core::DomainRecord{"@fidonet", "outbound", 1, 1, 2, "2"}};
  const std::string text = "\1INTL 2:5020/1 2:450/12\r\1MSGID: 2:450/12 1a2b3c4d\r\1PID: Editor 1\r"
                           "\1FLAGS DIR\rHello Joe,\rsecond line.\r";
  std::string message = make_message("Ann Sender", "Joe Receiver", "Packed netmail", 450, 12, 5020, 1, 0x0103, text);
  write_bytes(path("netmail/1.msg"), message);
  // The template's ~F and ~S take the scanned message's from name and subject, as both made texts
  // show.
  write_bytes(path("report.tpl"), "Report for ~F about ~S\rLine two\r");
  // PACK n writes the normal-flavour 139c0001.out for 2:5020/1 with password pw. Each MAKEPKT
  // makes a packet to 2:5020/1: one for netmail from point 2:450/12.3, one for TEST.AREA from
  // 2:450/12.
  use_script("r.scr",
             "PACK n 2:5020/1 2:450/12 pw\n"
             "MAKEPKT \"Veskaro Robot\" 2:450/12.3 \"Sysop Joe\" 2:5020/1 \"Made netmail\" netmail report.tpl 2:5020/1\n"
             "MAKEPKT \"Veskaro Robot\" 2:450/12 \"All\" 2:5020/1 \"Made echo\" TEST.AREA report.tpl 2:5020/1\n");
  write_config();
  ASSERT_EQ(run().exit_code, 0);
  // The packed file gets a .pkt name in crashmail's inbound so it is tossed with the others.
  fs::copy_file(path("outbound/139c0001.out"), cm + "/in/0000abcd.pkt");
  std::vector<std::string> made;
  for (auto& e : fs::directory_iterator(path("pkt"))) {
    made.push_back(read_bytes(e.path().string()));
    fs::copy_file(e.path(), cm + "/in/" + e.path().filename().string());
  }
  // The two packets in pkt are one per MAKEPKT line.
  ASSERT_EQ(made.size(), 2u);

  // The toss runs under timeout's 30 s limit and run_in's 40 s limit.
  auto toss = run_in(cm, timeout_program, {"30", crashmail_program, "SETTINGS", cm + "/cm.prefs", "TOSSDIR", cm + "/in",
                                           "NOSECURITY"}, {}, 40);
  EXPECT_EQ(toss.exit_code, 0) << toss.console;
  // An empty inbound means crashmail took all three packets, and an empty bad area means it
  // rejected none.
  EXPECT_TRUE(fs::is_empty(cm + "/in")) << read_bytes(cm + "/cm.log");
  EXPECT_TRUE(fs::is_empty(cm + "/bad"));

  auto stored = messages_of(cm + "/netmail");
  ASSERT_EQ(stored.size(), 2u);
  const auto& [packed_header, packed_text] = stored["Packed netmail"];
  EXPECT_EQ(packed_header.from_name, "Ann Sender");
  EXPECT_EQ(packed_header.to_name, "Joe Receiver");
  EXPECT_EQ(packed_header.date_time, "16 Dec 26  06:00:00");
  EXPECT_EQ(packed_header.orig_net, 450);
  EXPECT_EQ(packed_header.orig_node, 12);
  EXPECT_EQ(packed_header.dest_net, 5020);
  EXPECT_EQ(packed_header.dest_node, 1);
  // PVT and CRA as packed; crashmail marks an imported netmail sent and not local.
  EXPECT_EQ(packed_header.attribute & ~(netmail::attr_snt | netmail::attr_loc), 0x0003);
  // Every control line and the body as packed, and the Via line.
  ASSERT_TRUE(packed_text.starts_with(text)) << packed_text;
  // What follows the packed text is the Via line Veskaro added when packing, carrying the UTC
  // offset from SetUp.
  std::string via = packed_text.substr(text.size());
  EXPECT_TRUE(via.starts_with("\1Via 2:450/12 @")) << via;
  EXPECT_TRUE(via.ends_with(".UTC+03 Veskaro 3.08/Win32\r")) << via;

  const auto& [made_header, made_text] = stored["Made netmail"];
  EXPECT_EQ(made_header.from_name, "Veskaro Robot");
  EXPECT_EQ(made_header.to_name, "Sysop Joe");
  EXPECT_EQ(made_header.orig_net, 450);
  EXPECT_EQ(made_header.orig_node, 12);
  EXPECT_EQ(made_header.dest_net, 5020);
  EXPECT_EQ(made_header.dest_node, 1);
  EXPECT_EQ(made_header.attribute & netmail::attr_pvt, netmail::attr_pvt);
  // Only the length of the made message's date is checked, not its value.
  EXPECT_EQ(made_header.date_time.size(), 19u);
  // Origin point 3 gives an FMPT line, and the MSGID uses the full origin including the point.
  EXPECT_TRUE(made_text.starts_with("\1INTL 2:5020/1 2:450/12\r\1FMPT 3\r\1MSGID: 2:450/12.3 ")) << made_text;
  // The rendered template is followed by an empty line and Veskaro's tearline.
  EXPECT_NE(made_text.find("\rReport for Ann Sender about Packed netmail\rLine two\r\r--- Veskaro 3.08/Win32"),
            std::string::npos);
  EXPECT_NE(made_text.find("\r * Origin: Veskaro 3.08/Win32"), std::string::npos);
  EXPECT_TRUE(made_text.ends_with("(2:450/12.3)\r")) << made_text;

  // The echomail: its JAM header fields and text.
  ASSERT_TRUE(exists(cm + "/jam/test.jhr"));
  // Reads the JAM base crashmail wrote for TEST.AREA.
  std::vector<JamMessage> jam = read_jam(cm + "/jam/test");
  ASSERT_EQ(jam.size(), 1u);
  JamMessage& echo = jam[0];
  EXPECT_EQ(echo.subfields[2], std::vector<std::string>{"Veskaro Robot"});  // sender
  EXPECT_EQ(echo.subfields[3], std::vector<std::string>{"All"});            // receiver
  EXPECT_EQ(echo.subfields[6], std::vector<std::string>{"Made echo"});      // subject
  ASSERT_EQ(echo.subfields[4].size(), 1u);                                   // MSGID
  EXPECT_TRUE(echo.subfields[4][0].starts_with("2:450/12 ")) << echo.subfields[4][0];
  // 17 characters: "2:450/12 " takes 9, leaving 8 for the serial.
  EXPECT_EQ(echo.subfields[4][0].size(), 17u);
  EXPECT_TRUE(echo.text.starts_with("Report for Ann Sender about Packed netmail\rLine two\r\r--- Veskaro 3.08/Win32"))
      << echo.text;
  EXPECT_NE(echo.text.find("\r * Origin: Veskaro 3.08/Win32"), std::string::npos);
  EXPECT_NE(echo.text.find("(2:450/12)\r"), std::string::npos);
}

// crashwrite writes two netmail packets into inbound. /U unpacks them into netmail, then the scan
// with route.scr packs every message for net 450 into the outbound.
TEST_F(BsoPeers, UnpackerReadsCrashwritePacketsAndTheScanRoutesThem) {
  if (!exists(crashwrite_program)) GTEST_SKIP() << "crashwrite is not installed";
  fs::create_directories(path("inbound"));
  write_bytes(path("body1.txt"), "First body line\nSecond line\n");
  write_bytes(path("body2.txt"), "To a point\n");
  // Runs crashwrite under a 10 s limit, then waits just over a second so the next packet gets a
  // different name.
  auto write_packet = [&](const std::vector<std::string>& args) {
    std::vector<std::string> all = {"10", crashwrite_program, "DIR", dir + "/inbound"};
    all.insert(all.end(), args.begin(), args.end());
    auto r = run_in(dir, timeout_program, all, {}, 20);
    EXPECT_EQ(r.exit_code, 0) << r.console;
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // packet names come from the clock
  };
  write_packet({"FROMNAME", "Ann", "FROMADDR", "2:5020/1", "TONAME", "Joe", "TOADDR", "2:450/77", "SUBJECT",
                "Routed one", "TEXT", dir + "/body1.txt"});
  write_packet({"FROMNAME", "Bea", "FROMADDR", "2:5020/2", "TONAME", "Pat", "TOADDR", "2:450/77.5", "SUBJECT",
                "Routed two", "TEXT", dir + "/body2.txt"});
  std::vector<std::string> pkts;
  for (auto& e : fs::directory_iterator(path("inbound"))) pkts.push_back(e.path().filename().string());
  // Two packets show the wait kept their names apart.
  ASSERT_EQ(pkts.size(), 2u);

  domains = {core::DomainRecord{"@fidonet", "outbound", 1, 1, 2, "2"}};
  // TONET 450 matches both messages, the one for the node and the one for its point.
  use_script("route.scr", "TONET 450\nPACK n\n");
  write_config();
  auto r = run({"/U", "inbound", "netmail"});
  EXPECT_EQ(r.exit_code, 0) << r.console;
  // An empty inbound means both packets were unpacked.
  EXPECT_TRUE(fs::is_empty(path("inbound")));
  auto stored = messages_of(path("netmail"));
  ASSERT_EQ(stored.size(), 2u);
  const auto& [h1, t1] = stored["Routed one"];
  EXPECT_EQ(h1.from_name, "Ann");
  EXPECT_EQ(h1.to_name, "Joe");
  EXPECT_EQ(h1.orig_net, 5020);
  EXPECT_EQ(h1.orig_node, 1);
  EXPECT_EQ(h1.dest_net, 450);
  EXPECT_EQ(h1.dest_node, 77);
  EXPECT_EQ(h1.date_time.size(), 19u);
  // The unpacked message gains an INTL line, and the body's newlines become carriage returns.
  EXPECT_TRUE(t1.starts_with("\1INTL 2:450/77 2:5020/1\r")) << t1;
  EXPECT_NE(t1.find("First body line\rSecond line\r"), std::string::npos) << t1;
  const auto& [h2, t2] = stored["Routed two"];
  EXPECT_EQ(h2.dest_node, 77);
  // The point destination is kept as TOPT 5, while the header holds node 77.
  EXPECT_NE(t2.find("\1TOPT 5\r"), std::string::npos) << t2;

  // The scan routed both: the node's packet and the point's packet hold them.
  std::string node_packet = read_bytes(path("outbound/01c2004d.out"));
  // 01c2004d is net 450 and node 77 in hex. Point 5 has its own packet, 00000005.out, under the
  // .pnt directory.
  std::string point_packet = read_bytes(path("outbound/01c2004d.pnt/00000005.out"));
  // In the packed message, the to name, from name and subject are NUL-terminated strings in that
  // order. The length 19 is 4 + 4 + 11 bytes, NULs included.
  EXPECT_NE(node_packet.find(std::string("Joe\0Ann\0Routed one\0", 19)), std::string::npos);
  // Packing appended a Via line right after the body.
  EXPECT_NE(node_packet.find("First body line\rSecond line\r\1Via 2:450/12 @"), std::string::npos);
  EXPECT_NE(point_packet.find(std::string("Pat\0Bea\0Routed two\0", 19)), std::string::npos);
  EXPECT_EQ(get16(point_packet, 52), 5);  // destination point in the packet header
  // The message text's closing NUL followed by the packet's two closing zero bytes.
  EXPECT_TRUE(node_packet.ends_with(std::string(3, '\0')));
}

}  // namespace
