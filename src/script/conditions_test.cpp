#include "script/conditions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "netmail/msg_header.h"
#include "run/program.h"
#include "script/command_table.h"
#include "script/script_run.h"
#include "support/node_fixture.h"
#include "support/unit_support.h"

namespace script {
namespace {

using namespace testing_support;

// A message in memory, a message file on disk, and a script run that
// executes single command lines the way the runner hands them over.
class ConditionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = temp.path();
    log_to_test_file(program, dir.string(), 0x01FF);
    netmail::CurrentMessage& m = program.msg;
    m.header.from_name = "John Doe";
    m.header.to_name = "Sysop";
    m.header.subject = "Re: Test *?";
    m.orig = {2, 450, 12, 3};
    m.dest = {2, 5020, 1, 0};
    program.node_index.add({2, 450, 12, 0});
  }

  // Runs one command line against the message and returns the new cond.
  bool test(const std::string& command_line) {
    run.line = command_line;
    run.arg_pos = netmail::split_token(run.line, run.command_word, 0, ' ');
    int id = lookup_command(run.command_word);
    EXPECT_TRUE(is_condition_command(id)) << command_line;
    run_condition_command(run, id);
    return run.cond;
  }

  // Writes the message file (header and text) and opens it as the analysis does.
  void open_message(const std::string& text) {
    std::string p = (dir / "1.msg").string();
    netmail::MsgHeaderBytes h = netmail::encode_msg_header(program.msg.header);
    write_bytes(p, std::string(h.begin(), h.end()) + text);
    program.msg.msg_path = p;
    ASSERT_TRUE(program.msg.file.open(p, platform::OpenMode::read_write));
    program.msg.message_gone = false;
  }

  std::string events() {
    std::string events = mask_log_stamps(read_bytes(dir / "test.log"));
    std::filesystem::remove(dir / "test.log");
    return events;
  }

  struct Case {
    std::string line;
    bool result;
  };
  void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      run.cond = !c.result;
      EXPECT_EQ(test(c.line), c.result) << c.line << (run.nocase ? " (nocase)" : "");
      EXPECT_EQ(run.prev_cond, !c.result) << c.line << ": prev_cond keeps the former cond";
    }
  }

  TempDir temp{"veskaro-conditions-"};
  std::filesystem::path dir;
  run::Program program;
  ScriptRun run{program};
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
  run.nocase = true;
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
  program.msg.header.subject = "";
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
  program.msg.orig = {0, 0, 0, 0};
  check({{"FROMADR garbage", true}, {"FROMZONE", false}});
  // The first match ends the list: the words after it are not read.
  test("TOZONE 2 9 8");
  EXPECT_EQ(rest_of_line(run), "9 8");
}

TEST_F(ConditionTest, AnalysedStateAttributesAndFlags) {
  netmail::CurrentMessage& m = program.msg;
  program.config.uue_line_limit = 5;
  m.uue_lines = 5;
  check({{"LOOP", false}, {"DUPE", false}, {"INTL", false}, {"MSGID", false}, {"VIA", false},
         {"EMPTY", true}, {"UUE", false}, {"FROMLISTED", true}, {"TOLISTED", false}});
  m.is_loop = m.is_dupe = m.has_via = true;
  m.is_empty = false;
  m.intl_dest = "2:5020/1";
  m.msgid_text = "2:450/12.3";
  m.uue_lines = 6;
  program.node_index.add({2, 5020, 1, 0});
  m.dest.point = 4;
  check({{"LOOP", true}, {"DUPE anything", true}, {"INTL", true}, {"MSGID", true}, {"VIA", true},
         {"EMPTY", false}, {"UUE", true}, {"TOLISTED", true}});

  const char* words[] = {"PVT", "CRA", "RCV", "SNT", "ATT", "TRS", "ORP", "K/S",
                         "LOC", "HLD", "",    "FRQ", "RRQ", "RRC", "ARQ", "URQ"};
  for (unsigned bit = 0; bit < 16; ++bit) {
    m.header.attribute = static_cast<std::uint16_t>(1u << bit);
    for (const char* w : words) {
      if (*w == '\0') continue;
      run.cond = true;
      EXPECT_EQ(test(w), std::string(w) == words[bit]) << w << " with bit " << bit;
    }
  }
  m.header.attribute = 0xFFFF;
  check({{"k/s", true}, {"urq", true}});

  const char* flags[] = {"ZON", "DIR", "LOK", "KFS", "CFM", "XMA", "IMM", "TFS", "A/S", "HUB"};
  for (std::size_t i = 0; i < 10; ++i) {
    m.kludge_flags = {};
    m.kludge_flags[i] = true;
    for (std::size_t j = 0; j < 10; ++j) {
      run.cond = true;
      EXPECT_EQ(test(flags[j]), i == j) << flags[j] << " with flag " << flags[i];
    }
  }
  EXPECT_EQ(events(), "");
}

TEST_F(ConditionTest, TimeTestsUseTheStartOfTheRun) {
  run.start_time = platform::LocalTime{2026, 12, 16, 18, 0, 30};
  check({{"HOUR 17", true}, {"HOUR 18", false}, {"HOUR", true}, {"HOUR -1", true},
         {"MINUTE 0", false}, {"MINUTE -1", true}, {"SECOND 29", true}, {"SECOND 30", false}});
  run.start_time.hour = 17;
  run.start_time.minute = 59;
  check({{"HOUR 17", false}, {"MINUTE 58 x", true}});
}

TEST_F(ConditionTest, InbodyReadsTheTextInPiecesOf254Bytes) {
  // Pieces: 0-253 and 254-507 cut by size, 508-526 ended by the line feed,
  // then the rest up to the NUL.
  std::string text = std::string(250, 'a') + "NEEDLE" + std::string(252, 'b') + "needle in\rline two\n" +
                     "tail " + std::string("\0hidden", 7);
  open_message(text);
  check({
      {"INBODY NEEDLE", false},        // straddles the first two pieces
      {"INBODY needle in", true},
      {"INBODY line two", true},       // line feeds end pieces
      {"INBODY two\ntail", false},
      {"INBODY tail", true},
      {"INBODY hidden", false},        // a piece ends at its first NUL
      {"INBODY", true},
  });
  run.nocase = true;
  check({{"INBODY NEEDLE IN", true}, {"INBODY Line Two", true}});
  // The header itself is not searched.
  check({{"INBODY Sysop", false}});
  // A piece boundary every 254 bytes: the needle found when it fits in one.
  program.msg.file.close();
  open_message(std::string(254, 'x') + "NEEDLE");
  run.nocase = false;
  check({{"INBODY NEEDLE", true}, {"INBODY xNEEDLE", false}});
  program.msg.file.close();
  open_message("");
  check({{"INBODY", false}});
  EXPECT_EQ(events(), "");
}

TEST_F(ConditionTest, MsgsizeComparesTheWholeFileLength) {
  open_message(std::string(809, 't'));  // 999 bytes with the header
  check({{"MSGSIZE 1000", true}, {"MSGSIZE 999", false}, {"MSGSIZE", false}, {"MSGSIZE -5", false}});
  program.msg.file.close();
  open_message(std::string(810, 't'));
  check({{"MSGSIZE 1000", false}, {"MSGSIZE 1001", true}});
}

TEST_F(ConditionTest, GoneMessageLeavesTheRegisterAlone) {
  open_message("text\r");
  program.msg.file.close();
  program.msg.message_gone = true;
  for (const char* line : {"INBODY text", "MSGSIZE 100000"}) {
    for (bool before : {false, true}) {
      run.cond = before;
      run.prev_cond = !before;
      test(line);
      EXPECT_EQ(run.cond, before) << line;
      EXPECT_EQ(run.prev_cond, !before) << line;
      EXPECT_EQ(events(), "! Message file does not exist\n");
    }
  }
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
    program.config.attach_dir = c.attach_dir;
    program.msg.header.subject = c.subject;
    run.cond = !c.result;
    EXPECT_EQ(test("EXISTATTACH ignored words"), c.result) << c.attach_dir << " | " << c.subject;
  }
  EXPECT_EQ(attach_path("in", "f.zip"), "in/f.zip");
  EXPECT_EQ(attach_path("in\\", "f.zip"), "in\\f.zip");
  EXPECT_EQ(attach_path("in", "C:f.zip"), "C:f.zip");
  EXPECT_EQ(attach_path("in", "sub/f.zip"), "sub/f.zip");
}

}  // namespace
}  // namespace script
