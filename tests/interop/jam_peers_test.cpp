// JAM echo bases shared with real peers: jamnntpd (a JAM reader) serves the
// bases over NNTP and every message must read back with its sender, subject,
// body and origin line; crashmail (a tosser) tosses echomail into a base that
// Veskaro created, and Veskaro posts into a base that crashmail created,
// without either losing the other's messages.
//
// jamnntpd runs inside a private network namespace (unshare -n, loopback
// only). Its Debian build steps through the index in 16-byte records, so it
// serves a copy of the base whose index has 8 zero bytes after each record;
// the base itself is never touched by it. Every peer runs under `timeout`.
#include <filesystem>
#include <vector>

#include "support/node_fixture.h"
#include "support/peer_programs.h"

namespace {

namespace fs = std::filesystem;
using testing_support::exists;
using testing_support::NodeFixture;
using testing_support::read_bytes;
using testing_support::run_in;
using testing_support::write_bytes;

using testing_support::crashmail_program;
using testing_support::crashwrite_program;
using testing_support::jamnntpd_program;
using testing_support::timeout_program;
using testing_support::unshare_program;
const char echo_tag[] = "TEST.ECHO";
const char own_address[] = "2:450/12";

const std::string veskaro_tearline = "--- Veskaro 3.08/Win32 netmail tracker";
const std::string veskaro_origin = " * Origin: Veskaro 3.08/Win32 netmail tracker (2:450/12)";

// iproute2's `ip` lives in /bin or /sbin, depending on the usr merge.
const std::string ip_bin = [] {
  for (const char* p : {"/usr/sbin/ip", "/sbin/ip", "/bin/ip", "/usr/bin/ip"})
    if (exists(p)) return std::string(p);
  return std::string("/usr/sbin/ip");
}();

struct Article {
  std::string from_name;
  std::string subject;
  std::string body_line;  // a line that only this message holds
  bool by_veskaro;
};

class JamPeers : public NodeFixture {
 protected:
  void SetUp() override {
    NodeFixture::SetUp();
    scripts.push_back("rules.vsc");
    base = dir + "/echo/test";
    fs::create_directories(dir + "/echo");
    write_bytes(path("netmail/1.msg"),
                testing_support::make_message("Fred From", "Tina To", "Test", 5020, 1, 450, 12, 0x0101,
                                              "\x01INTL 2:450/12 2:5020/1\r\x01MSGID: 2:5020/1 1\rHello\r"));
  }

  // Why the test cannot run here (a peer missing, no private network
  // namespace allowed), or empty.
  std::string unavailable(std::initializer_list<std::string> programs) {
    for (const std::string& p : programs)
      if (!exists(p)) return p + " is not installed";
    auto probe = run_in(dir, timeout_program, {"10", unshare_program, "-n", "/bin/true"}, {}, 20);
    if (probe.exit_code != 0) return "no private network namespace: " + probe.console;
    return {};
  }

  // Veskaro posts `count` messages to the base in one run; each gets its own
  // subject and body line, numbered on from `first`.
  void veskaro_posts(int first, int count) {
    std::string script;
    for (int k = first; k < first + count; ++k) {
      const std::string n = std::to_string(k);
      write_bytes(path("t" + n + ".tpl"), "Body line of posting " + n + " from ~F\r");
      script += "WRITETOJAMECHO " + base + " \"Veskaro Robot\" " + own_address + " \"All\" t" + n +
                ".tpl \"Posting " + n + "\"\n";
      expected.push_back({"Veskaro Robot", "Posting " + n, "Body line of posting " + n + " from Fred From", true});
    }
    write_config();
    write_bytes(path("rules.vsc"), script);
    auto r = run({"/Q"});
    ASSERT_EQ(r.exit_code, 0) << r.console;
    ASSERT_EQ(log().find("! "), std::string::npos) << log();
  }

  // `netmail_area`: crashmail's NETMAIL line after the aka ("MSG <dir>" by default).
  // `route`: crashmail routes every netmail straight to its destination
  // (for SCAN) instead of only tossing.
  void write_crashmail_settings(const std::string& netmail_area = "", bool route = false) {
    fs::create_directories(dir + "/cm/in");
    for (const char* d : {"out", "tmp", "pkt", "netmail", "bad", "toss"}) fs::create_directories(dir + "/cm/" + d);
    const std::string cm = dir + "/cm/";
    write_bytes(cm + "cm.prefs",
                "LOGFILE \"" + cm + "cm.log\"\nLOGLEVEL 3\nDUPEFILE \"" + cm + "dupes\" 200000\nDUPEMODE BAD\n"
                "INBOUND \"" + cm + "in\"\nOUTBOUND \"" + cm + "out\"\nTEMPDIR \"" + cm + "tmp\"\n"
                "CREATEPKTDIR \"" + cm + "tmp\"\nPACKETDIR \"" + cm + "pkt\"\nSTATSFILE \"" + cm + "stats\"\n"
                "AKA " + own_address + "\nNETMAIL \"NETMAIL\" " + own_address + " " +
                    (netmail_area.empty() ? "MSG \"" + cm + "netmail\"" : netmail_area) + "\n"
                "AREA \"BAD\" " + own_address + " MSG \"" + cm + "bad\"\n"
                "AREA \"" + echo_tag + "\" " + own_address + " JAM \"" + base + "\"\n" +
                    (route ? "ROUTE \"*:*/*.*\" \"*:*/*.*\" " + std::string(own_address) + "\n" : "NOROUTE\n"));
  }

  // crashwrite makes an echomail packet and crashmail tosses it, per message.
  void crashmail_tosses(int first, int count) {
    const std::string cm = dir + "/cm/";
    for (int k = first; k < first + count; ++k) {
      const std::string n = std::to_string(k);
      write_bytes(cm + "text.txt", "Body line of tossed message " + n + "\r\n");
      auto w = run_in(cm, timeout_program,
                      {"30", crashwrite_program, "DIR", cm + "toss", "FROMNAME", "Carl Crash", "FROMADDR", "2:5020/" + n,
                       "TONAME", "All", "TOADDR", own_address, "PKTTOADDR", own_address, "SUBJECT", "Tossed " + n,
                       "AREA", echo_tag, "TEXT", cm + "text.txt"});
      ASSERT_EQ(w.exit_code, 0) << w.console;
      expected.push_back({"Carl Crash", "Tossed " + n, "Body line of tossed message " + n, false});
      // One packet at a time: packet names come from the clock.
      auto t = run_in(cm, timeout_program,
                      {"60", crashmail_program, "SETTINGS", cm + "cm.prefs", "TOSSDIR", cm + "toss", "NOSECURITY"});
      ASSERT_EQ(t.exit_code, 0) << t.console;
      ASSERT_TRUE(fs::is_empty(cm + "toss")) << t.console;  // nothing left over or renamed .bad
      ASSERT_TRUE(fs::is_empty(cm + "bad")) << t.console;
    }
  }

  // Serves a copy of the base (index records stretched to 16 bytes) with
  // jamnntpd on loopback in a private network namespace, and returns the
  // NNTP transcript of GROUP and ARTICLE 1 .. expected+1.
  std::string read_back(const std::string& group = echo_tag) {
    const std::string served = dir + "/served";
    fs::remove_all(served);
    fs::create_directories(served);
    for (const char* ext : {".jhr", ".jdt", ".jlr"}) fs::copy_file(base + ext, served + "/test" + ext);
    const std::string index = read_bytes(base + ".jdx");
    std::string stretched;
    for (std::size_t i = 0; i + 8 <= index.size(); i += 8) stretched += index.substr(i, 8) + std::string(8, '\0');
    write_bytes(served + "/test.jdx", stretched);

    write_bytes(served + "/groups", group + " A " + own_address + " " + served + "/test\n");
    write_bytes(served + "/allow", "127.0.0.1 * -\n");
    write_bytes(served + "/users", "");
    write_bytes(served + "/xlat", "defaultpost iso-8859-1\npost iso-8859-1 LATIN-1\n");
    std::string commands = "GROUP " + group + "\\r\\n";
    for (std::size_t k = 1; k <= expected.size() + 1; ++k) commands += "ARTICLE " + std::to_string(k) + "\\r\\n";
    commands += "QUIT\\r\\n";
    // The server and the client share the namespace; the client waits for
    // the port, talks, and the server is stopped by its process id.
    write_bytes(served + "/serve.sh",
                ip_bin + " link set lo up || exit 90\n" + timeout_program + " 60 " + jamnntpd_program +
                    " -p 5119 -g " + served + "/groups -a " + served + "/allow -u " + served + "/users -x " + served +
                    "/xlat -l " + served + "/nntp.log -noecholog &\n"
                    "pid=$!\n"
                    "for i in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/5119) 2>/dev/null && break; sleep 0.1; done\n"
                    "exec 3<>/dev/tcp/127.0.0.1/5119 || { kill $pid; exit 91; }\n"
                    "printf '" + commands + "' >&3\n"
                    "timeout 20 cat <&3\n"
                    "kill $pid; wait $pid\n"
                    "exit 0\n");
    auto r = run_in(served, timeout_program, {"-k", "5", "90", unshare_program, "-n", "/bin/bash", served + "/serve.sh"}, {}, 120);
    if (r.exit_code != 0) ADD_FAILURE() << "jamnntpd session failed (" << r.exit_code << "): " << r.console;
    return r.console;
  }

  // Every expected message reads back, in order, and nothing else does.
  void expect_all_read_back(const std::string& transcript, const std::string& group = echo_tag) {
    const std::string n = std::to_string(expected.size());
    EXPECT_NE(transcript.find("211 " + n + " 1 " + n + " " + group), std::string::npos) << transcript;
    for (std::size_t k = 1; k <= expected.size(); ++k) {
      const Article& a = expected[k - 1];
      SCOPED_TRACE(a.subject);
      const std::size_t start = transcript.find("\r\n220 " + std::to_string(k) + " ");
      ASSERT_NE(start, std::string::npos) << transcript;
      const std::size_t end = transcript.find("\r\n.\r\n", start);
      ASSERT_NE(end, std::string::npos);
      const std::string article = transcript.substr(start, end - start + 2);
      EXPECT_NE(article.find("\r\nX-JAM-From: " + a.from_name + " <"), std::string::npos) << article;
      EXPECT_NE(article.find("\r\nSubject: " + a.subject + "\r\n"), std::string::npos) << article;
      EXPECT_NE(article.find("\r\n" + a.body_line + "\r\n"), std::string::npos) << article;
      if (a.by_veskaro) {
        EXPECT_NE(article.find("\r\nX-JAM-From: Veskaro Robot <2:450/12>\r\n"), std::string::npos) << article;
        EXPECT_NE(article.find("\r\n" + veskaro_tearline + "\r\n"), std::string::npos) << article;
        // Flowed text stuffs a space before a line that begins with one.
        EXPECT_NE(article.find("\r\n " + veskaro_origin + "\r\n"), std::string::npos) << article;
      }
    }
    EXPECT_NE(transcript.find("\r\n423 "), std::string::npos) << "message " << expected.size() + 1 << " exists";
  }

  std::string base;
  std::vector<Article> expected;
};

TEST_F(JamPeers, JamnntpdReadsEveryPostingAfterOneTwoAndTen) {
  if (auto why = unavailable({jamnntpd_program, unshare_program, ip_bin, timeout_program}); !why.empty()) GTEST_SKIP() << why;
  const int stages[][2] = {{1, 1}, {2, 1}, {3, 8}};
  for (const auto& stage : stages) {
    veskaro_posts(stage[0], stage[1]);
    SCOPED_TRACE(expected.size());
    expect_all_read_back(read_back());
  }
  EXPECT_EQ(read_bytes(base + ".jlr"), "");
}

TEST_F(JamPeers, CrashmailTossesIntoAVeskaroBase) {
  if (auto why = unavailable({crashmail_program, crashwrite_program, jamnntpd_program, unshare_program, ip_bin, timeout_program});
      !why.empty())
    GTEST_SKIP() << why;
  write_crashmail_settings();
  veskaro_posts(1, 1);
  crashmail_tosses(1, 2);
  veskaro_posts(2, 1);
  expect_all_read_back(read_back());
}

TEST_F(JamPeers, VeskaroPostsIntoACrashmailBase) {
  if (auto why = unavailable({crashmail_program, crashwrite_program, jamnntpd_program, unshare_program, ip_bin, timeout_program});
      !why.empty())
    GTEST_SKIP() << why;
  write_crashmail_settings();
  crashmail_tosses(1, 1);
  ASSERT_TRUE(exists(base + ".jhr"));
  veskaro_posts(1, 2);
  crashmail_tosses(2, 1);
  expect_all_read_back(read_back());
}

// A JAM netmail area shared with crashmail: crashmail tosses netmail into
// it, Veskaro scans the base and packs its messages for the mailer, and
// writes new netmail into it that jamnntpd lists with the rest.
TEST_F(JamPeers, CrashmailTossesNetmailIntoAJamAreaThatVeskaroScansAndPacks) {
  if (auto why = unavailable({crashmail_program, crashwrite_program, jamnntpd_program, unshare_program, ip_bin, timeout_program});
      !why.empty())
    GTEST_SKIP() << why;
  const std::string cm = dir + "/cm/";
  write_crashmail_settings("JAM \"" + dir + "/echo/netmail\"");
  base = dir + "/echo/netmail";
  for (int k = 1; k <= 2; ++k) {
    const std::string n = std::to_string(k);
    write_bytes(cm + "text.txt", "Netmail body " + n + "\r\n");
    auto w = run_in(cm, timeout_program,
                    {"30", crashwrite_program, "DIR", cm + "toss", "FROMNAME", "Carl Crash", "FROMADDR", "2:5020/" + n,
                     "TONAME", "Sysop", "TOADDR", own_address, "SUBJECT", "Netmail " + n, "TEXT", cm + "text.txt"});
    ASSERT_EQ(w.exit_code, 0) << w.console;
    auto t = run_in(cm, timeout_program,
                    {"60", crashmail_program, "SETTINGS", cm + "cm.prefs", "TOSSDIR", cm + "toss", "NOSECURITY"});
    ASSERT_EQ(t.exit_code, 0) << t.console;
    ASSERT_TRUE(fs::is_empty(cm + "toss")) << t.console;
  }
  ASSERT_TRUE(exists(base + ".jhr"));

  // Veskaro scans the base: the addresses crashmail keeps in OADDRESS and
  // DADDRESS come back as the INTL line, and PACK writes each message into
  // the node's packet; a MAKEMSG reply goes into the same base.
  config.scan_mask = "JAM:" + base;
  config.log_mask = 0x017D;
  domains = {core::DomainRecord{"@fidonet", "outbound", 1, 1, 2, "2"}};
  write_config();
  write_bytes(path("reply.tpl"), "Your netmail arrived.\r");
  write_bytes(path("rules.vsc"),
              "OUTLOG from ~O to ~D: ~S\nPACK c 2:5020/1 2:450/12\nSETSNT\n"
              "MAKEMSG \"Sysop\" 2:450/12 \"~F\" ~O \"Re: ~S\" reply.tpl\n");
  auto r = run({"/Q"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  const std::string events = log();
  EXPECT_NE(events.find("JAM:" + base + "#1 from 2:5020/1 to 2:450/12: Netmail 1"), std::string::npos) << events;
  EXPECT_NE(events.find("JAM:" + base + "#2 from 2:5020/2 to 2:450/12: Netmail 2"), std::string::npos) << events;
  std::string packets;
  for (const auto& entry : fs::directory_iterator(path("outbound"))) packets += read_bytes(entry.path().string());
  EXPECT_NE(packets.find("Netmail body 1\r"), std::string::npos);
  EXPECT_NE(packets.find("Netmail body 2\r"), std::string::npos);
  EXPECT_NE(packets.find("\x01INTL 2:450/12 2:5020/2\r"), std::string::npos);

  // jamnntpd lists the two tossed messages and the two replies.
  expected = {{"Carl Crash", "Netmail 1", "Netmail body 1", false},
              {"Carl Crash", "Netmail 2", "Netmail body 2", false},
              {"Sysop", "Re: Netmail 1", "Your netmail arrived.", false},
              {"Sysop", "Re: Netmail 2", "Your netmail arrived.", false}};
  expect_all_read_back(read_back("NETMAIL"), "NETMAIL");
}

// Veskaro writes new netmail into a JAM netmail area (MOVE from a *.msg
// folder; MAKEMSG while scanning the area) and crashmail's own SCAN of the
// area exports it into a packet for its BSO outbound.
//
// Debian's amd64 crashmail reads JAM badly: it builds 32-bit fields from
// signed bytes, so a message whose header offset, length or attribute has a
// byte of 0x80 or more is not read. The bases here are ones it can read:
// the MOVE base holds the one message, with short texts and subfields and
// attributes LOCAL, KILLSENT and TYPENET only. MAKEMSG writes into the
// scanned area, so that base holds the scanned message too; its control
// lines are padded so that its subfields take 256 to 307 bytes and the new
// message's header starts at 0x54C to 0x57F, every byte below 0x80 (checked
// below, so a change of layout shows here and not as a missing export).
// Dates are read garbled and are not checked.
TEST_F(JamPeers, CrashmailScanExportsNetmailThatVeskaroWroteIntoAJamArea) {
  if (auto why = unavailable({crashmail_program, timeout_program}); !why.empty()) GTEST_SKIP() << why;
  const std::string cm = dir + "/cm/";
  fs::remove(path("netmail/1.msg"));
  write_bytes(path("reply.tpl"), "Made netmail body\r");
  struct Case {
    const char* name;
    const char* subject;
    const char* body;
  };
  for (const Case& c : {Case{"move", "Moved out", "Moved netmail body"}, Case{"makemsg", "Made here", "Made netmail body"}}) {
    SCOPED_TRACE(c.name);
    const std::string area = dir + "/echo/" + c.name;
    fs::remove_all(dir + "/cm");
    write_crashmail_settings("JAM \"" + area + "\"", true);
    write_config();
    if (std::string(c.name) == "move") {
      // A local message of the *.msg folder, to another node.
      write_bytes(path("netmail/2.msg"),
                  testing_support::make_message("Sysop", "Fred From", c.subject, 450, 12, 5020, 1, 0x0101,
                                                "\x01INTL 2:5020/1 2:450/12\r" + std::string(c.body) + "\r"));
      write_bytes(path("rules.vsc"), "MOVE JAM:" + area + "\n");
      auto r = run({"/Q"});
      ASSERT_EQ(r.exit_code, 0) << r.console;
      ASSERT_EQ(read_bytes(area + ".jdx").size(), 8u);
    } else {
      // The area holds a message to this node (moved in first); the script
      // answers it with MAKEMSG.
      write_bytes(path("netmail/3.msg"),
                  testing_support::make_message("Fred From", "Sysop", "Question " + std::string(62, 'x'), 5020, 1, 450,
                                                12, 0x0000,
                                                "\x01INTL 2:450/12 2:5020/1\r\x01MSGID: 2:5020/1 12345678\r"
                                                "\x01PID: Asker 1.0\r\x01NOTE: " + std::string(70, 'n') + "\rQ?\r"));
      write_bytes(path("rules.vsc"), "MOVE JAM:" + area + "\n");
      auto r = run({"/Q"});
      ASSERT_EQ(r.exit_code, 0) << r.console;
      write_bytes(path("rules.vsc"), "MAKEMSG \"Sysop\" 2:450/12 \"Fred From\" 2:5020/1 \"" + std::string(c.subject) +
                                         "\" reply.tpl\n");
      r = run({"/Q", "/F", "JAM:" + area});
      ASSERT_EQ(r.exit_code, 0) << r.console;
      const std::string index = read_bytes(area + ".jdx");
      ASSERT_EQ(index.size(), 16u);
      std::uint32_t second = 0;  // the second entry's header offset, little-endian
      for (int k = 3; k >= 0; --k) second = second << 8 | static_cast<unsigned char>(index[12 + k]);
      ASSERT_TRUE(second >= 0x54C && second <= 0x57F) << second;
    }
    ASSERT_EQ(log().find("! "), std::string::npos) << log();

    auto s = run_in(cm, timeout_program, {"60", crashmail_program, "SETTINGS", cm + "cm.prefs", "SCAN"});
    ASSERT_EQ(s.exit_code, 0) << s.console;
    const std::string cm_log = read_bytes(cm + "cm.log");
    EXPECT_EQ(cm_log.find("Failed to read"), std::string::npos) << cm_log;
    EXPECT_NE(cm_log.find("1 message exported"), std::string::npos) << cm_log;
    std::string packets;
    for (const auto& entry : fs::recursive_directory_iterator(cm + "out"))
      if (entry.is_regular_file()) packets += read_bytes(entry.path().string());
    ASSERT_FALSE(packets.empty()) << s.console << cm_log;
    // A packed message: type 2, from node 12 to node 1, from net 450 to net
    // 5020 (crashmail writes no INTL within a zone), then after the date
    // to-name, from-name and subject, each ended by a NUL, then the text.
    EXPECT_NE(packets.find(std::string("\x02\x00\x0c\x00\x01\x00\xc2\x01\x9c\x13", 10)), std::string::npos) << packets;
    EXPECT_NE(packets.find(std::string("Fred From") + '\0' + "Sysop" + '\0' + c.subject + '\0'), std::string::npos)
        << packets;
    EXPECT_NE(packets.find(std::string(c.body) + "\r"), std::string::npos) << packets;
  }
}

}  // namespace
