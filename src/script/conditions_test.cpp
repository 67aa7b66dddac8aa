#include "script/conditions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "netmail/msg_header.h"
#include "support/node_fixture.h"
#include "support/script_fixture.h"

namespace script {
namespace {

using namespace testing_support;

// A message in memory, a message file on disk, and condition lines run by
// real scripts: each line comes after two lines that leave the register
// holding a chosen value and prev_cond its opposite, and is followed by lines
// that log what the register and prev_cond hold after it.
class ConditionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = temp.path();
    t.log_to(dir.string(), 0x01FF);
    netmail::CurrentMessage& m = t.msg;
    m.header().from_name = "John Doe";
    m.header().to_name = "Sysop";
    m.header().subject = "Re: Test *?";
    m.orig = {2, 450, 12, 3};
    m.dest = {2, 5020, 1, 0};
    t.settings.node_index.add({2, 450, 12, 0});
  }

  struct Outcome {
    bool ran = false;           // the lines after the condition were reached
    bool cond = false;          // the register after the line
    bool prev_differs = false;  // prev_cond after the line is the opposite of the register
  };

  // Runs `lines` in one script, the register set to `before[i]` ahead of
  // line i. The events other than the script's own marks are kept for events().
  std::vector<Outcome> run_lines(const std::vector<std::string>& lines, const std::vector<bool>& before) {
    std::string text = "NOBREAK\n";
    if (nocase) text += "NOCASE\n";
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string n = std::to_string(i);
      // HOUR 99 is always false; a '-' negates the register after its line.
      text += before[i] ? "HOUR 99\n-HOUR 99\n" : "-HOUR 99\nHOUR 99\n";
      text += lines[i] + "\n";
      text += "JE t" + n + "\nOUTLOG @@" + n + " 0\nGOTO p" + n + "\n:t" + n + "\nOUTLOG @@" + n + " 1\n";
      // ^ takes prev_cond != cond into the register once the OUTLOG is done.
      text += ":p" + n + "\n^OUTLOG @@" + n + " x\nJE k" + n + "\nOUTLOG @@" + n + " same\n:k" + n + "\n";
    }
    t.run_script_text(dir.string(), text);
    std::vector<Outcome> outcomes(lines.size());
    std::istringstream log(mask_log_stamps(read_bytes(dir / "test.log")));
    std::filesystem::remove(dir / "test.log");
    for (std::string line; std::getline(log, line);) {
      if (line.rfind("~ Parsing script command", 0) == 0) continue;
      if (line.rfind("- @@", 0) != 0) {
        other_events += line + "\n";
        continue;
      }
      std::istringstream mark(line.substr(4));
      std::size_t i = 0;
      std::string what;
      mark >> i >> what;
      if (i >= outcomes.size()) continue;
      if (what == "0" || what == "1") {
        outcomes[i].ran = true;
        outcomes[i].cond = what == "1";
        outcomes[i].prev_differs = true;
      } else if (what == "same") {
        outcomes[i].prev_differs = false;
      }
    }
    return outcomes;
  }

  // Writes the message file (header and text) and opens it as the analysis does.
  void open_message(const std::string& text) {
    std::string p = (dir / "1.msg").string();
    netmail::MsgHeaderBytes h = netmail::encode_msg_header(t.msg.header());
    write_bytes(p, std::string(h.begin(), h.end()) + text);
    t.msg.msg_path = p;
    ASSERT_TRUE(t.msg.stored.open(p));
    t.msg.message_gone = false;
  }

  std::string events() {
    std::string events = other_events;
    other_events.clear();
    return events;
  }

  struct Case {
    std::string line;
    bool result;
  };
  // Each line run with the register holding the opposite of its result: the
  // register then holds the result and prev_cond the former register.
  void check(const std::vector<Case>& cases) {
    std::vector<std::string> lines;
    std::vector<bool> before;
    for (const Case& c : cases) {
      lines.push_back(c.line);
      before.push_back(!c.result);
    }
    std::vector<Outcome> outcomes = run_lines(lines, before);
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      const std::string where = c.line + (nocase ? " (nocase)" : "");
      ASSERT_TRUE(outcomes[i].ran) << where;
      EXPECT_EQ(outcomes[i].cond, c.result) << where;
      EXPECT_TRUE(outcomes[i].prev_differs) << where << ": prev_cond keeps the former cond";
    }
  }

  TempDir temp{"veskaro-conditions-"};
  std::filesystem::path dir;
  TestRun t;
  bool nocase = false;
  std::string other_events;
};

TEST_F(ConditionTest, TextTestsExactAndIgnoringCase) {
  check({
      {"SUBJ Re: Test *?", true},
      {"SUBJ re: test *?", false},
      {"SUBJ Re: Test", false},
      {"SUBJ Re: Test *", false},  // no wildcards
      {"SUBJ", false},
      {"FROMNAME John Doe", true},
      {"FROMNAME John  Doe", false},
      {"TONAME Sysop", true},
      {"INSUBJ Test *?", true},
      {"INSUBJ test", false},
      {"INSUBJ", true},
      {"INFROMNAME n D", true},
      {"INTONAME sop", true},
      {"INTONAME SOP", false},
      {"INTONAME", true},
  });
  nocase = true;
  check({
      {"SUBJ re: TEST *?", true},
      {"SUBJ re: TEST", false},
      {"fromname JOHN DOE", true},
      {"TONAME sysoP", true},
      {"INSUBJ tEsT", true},
      {"INFROMNAME OHN", true},
      {"INTONAME SOP", true},
      {"INTONAME SOPX", false},
  });
  // Only ASCII letters change case.
  EXPECT_FALSE(text_equals("\xe4", "\xc4", true));
  EXPECT_TRUE(text_equals("", "", false));
  t.msg.header().subject = "";
  check({{"SUBJ", true}});
}

TEST_F(ConditionTest, AddressAndNumberTests) {
  check({
      {"FROMADR 2:450/12.3", true},
      {"FROMADR 2:450/12", false},
      {"FROMADR3D 2:450/12", true},
      {"FROMADR3D 2:450/12.7", true},
      {"FROMADR 1:1/1 2:450/12.3 3:3/3", true},
      {"FROMADR 1:1/1 2:450/12 3:3/3", false},
      {"FROMADR", false},
      {"TOADR 2:5020/1", true},
      {"TOADR 2:5020/1.0@fidonet", true},
      {"TOADR 2:5020/1.1", false},
      {"TOADR3D 2:5020/1.1", true},
      {"TOADR3D 2:5020", false},
      {"TOZONE 1 2", true},
      {"TOZONE", false},
      {"TONET 5020", true},
      {"TONODE +1", true},
      {"TOPOINT 0", true},
      {"TOPOINT x", true},  // no digits count as 0
      {"TOPOINT 00abc", true},
      {"FROMZONE 3", false},
      {"FROMNET 450", true},
      {"FROMNODE 13 12", true},
      {"FROMPOINT 3", true},
      {"FROMPOINT 65539", false},
  });
  // A point of 0 is matched by an address that does not parse.
  t.msg.orig = {0, 0, 0, 0};
  check({{"FROMADR garbage", true}, {"FROMZONE", false}});
}

TEST_F(ConditionTest, AnalysedStateAttributesAndFlags) {
  netmail::CurrentMessage& m = t.msg;
  t.config.uue_line_limit = 5;
  m.uue_lines = 5;
  check({{"LOOP", false}, {"DUPE", false}, {"INTL", false}, {"MSGID", false}, {"VIA", false},
         {"EMPTY", true}, {"UUE", false}, {"FROMLISTED", true}, {"TOLISTED", false}});
  m.is_loop = m.is_dupe = m.has_via = true;
  m.is_empty = false;
  m.intl_dest = "2:5020/1";
  m.msgid_text = "2:450/12.3";
  m.uue_lines = 6;
  t.settings.node_index.add({2, 5020, 1, 0});
  m.dest.point = 4;
  check({{"LOOP", true}, {"DUPE anything", true}, {"INTL", true}, {"MSGID", true}, {"VIA", true},
         {"EMPTY", false}, {"UUE", true}, {"TOLISTED", true}});

  const char* words[] = {"PVT", "CRA", "RCV", "SNT", "ATT", "TRS", "ORP", "K/S",
                         "LOC", "HLD", "",    "FRQ", "RRQ", "RRC", "ARQ", "URQ"};
  for (unsigned bit = 0; bit < 16; ++bit) {
    SCOPED_TRACE(bit);
    m.header().attribute = static_cast<std::uint16_t>(1u << bit);
    std::vector<Case> cases;
    for (const char* w : words)
      if (*w != '\0') cases.push_back({w, std::string(w) == words[bit]});
    check(cases);
  }
  m.header().attribute = 0xFFFF;
  check({{"k/s", true}, {"urq", true}});

  const char* flags[] = {"ZON", "DIR", "LOK", "KFS", "CFM", "XMA", "IMM", "TFS", "A/S", "HUB"};
  for (std::size_t i = 0; i < 10; ++i) {
    SCOPED_TRACE(flags[i]);
    m.kludge_flags = {};
    m.kludge_flags[i] = true;
    std::vector<Case> cases;
    for (std::size_t j = 0; j < 10; ++j) cases.push_back({flags[j], i == j});
    check(cases);
  }
  EXPECT_EQ(events(), "");
}

// HOUR, MINUTE and SECOND compare the time the script run began: the clock
// is read before and after the run, and a run that straddles a second is
// tried again.
TEST_F(ConditionTest, TimeTestsUseTheStartOfTheRun) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    const platform::LocalTime now = platform::local_now();
    auto n = [](int value) { return std::to_string(value); };
    const std::vector<Case> cases = {
        {"HOUR " + n(now.hour - 1), true},       {"HOUR " + n(now.hour), false},
        {"HOUR", now.hour > 0},                  {"HOUR -1", true},
        {"MINUTE " + n(now.minute), false},      {"MINUTE " + n(now.minute - 1) + " x", true},
        {"SECOND " + n(now.second - 1), true},   {"SECOND " + n(now.second), false},
        {"MINUTE -1", true},                     {"SECOND 60", false},
    };
    std::vector<std::string> lines;
    std::vector<bool> before;
    for (const Case& c : cases) {
      lines.push_back(c.line);
      before.push_back(!c.result);
    }
    std::vector<Outcome> outcomes = run_lines(lines, before);
    const platform::LocalTime after = platform::local_now();
    if (after.hour != now.hour || after.minute != now.minute || after.second != now.second) continue;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      ASSERT_TRUE(outcomes[i].ran) << cases[i].line;
      EXPECT_EQ(outcomes[i].cond, cases[i].result) << cases[i].line;
    }
    return;
  }
  FAIL() << "the clock never stood still for one script run";
}

TEST(InbodySearch, ReadsTheTextInPiecesOf254Bytes) {
  // Pieces: 0-253 and 254-507 cut by size, 508-526 ended by the line feed,
  // then the rest up to the NUL.
  const std::string text = std::string(250, 'a') + "NEEDLE" + std::string(252, 'b') + "needle in\rline two\n" +
                           "tail " + std::string("\0hidden", 7);
  struct Case {
    std::string stored_text;
    std::string argument;
    bool nocase;
    bool found;
  };
  const Case cases[] = {
      {text, "NEEDLE", false, false},  // straddles the first two pieces
      {text, "needle in", false, true},
      {text, "line two", false, true},  // line feeds end pieces
      {text, "two\ntail", false, false},
      {text, "tail", false, true},
      {text, "hidden", false, false},  // a piece ends at its first NUL
      {text, "", false, true},
      {text, "NEEDLE IN", true, true},
      {text, "Line Two", true, true},
      {text, "Line Two", false, false},
      // A piece boundary every 254 bytes: the needle found when it fits in one.
      {std::string(254, 'x') + "NEEDLE", "NEEDLE", false, true},
      {std::string(254, 'x') + "NEEDLE", "xNEEDLE", false, false},
      {"", "", false, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(body_contains(c.stored_text, c.argument, c.nocase), c.found)
        << c.argument << (c.nocase ? " (nocase)" : "") << " in " << c.stored_text.size() << " bytes";
}

TEST_F(ConditionTest, InbodySearchesTheStoredTextAfterTheHeader) {
  open_message(std::string(250, 'a') + "NEEDLE" + std::string(252, 'b') + "needle in\rline two\n");
  check({
      {"INBODY NEEDLE", false},  // straddles the first two pieces
      {"INBODY needle in", true},
      {"INBODY Line Two", false},
      {"INBODY Sysop", false},  // the header itself is not searched
      {"INBODY", true},
  });
  nocase = true;
  check({{"INBODY NEEDLE IN", true}, {"INBODY Line Two", true}});
  t.msg.stored.close();
  open_message("");
  nocase = false;
  check({{"INBODY", false}});
  EXPECT_EQ(events(), "");
}

TEST_F(ConditionTest, MsgsizeComparesTheWholeFileLength) {
  open_message(std::string(809, 't'));  // 999 bytes with the header
  check({{"MSGSIZE 1000", true}, {"MSGSIZE 999", false}, {"MSGSIZE", false}, {"MSGSIZE -5", false}});
  t.msg.stored.close();
  open_message(std::string(810, 't'));
  check({{"MSGSIZE 1000", false}, {"MSGSIZE 1001", true}});
}

TEST_F(ConditionTest, GoneMessageLeavesTheRegisterAlone) {
  open_message("text\r");
  t.msg.stored.close();
  t.msg.message_gone = true;
  std::vector<std::string> lines;
  std::vector<bool> before;
  for (const char* line : {"INBODY text", "MSGSIZE 100000"}) {
    for (bool b : {false, true}) {
      lines.push_back(line);
      before.push_back(b);
    }
  }
  std::vector<Outcome> outcomes = run_lines(lines, before);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    ASSERT_TRUE(outcomes[i].ran) << lines[i];
    EXPECT_EQ(outcomes[i].cond, before[i]) << lines[i];
    EXPECT_TRUE(outcomes[i].prev_differs) << lines[i] << ": prev_cond left alone";
  }
  std::string expected;
  for (std::size_t i = 0; i < lines.size(); ++i) expected += "! Message file does not exist\n";
  EXPECT_EQ(events(), expected);
}

TEST_F(ConditionTest, ExistfileAndExistattach) {
  std::filesystem::create_directories(dir / "att");
  std::ofstream(dir / "att" / "a.zip") << "x";
  std::ofstream(dir / "b.txt") << "x";
  std::string d = dir.string();
  check({{"EXISTFILE " + d + "/att/a.zip", true}, {"EXISTFILE " + d + "\\att\\a.zip", true},
         {"EXISTFILE " + d + "/att/*.zip", true}, {"EXISTFILE " + d + "/att/?.txt", false},
         {"EXISTFILE " + d + "/att", true}, {"EXISTFILE", false}});

  struct AttachCase {
    std::string attach_dir;
    std::string subject;
    bool result;
  };
  const std::vector<AttachCase> cases = {
      {d + "/att", "", true},
      {d + "/att", "a.zip", true},
      {d + "/att/", "a.zip", true},
      {d + "\\att\\", "a.zip", true},
      {d + "/att", "a.zip b.txt", false},
      {d + "/att", "a.zip " + d + "/b.txt", true},
      {d + "/att", "  a.zip   " + d + "\\b.txt  ", true},
      {"", "a.zip", false},
      {"", d + "/att/a.zip", true},
      {d + "/att", "c:a.zip", false},  // a drive prefix is not a bare name
  };
  for (const AttachCase& c : cases) {
    t.config.attach_dir = c.attach_dir;
    t.msg.header().subject = c.subject;
    SCOPED_TRACE(c.attach_dir + " | " + c.subject);
    check({{"EXISTATTACH ignored words", c.result}});
  }
  EXPECT_EQ(attach_path("in", "f.zip"), "in/f.zip");
  EXPECT_EQ(attach_path("in\\", "f.zip"), "in\\f.zip");
  EXPECT_EQ(attach_path("in", "C:f.zip"), "C:f.zip");
  EXPECT_EQ(attach_path("in", "sub/f.zip"), "sub/f.zip");
}

}  // namespace
}  // namespace script
