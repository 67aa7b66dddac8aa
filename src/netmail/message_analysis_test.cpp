#include "netmail/message_analysis.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "support/node_fixture.h"
#include "support/unit_support.h"

namespace netmail {
namespace {

using namespace testing_support;

// The lines a splitter hands out for `text` fed in pieces of `step` bytes,
// and the number of bytes it consumed up to the end of the text.
struct Split {
  std::vector<std::string> lines;
  std::size_t consumed = 0;
  bool over = false;
};

Split split_text(std::string_view text, std::size_t step) {
  Split out;
  LineSplitter splitter;
  for (std::size_t start = 0; start < text.size() && !splitter.text_over(); start += step) {
    std::string_view piece = text.substr(start, step);
    std::size_t pos = 0;
    while (pos < piece.size() && !splitter.text_over()) {
      pos = splitter.feed(piece, pos);
      if (splitter.line_ready()) out.lines.push_back(splitter.line());
    }
    out.consumed = start + pos;
  }
  out.over = splitter.text_over();
  return out;
}

TEST(LineSplitter, CutsLinesTheWayTheAnalysisReadsThem) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
    std::size_t consumed;
    bool over;
  };
  const std::string x4096(4096, 'x');
  const std::vector<Case> cases = {
      {"cr ends lines", "one\rtwo\r", {"one", "two"}, 8, false},
      {"lf ignored, empty lines skipped", "\r\n\r\nx\ny\r\r", {"xy"}, 9, false},
      {"unfinished line at the end is dropped", "a\rtail", {"a"}, 6, false},
      {"nul ends the text and drops the open line", std::string("a\rb\0c\r", 6), {"a"}, 4, true},
      {"nul right at the start", std::string("\0a\r", 3), {}, 1, true},
      {"control byte kept", "\x01MSGID: 1:2/3 abc\r", {"\x01MSGID: 1:2/3 abc"}, 18, false},
      {"5000 characters: 4096 then 904", std::string(5000, 'y') + "\r", {std::string(4096, 'y'), std::string(904, 'y')},
       5001, false},
      {"exactly 4096: the CR then ends an empty line", x4096 + "\rz\r", {x4096, "z"}, 4099, false},
      {"8192 without CR: two cut lines, nothing left", x4096 + x4096, {x4096, x4096}, 8192, false},
      {"lf does not count towards the limit", std::string(4095, 'x') + "\n\nx" + "tail",
       {x4096}, 4102, false},
  };
  for (const Case& c : cases) {
    for (std::size_t step : {std::size_t{1}, std::size_t{3}, std::size_t{100000}}) {
      SCOPED_TRACE(std::string(c.name) + " step " + std::to_string(step));
      Split s = split_text(c.text, step);
      EXPECT_EQ(s.lines, c.lines);
      EXPECT_EQ(s.consumed, c.consumed);
      EXPECT_EQ(s.over, c.over);
    }
  }
}

TEST(LineSplitter, UuEncodedLooks) {
  const std::string body60 = "M" + std::string(30, 'A') + std::string(29, '5');
  struct Case {
    std::string line;
    bool uue;
  };
  const std::vector<Case> cases = {
      {body60, true},
      {"M" + std::string(15, '!'), true},              // 16 characters
      {"M" + std::string(14, '!'), false},             // 15 characters
      {"M" + std::string(29, 'A') + "a" + std::string(30, 'A'), false},  // lower case
      {"M" + std::string(20, '`'), true},              // 0x60 is the highest byte allowed
      {"M" + std::string(20, 'A') + "\x80", false},    // high bytes exclude it
      {"M" + std::string(20, 'A') + "   ", true},      // trailing blanks only
      {"M" + std::string(20, 'A') + " B", false},      // text after a blank
      {"N" + std::string(60, 'A'), false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(looks_uuencoded(c.line), c.uue) << c.line;
}

// Messages written into a temporary directory, opened and analysed as the
// scan does: the text line by line, then the addresses. What the scan would
// report comes back as notes and warnings.
class AnalysisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = temp.path();
    rules.own_addresses = {"2:450/12"};
    node_index.add({2, 450, 12, 0});
    node_index.add({2, 460, 5, 0});
  }

  static std::string header(std::uint16_t orig_net, std::uint16_t orig_node, std::uint16_t dest_net,
                            std::uint16_t dest_node) {
    MsgHeader h;
    h.from_name = "From";
    h.to_name = "To";
    h.subject = "Subject";
    h.orig_net = orig_net;
    h.orig_node = orig_node;
    h.dest_net = dest_net;
    h.dest_node = dest_node;
    MsgHeaderBytes b = encode_msg_header(h);
    return std::string(b.begin(), b.end());
  }

  // Writes the bytes as a message file, opens it and analyses it.
  void analyse(const std::string& bytes) {
    std::string p = (dir / "1.msg").string();
    write_bytes(p, bytes);
    msg.stored.close();
    msg.reset_for_next();
    msg.msg_path = p;
    ASSERT_TRUE(msg.stored.open(p));
    notes = AnalysisNotes{};
    netmail::analyse_text(msg, rules, notes);
    warnings.clear();
    for (const char* w : derive_addresses(msg, node_index)) warnings.push_back(w);
  }
  void analyse_text(const std::string& text) { analyse(header(450, 12, 460, 5) + text); }

  // The warnings of the last analysis as the scan logs them, "^ text" a line.
  std::string warning_lines() const {
    std::string out;
    for (const std::string& w : warnings) out += "^ " + w + "\n";
    return out;
  }

  TempDir temp{"veskaro-analysis-"};
  std::filesystem::path dir;
  CurrentMessage msg;
  AnalysisRules rules;
  NodeIndex node_index;
  AnalysisNotes notes;
  std::vector<std::string> warnings;
};

TEST_F(AnalysisTest, ControlLinesFillTheMessageState) {
  analyse_text("Hello\r\x01INTL 2:460/5 2:450/12\r\x01TOPT 7\r\x01" "FMPT 3\r\x01MSGID: 2:450/12.3 1234abcd\r"
               "\x01PID: x\r\x01intl 9:9/9 9:9/9\r");
  const CurrentMessage& m = msg;
  EXPECT_EQ(m.intl_dest, "2:460/5");
  EXPECT_EQ(m.intl_orig, "2:450/12");
  EXPECT_EQ(m.topt, "7");
  EXPECT_EQ(m.fmpt, "3");
  EXPECT_EQ(m.msgid_text, "2:450/12.3");
  EXPECT_EQ(m.msgid_addr, (FidoAddress{2, 450, 12, 3}));
  EXPECT_EQ(m.orig_text, "2:450/12.3");
  EXPECT_EQ(m.dest_text, "2:460/5.7");
  EXPECT_EQ(m.orig, (FidoAddress{2, 450, 12, 3}));
  EXPECT_EQ(m.dest, (FidoAddress{2, 460, 5, 7}));
  EXPECT_FALSE(m.is_empty);
  EXPECT_FALSE(m.has_via);
  EXPECT_EQ(notes.msgid_lines, std::vector<std::string>{"\x01MSGID: 2:450/12.3 1234abcd"});
  EXPECT_TRUE(notes.unknown_flags.empty());
  EXPECT_TRUE(warnings.empty());
}

TEST_F(AnalysisTest, EmptyAndUuCounting) {
  struct Case {
    const char* name;
    std::string text;
    bool empty;
    std::uint16_t uue;
  };
  const std::string uu = "M" + std::string(60, 'A');
  const std::vector<Case> cases = {
      {"no text", "", true, 0},
      {"control lines only", "\x01MSGID: 2:450/12 1\r\x01Via x\r", true, 0},
      {"line without CR before the end", uu, true, 0},
      {"line without CR before the NUL", uu + std::string("\0", 1) + uu + "\r", true, 0},
      {"three uu lines and a text line", uu + "\r" + uu + "\n\r" + uu + "\rhi\r", false, 3},
      {"control line cut at 4096: the rest is a text line", "\x01" + std::string(4095, 'A') + "M" +
                                                                  std::string(20, 'B') + "\r", false, 1},
      {"no NUL and no CR: 10 MB in one line", std::string(10'000'000, 'M'), false, 2441},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    analyse_text(c.text);
    EXPECT_EQ(msg.is_empty, c.empty);
    EXPECT_EQ(msg.uue_lines, c.uue);
  }
}

TEST_F(AnalysisTest, FlagsWordsAndAllowedFlags) {
  rules.allowed_flags = "RRQ,NPD, FAX,dir";
  analyse_text("\x01" "FLAGS DIR dir A/S NPD FAX kfs HUB\r\x01" "FLAGS  ZON\r");
  const auto& f = msg.kludge_flags;
  std::array<bool, kludge_flag_count> expected{};
  expected[flag_dir] = expected[flag_as] = expected[flag_hub] = expected[flag_zon] = true;
  EXPECT_EQ(f, expected);
  // In the order of the line; "dir" and "NPD" are allowed.
  EXPECT_EQ(notes.unknown_flags, (std::vector<std::string>{"FAX", "kfs"}));
  // Each message starts with no flags set.
  analyse_text("hi\r");
  EXPECT_EQ(msg.kludge_flags, (std::array<bool, kludge_flag_count>{}));
}

// The duplicate set of the run compares the MSGID lines the analysis hands
// out byte for byte; these are the whole lines as read.
TEST_F(AnalysisTest, MsgidLinesAreHandedOutWholeForTheDuplicateSet) {
  const std::string id = "\x01MSGID: 2:450/12 0000abcd";
  struct Step {
    std::string text;
    std::vector<std::string> lines;
  };
  const std::vector<Step> steps = {
      {id + "\r", {id}},
      {id + "\n\r", {id}},                                              // LF removed
      {"\x01MSGID: 2:450/12 0000ABCD\r", {"\x01MSGID: 2:450/12 0000ABCD"}},  // case kept
      {"\x01MSGID: 2:450/12  0000abcd\r", {"\x01MSGID: 2:450/12  0000abcd"}},  // so is every blank
      {"\x01MSGID: 2:450/12 1\r\x01MSGID: 2:450/12 1\r",
       {"\x01MSGID: 2:450/12 1", "\x01MSGID: 2:450/12 1"}},  // twice in one message
      {id, {}},                                                          // unfinished line: never analysed
      {"no msgid\r", {}},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    analyse_text(steps[i].text);
    EXPECT_EQ(notes.msgid_lines, steps[i].lines);
  }
}

TEST_F(AnalysisTest, ViaLinesOfThisProgramMarkLoops) {
  // The scan gives the main address and the AKAs cut at their domain.
  struct Case {
    std::string main_address;
    std::string via;
    bool loop;
  };
  const std::vector<Case> cases = {
      {"2:450/12", "Via 2:450/12 @20000517.140509.UTC+03 Veskaro 3.08/Win32", true},
      {"2:450/12", "Via 2:450/12 @20000517.140509.UTC+03 binkd 1.1", false},
      {"2:450/12", "Via 2:450/13 @20000517.140509.UTC+03 Veskaro 3.08/Win32", false},
      {"2:450/12", "Via 2:450/12@fidonet @20000517 Veskaro", true},
      {"2:450/12", "Via 2:5020/999 @20000517 Veskaro", true},         // an AKA with a domain
      {"2:450/12", "Via 2:5020/999@FidoNet @20000517 VeskaroPlus", true},
      {"2:450/12", "Via 2:450/12 @20000517 veskaro", false},          // the program word has case
      {"2:450/12", "Via 2:450/12 @20000517 Veskar", false},
      {"2:450/12", "Via 2:450/12 Veskaro", false},                    // no time stamp: no program word
      {"2:450/12", "Via", false},
      {"2:450/12", "VIA 2:450/12 @20000517 Veskaro", false},          // not a Via line
      {"2:450/12.0", "Via 2:450/12 @1 Veskaro", false},                // compared as texts
      {"2:450/12", "Via 2:450/12 @1   Veskaro", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.main_address + " / " + c.via);
    rules.own_addresses = {c.main_address, "2:5020/999"};
    analyse_text("\x01" + c.via + "\r");
    EXPECT_EQ(msg.is_loop, c.loop);
    EXPECT_EQ(msg.has_via, c.via.substr(0, 3) == "Via");
  }
}

TEST_F(AnalysisTest, AddressDerivationAndItsWarnings) {
  struct Case {
    const char* name;
    std::string text;
    std::string orig_text;
    std::string dest_text;
    std::string warnings;
  };
  const std::string no_msgid = "^ No MSGID Kludge\n", no_intl = "^ No INTL Kludge\n";
  const std::string unlisted_from = "^ Unlisted From Address\n", unlisted_to = "^ Unlisted To Address\n";
  // The header says from 450/12 to 460/5; the index lists 2:450/12 and 2:460/5.
  const std::vector<Case> cases = {
      {"intl and msgid", "\x01INTL 2:460/5 2:450/12\r\x01MSGID: 2:450/12 1\r", "2:450/12", "2:460/5", ""},
      {"fmpt joins intl", "\x01INTL 2:450/12 2:460/5\r\x01" "FMPT 3\r\x01MSGID: 2:460/5.3 1\r", "2:460/5.3",
       "2:450/12", ""},
      {"msgid zone for both sides", "\x01MSGID: 2:999/1 1\r", "2:450/12", "2:460/5", no_intl},
      {"neither", "hi\r", "0:450/12", "0:460/5", no_msgid + unlisted_from + no_intl + unlisted_to},
      {"topt without intl", "\x01TOPT 4\r\x01MSGID: 2:450/12 1\r", "2:450/12", "2:460/5.4", no_intl},
      {"intl to an unlisted node", "\x01INTL 3:1/1 2:450/12\r\x01MSGID: 2:450/12 1\r", "2:450/12", "3:1/1",
       unlisted_to},
      {"intl from an unlisted node", "\x01INTL 2:460/5 3:3/3\r", "3:3/3", "2:460/5", no_msgid + unlisted_from},
      {"points are listed with their node", "\x01INTL 2:460/5 2:450/12\r\x01" "FMPT 9\r\x01TOPT 8\r\x01MSGID: x\r",
       "2:450/12.9", "2:460/5.8", ""},
      {"msgid without zone", "\x01MSGID: abc 1\r", "0:450/12", "0:460/5", unlisted_from + no_intl + unlisted_to},
      {"the last msgid line counts", "\x01MSGID: 3:1/1 1\r\x01MSGID: 2:1/1 2\r", "2:450/12", "2:460/5", no_intl},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    analyse_text(c.text);
    EXPECT_EQ(msg.orig_text, c.orig_text);
    EXPECT_EQ(msg.dest_text, c.dest_text);
    EXPECT_EQ(warning_lines(), c.warnings);
  }
  // Long words are cut to the field width, also after the point is added.
  analyse_text("\x01INTL " + std::string(300, '2') + " " + std::string(254, '2') + "\r\x01" "FMPT 5\r\x01MSGID: x\r");
  EXPECT_EQ(msg.intl_dest.size(), token_limit);
  EXPECT_EQ(msg.orig_text, std::string(254, '2'));
}

TEST_F(AnalysisTest, HostileFilesRunToTheirOutcome) {
  // A file that cannot be opened.
  CurrentMessage missing;
  EXPECT_FALSE(missing.stored.open((dir / "missing.msg").string()));

  // Shorter than its header: the rest of the header reads as zeros.
  analyse(header(450, 12, 460, 5).substr(0, 150));
  EXPECT_EQ(msg.header().subject, "Subject");
  EXPECT_EQ(msg.header().orig_net, 0);
  EXPECT_TRUE(msg.is_empty);
  EXPECT_EQ(msg.dest_text, "0:0/0");
  analyse("");
  EXPECT_EQ(msg.header().from_name, "");

  // Random bytes, many times over: never a crash, always a defined result.
  std::mt19937 random(20261216);
  for (int i = 0; i < 200; ++i) {
    std::string bytes(random() % 3000, '\0');
    for (char& c : bytes) c = static_cast<char>(random() % 8 == 0 ? "\x01\r\n\0 @:"[random() % 7] : random());
    analyse(bytes);
    EXPECT_LE(msg.orig_text.size(), token_limit);
    EXPECT_LE(msg.dest_text.size(), token_limit);
  }
}

}  // namespace
}  // namespace netmail
