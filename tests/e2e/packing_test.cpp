// Packing end to end: PACK, PACKPKT and MAKEPKT write Type-2 packets that are
// compared byte for byte with packets written by hand from the layout
// tables, and packed mail comes back whole through /U. The clock is frozen
// with libfaketime so that packet headers, Via lines and serials are known.
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "script/templates.h"
#include "support/node_fixture.h"
#include "support/unit_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::exists;
using testing_support::faketime_library;
using testing_support::le16;
using testing_support::make_message;
using testing_support::mask_log_times;
using testing_support::NodeFixture;
using testing_support::read_bytes;
using testing_support::u16_at;
using testing_support::write_bytes;

// 2000-05-17 14:05:09 UTC in seconds since 1970.
constexpr std::uint32_t frozen_seconds = 958572309;

// The packet header of the layout table for 2000-05-17 14:05:09.
std::string expected_header(int o_zone, int o_net, int o_node, int o_point, int d_zone, int d_net, int d_node,
                            int d_point, std::string password) {
  password.resize(8, '\0');
  return le16(o_node) + le16(d_node) + le16(2000) + le16(4) + le16(17) + le16(14) + le16(5) + le16(9) + le16(0) +
         le16(2) + le16(o_net) + le16(d_net) + std::string(2, '\0') + password + le16(o_zone) + le16(d_zone) + le16(0) +
         le16(0x0100) + std::string(2, '\0') + le16(1) + le16(o_zone) + le16(d_zone) + le16(o_point) + le16(d_point) +
         std::string(4, '\0');
}

const std::string via = "\1Via 2:450/12 @20000517.140509.UTC+03 Veskaro 3.08/Win32\r";
const std::string intl_text = "\1INTL 2:5020/1 2:450/12\r\1MSGID: 2:450/12 12345678\r";

class Packing : public NodeFixture {
 protected:
  void SetUp() override {
    NodeFixture::SetUp();
    if (!exists(faketime_library)) GTEST_SKIP() << "libfaketime is not installed";
    config.log_mask = 0x005D;
    config.utc_offset = "+03";
    domains = {core::DomainRecord{"@fidonet", "outbound", 1, 1, 2, "2"}};
  }
  testing_support::RunResult run_frozen(const std::string& script, const std::vector<std::string>& args = {}) {
    write_bytes(path("rules.scr"), script);
    scripts = {"rules.scr"};
    write_config();
    // A sanitizer build wants its runtime first among the libraries; the
    // preloaded clock library comes before it, which is harmless here.
    const char* asan = getenv("ASAN_OPTIONS");
    std::string asan_options = std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                               "verify_asan_link_order=0";
    return testing_support::run_in(dir, VESKARO_BINARY, args,
                                   {std::string("LD_PRELOAD=") + faketime_library, "FAKETIME=2000-05-17 14:05:09",
                                    asan_options});
  }
  // A message from Ann at 2:450/12 to Joe at 2:5020/1.
  void write_message(const std::string& name, const std::string& subject, std::uint16_t attribute,
                     const std::string& text) {
    write_bytes(path("netmail/" + name), make_message("Ann", "Joe", subject, 450, 12, 5020, 1, attribute, text));
  }
  std::uint16_t stored_attribute(const std::string& name) {
    return u16_at(read_bytes(path("netmail/" + name)), 186);
  }
};

// The packed form of a message of write_message, attribute as packed.
std::string expected_message(int attribute, const std::string& subject, const std::string& text) {
  return le16(2) + le16(12) + le16(1) + le16(450) + le16(5020) + le16(attribute) + le16(0) + "16 Dec 26  06:00:00" +
         '\0' + "Joe" + '\0' + "Ann" + '\0' + subject + '\0' + text;
}

TEST_F(Packing, PackWritesTheLaidOutPacketAndChangesTheAttributes) {
  config.packed_clear_attrs = 1 << 7;  // K/S
  config.packed_set_attrs = 1 << 3;    // SNT
  write_message("1.msg", "Test", 0x0181, intl_text + "Hello");
  auto r = run_frozen("PACK c 2:5020/1 2:450/12 secretpassword\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(read_bytes(path("outbound/139c0001.cut")),
            expected_header(2, 450, 12, 0, 2, 5020, 1, 0, "secretpa") +
                expected_message(0x0101, "Test", intl_text + "Hello\r" + via) + std::string(3, '\0'));
  EXPECT_EQ(stored_attribute("1.msg"), 0x0109);
  EXPECT_EQ(mask_log_times(log()),
            "+ TIME VESK netmail/1.msg Message From 2:450/12 to 2:5020/1 Packed to 2:5020/1\n");
}

TEST_F(Packing, TwoPacksShareOnePacketAndTheDefaultsApply) {
  // The origin defaults to the AKA of the destination's zone and net.
  akas = {netmail::AkaRecord{"2", "5020", "2:5020/999"}};
  config.add_intl = 1;
  write_message("1.msg", "One", 0x0002, "\1MSGID: 2:450/12 1\rFirst\n");  // CRA: .cut
  write_message("2.msg", "Two", 0x0002, intl_text + "Second\r");
  write_message("3.msg", "Three", 0x0000, "");
  auto r = run_frozen("PACK\n");
  EXPECT_EQ(r.exit_code, 0);
  const std::string via_aka = "\1Via 2:5020/999 @20000517.140509.UTC+03 Veskaro 3.08/Win32\r";
  // The first has no INTL line and gets one; a text ending in LF gets no CR.
  EXPECT_EQ(read_bytes(path("outbound/139c0001.cut")),
            expected_header(2, 5020, 999, 0, 2, 5020, 1, 0, "") +
                expected_message(0x0002, "One", "\1INTL 2:5020/1 2:450/12\r\1MSGID: 2:450/12 1\rFirst\n" + via_aka) +
                '\0' + expected_message(0x0002, "Two", intl_text + "Second\r" + via_aka) + std::string(3, '\0'));
  // An empty text without control lines: zone 0, so the main address
  // packs it; the INTL line, then the Via line.
  EXPECT_EQ(read_bytes(path("outbound.000/139c0001.out")),
            expected_header(2, 450, 12, 0, 0, 5020, 1, 0, "") +
                expected_message(0, "Three", "\1INTL 0:5020/1 0:450/12\r" + via) + std::string(3, '\0'));
}

// A packet that ends inside a message: the whole messages before the cut are
// unpacked, the cut one is not, and the packet is kept as .bad (numbered when
// the name is taken), neither lost nor unpacked again.
TEST_F(Packing, UnpackerKeepsAPacketThatEndsInsideAMessage) {
  const std::string first = expected_message(0, "First", intl_text + "One\r") + '\0';
  const std::string second = expected_message(0, "Second", intl_text + "Two\r") + '\0';
  const std::string header = expected_header(2, 450, 12, 0, 2, 5020, 1, 0, "");
  fs::create_directory(path("in"));
  write_bytes(path("in/0000abcd.pkt"), header + first + second.substr(0, second.size() - 5));
  write_bytes(path("in/0000abcd.pkt.bad"), "older");
  config.log_mask = 0x005F;  // Warnings as well
  auto r = run_frozen("", {"/U", "in", "netmail"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(exists(path("in/0000abcd.pkt")));
  EXPECT_EQ(read_bytes(path("in/0000abcd.pkt.bad")), "older");
  EXPECT_EQ(read_bytes(path("in/0000abcd.pkt.bad.1")), header + first + second.substr(0, second.size() - 5));
  EXPECT_TRUE(exists(path("netmail/1.msg")));
  EXPECT_FALSE(exists(path("netmail/2.msg")));
  EXPECT_NE(log().find("Packet in/0000abcd.pkt ends inside a message"), std::string::npos) << log();
  EXPECT_TRUE(fs::is_empty(path("in")) || !exists(path("in/.0000abcd.pkt.vsk")));
}

TEST_F(Packing, PackedMailComesBackThroughTheUnpacker) {
  write_message("1.msg", "Round trip", 0x0183, intl_text + "Line one\rLine two\r");
  write_message("2.msg", "Second", 0x0001, intl_text + "Other");
  auto r = run_frozen("PACK n\nDELETE\nPACK n\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(mask_log_times(log()).find("# TIME VESK netmail/1.msg Erased\n"
                                       "! TIME VESK netmail/1.msg Message file does not exist\n"),
            std::string::npos);
  EXPECT_FALSE(exists(path("netmail/1.msg")));
  fs::create_directory(path("in"));
  fs::rename(path("outbound/139c0001.out"), path("in/0000abcd.pkt"));
  r = run_frozen("", {"/U", "in", "netmail"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(exists(path("in/0000abcd.pkt")));
  // Masked with 0x7413: K/S and LOC go, PVT and CRA stay.
  EXPECT_EQ(read_bytes(path("netmail/1.msg")),
            make_message("Ann", "Joe", "Round trip", 450, 12, 5020, 1, 0x0003,
                         intl_text + "Line one\rLine two\r" + via) + '\0');
  EXPECT_EQ(read_bytes(path("netmail/2.msg")),
            make_message("Ann", "Joe", "Second", 450, 12, 5020, 1, 0x0001, intl_text + "Other\r" + via) + '\0');
}

TEST_F(Packing, PackPktListsItsPacketOnce) {
  write_message("1.msg", "One", 0, intl_text + "A\r");
  write_message("2.msg", "Two", 0, intl_text + "B\r");
  auto r = run_frozen("PACKPKT h 2:450/12.3 2:450/12\n");
  EXPECT_EQ(r.exit_code, 0);
  const std::string base = "outbound/01c2000c.pnt/00000003";
  EXPECT_EQ(read_bytes(path(base + ".hlo")), "^" + dir + "/" + base + ".pkt\n");
  EXPECT_EQ(read_bytes(path(base + ".pkt")),
            expected_header(2, 450, 12, 0, 2, 450, 12, 3, "") + expected_message(0, "One", intl_text + "A\r" + via) +
                '\0' + expected_message(0, "Two", intl_text + "B\r" + via) + std::string(3, '\0'));
}

// A damaged packet is cut back to its last whole message and closed again,
// the bytes cut off kept beside it as .bad, and the message packed as usual.
// A new packet whose flow file cannot be written is removed again.
TEST_F(Packing, DamagedPacketsAreRepairedAndUnlistablePacketsRemoved) {
  write_message("1.msg", "One", 0x0080, intl_text + "A\r");
  config.packed_clear_attrs = 1 << 7;
  config.log_mask = 0x005F;  // Warnings as well
  fs::create_directories(path("outbound"));
  const std::string header = expected_header(2, 450, 12, 0, 2, 5020, 1, 0, "");
  const std::string message = expected_message(0, "One", intl_text + "A\r" + via) + '\0';
  const std::string whole = header + expected_message(0, "Zero", "Z\r") + '\0';
  struct Case {
    const char* flavour;
    const char* name;
    std::string before;
    std::string kept;  // the header and messages left
    std::string cut;   // what goes to .bad
  };
  const Case cases[] = {
      {"o", "139c0001.out", std::string(59, '\0'), std::string(58, '\0'), std::string(1, '\0')},
      {"c", "139c0001.cut", std::string(100, '\0') + "x", std::string(58, '\0'), std::string(42, '\0') + "x"},
      {"h", "139c0001.hut", "", header, ""},
      {"i", "139c0001.iut", whole + std::string(2, '\0') + "torn", whole, std::string(2, '\0') + "torn"},
      {"d", "139c0001.dut", whole + expected_message(0, "Cut", "half"), whole, expected_message(0, "Cut", "half")},
  };
  std::string script;
  for (const Case& c : cases) {
    write_bytes(path(std::string("outbound/") + c.name), c.before);
    script += std::string("PACK ") + c.flavour + "\n";
  }
  // A flow file that cannot be opened (a directory of that name).
  fs::create_directories(path("outbound/139c0001.flo"));
  auto r = run_frozen(script + "PACKPKT f\n");
  EXPECT_EQ(r.exit_code, 0);
  std::string expected_log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string packet = std::string("outbound/") + c.name;
    EXPECT_EQ(read_bytes(path(packet)), c.kept + message + std::string(2, '\0'));
    if (c.cut.empty()) {
      EXPECT_FALSE(exists(path(packet + ".bad")));
    } else {
      EXPECT_EQ(read_bytes(path(packet + ".bad")), c.cut);
    }
    expected_log += "^ TIME VESK netmail/1.msg Packet " + packet + " was damaged: " + std::to_string(c.cut.size()) +
                    " bytes cut off, kept as " + (c.cut.empty() ? std::string("nothing") : packet + ".bad") + "\n";
    expected_log += "+ TIME VESK netmail/1.msg Message From 2:450/12 to 2:5020/1 Packed to 2:5020/1\n";
  }
  EXPECT_FALSE(exists(path("outbound/139c0001.pkt")));
  std::string events;
  std::istringstream lines(mask_log_times(log()));
  for (std::string line; std::getline(lines, line);)
    if (line.find("Unlisted") == std::string::npos && line.find("veskaro.ndx") == std::string::npos) events += line + "\n";
  EXPECT_EQ(events, expected_log + "! TIME VESK netmail/1.msg Can't create outbound/139c0001.flo\n");
  EXPECT_EQ(stored_attribute("1.msg"), 0x0000);
}

// A second damage of the same packet keeps its cut bytes under a new number.
TEST_F(Packing, CutBytesNeverOverwriteEarlierOnes) {
  write_message("1.msg", "One", 0, intl_text + "A\r");
  fs::create_directories(path("outbound"));
  write_bytes(path("outbound/139c0001.out.bad"), "older");
  write_bytes(path("outbound/139c0001.out"), "short");
  auto r = run_frozen("PACK o\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(read_bytes(path("outbound/139c0001.out.bad")), "older");
  EXPECT_EQ(read_bytes(path("outbound/139c0001.out.bad.1")), "short");
}

TEST_F(Packing, MakePktBuildsNetmailAndEchomailPackets) {
  config.pkt_dir = "pkt";
  fs::create_directory(path("pkt"));
  write_bytes(path("report.tpl"), "Report for ~F\r");
  write_message("1.msg", "S", 0, intl_text + "x\r");
  auto r = run_frozen(
      "MAKEPKT \"Veskaro Robot\" 2:450/12.3 \"Sysop Joe\" 2:5020/1 \"Daily report\" netmail report.tpl 2:5020/1\n"
      "MAKEPKT \"Robot\" 2:450/12 \"All\" 2:5020/1.4 \"Echo\" TEST.AREA report.tpl 2:5020/1 2:450/12.3 pw\n"
      "MAKEPKT \"Robot\" 2:450/12 \"All\" 2:5020/1 \"Echo\" TEST.AREA missing.tpl 2:5020/1\n");
  EXPECT_EQ(r.exit_code, 0);
  const std::string body = std::string("Report for Ann\r") + "\r--- Veskaro 3.08/Win32" + script::tearline_credit;
  auto origin = [](const std::string& a) {
    return "\r * Origin: Veskaro 3.08/Win32" + std::string(script::tearline_credit) + " (" + a + ")\r" +
           std::string(3, '\0');
  };
  auto hex = [](std::uint32_t v) {
    char b[9];
    snprintf(b, sizeof b, "%08x", v);
    return std::string(b);
  };
  const std::string date = std::string("17 May 00  14:05:09") + '\0';
  // The first packet is named by serial 0, its MSGID has serial 1.
  std::string netmail_pkt = read_bytes(path("pkt/" + hex(frozen_seconds) + ".pkt"));
  EXPECT_EQ(netmail_pkt, expected_header(2, 450, 12, 0, 2, 5020, 1, 0, "") + le16(2) + le16(12) + le16(1) + le16(450) +
                             le16(5020) + le16(0x0101) + le16(0) + date + "Sysop Joe" + '\0' + "Veskaro Robot" + '\0' +
                             "Daily report" + '\0' + "\1INTL 2:5020/1 2:450/12\r\1FMPT 3\r\1MSGID: 2:450/12.3 " +
                             hex(frozen_seconds + 1) + "\r" + body + origin("2:450/12.3"));
  std::string echo_pkt = read_bytes(path("pkt/" + hex(frozen_seconds + 2) + ".pkt"));
  EXPECT_EQ(echo_pkt, expected_header(2, 450, 12, 3, 2, 5020, 1, 0, "pw") + le16(2) + le16(12) + le16(1) + le16(450) +
                          le16(5020) + le16(0x0101) + le16(0) + date + "All" + '\0' + "Robot" + '\0' + "Echo" + '\0' +
                          "AREA:TEST.AREA\r\1MSGID: 2:450/12 " + hex(frozen_seconds + 3) + "\r" + body +
                          origin("2:450/12"));
  EXPECT_EQ(mask_log_times(log()), "% TIME VESK netmail/1.msg Created PKT\n"
                                   "% TIME VESK netmail/1.msg Created PKT\n"
                                   "! TIME VESK netmail/1.msg File not exist missing.tpl\n");
  std::size_t packets = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(path("pkt"))) ++packets;
  EXPECT_EQ(packets, 2u);
}

}  // namespace
