// The condition commands in real scripts run by the real binary over real
// message files: every test gets a script of its own that logs its line when
// the test is true, so the log lists, message by message, what held.
#include "support/node_fixture.h"

namespace {

using testing_support::make_message;
using testing_support::mask_log_times;
using testing_support::NodeFixture;
using testing_support::write_bytes;

class Conditions : public NodeFixture {
 protected:
  void SetUp() override {
    NodeFixture::SetUp();
    config.log_mask = 0x0005;  // Error, User
    nodes = {{2, 450, 12, 0}, {2, 460, 5, 0}};
  }

  // One script per entry: its lines, then "OUTLOG <its last line>" unless
  // that is an OUTLOG already. Runs the scan over the messages and returns
  // the log with times masked.
  std::string scan(const std::vector<std::string>& lines, const std::vector<std::string>& messages) {
    scripts.clear();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::string name = "c" + std::to_string(i) + ".scr";
      std::string last = lines[i].substr(lines[i].rfind('\n') == std::string::npos ? 0 : lines[i].rfind('\n') + 1);
      if (last.rfind("OUTLOG ", 0) == 0) write_bytes(path(name), lines[i] + "\n");
      else write_bytes(path(name), lines[i] + "\nOUTLOG " + last + "\n");
      scripts.push_back(name);
    }
    return scan_messages(messages);
  }

  // The log lines that `scan` writes for message n.
  static std::string held(int n, const std::vector<std::string>& labels) {
    std::string out;
    for (const std::string& l : labels) out += "- TIME VESK netmail/" + std::to_string(n) + ".msg " + l + "\n";
    return out;
  }

  static std::string kludges(const std::string& intl, const std::string& extra = "") {
    return "\x01INTL " + intl + "\r\x01MSGID: 2:450/12 1\r" + extra;
  }
};

TEST_F(Conditions, MessageFieldsAddressesAndAttributes) {
  const std::vector<std::string> messages = {
      make_message("John Doe", "Sysop", "Hello World", 450, 12, 460, 5, 0x0001 | 0x0400,
                   kludges("2:460/5 2:450/12", "\x01" "FMPT 3\r\x01" "FLAGS A/S\rText\r")),
      make_message("Jane Roe", "Area Fix", "files", 460, 5, 999, 1, 0x0080 | 0x0100,
                   kludges("3:999/1 2:460/5", "\x01Via 3:999/1 @20261216.060000.UTC other 1.0\r")),
  };
  const std::vector<std::string> lines = {
      "SUBJ Hello World", "SUBJ hello world", "NOCASE\nSUBJ hello world", "INSUBJ llo W",
      "FROMNAME John Doe", "INTONAME Fix", "NOCASE\nINFROMNAME ROE",
      "FROMADR 2:450/12", "FROMADR 1:1/1 2:450/12.3", "FROMADR3D 2:450/12", "TOADR 2:460/5", "TOADR3D 3:999/1.5",
      "FROMPOINT 3", "TOZONE 3", "TONET 1 999", "FROMNODE 5", "TOPOINT",
      "TOLISTED", "FROMLISTED", "-TOLISTED\nOUTLOG not listed",
      "PVT", "K/S", "LOC", "-PVT\n&LOC\nOUTLOG local, not private",
      "A/S", "DIR", "VIA", "EMPTY", "INTL", "MSGID", "DUPE", "LOOP", "UUE",
  };
  std::string log = scan(lines, messages);
  EXPECT_EQ(log, held(1, {"SUBJ Hello World", "SUBJ hello world", "INSUBJ llo W", "FROMNAME John Doe",
                          "FROMADR 1:1/1 2:450/12.3", "FROMADR3D 2:450/12", "TOADR 2:460/5", "FROMPOINT 3",
                          "TOLISTED", "FROMLISTED", "PVT", "A/S", "INTL", "MSGID"}) +
                     held(2, {"INTONAME Fix", "INFROMNAME ROE", "TOADR3D 3:999/1.5", "TOZONE 3", "TONET 1 999",
                              "FROMNODE 5", "FROMLISTED", "not listed", "K/S", "LOC", "local, not private",
                              "VIA", "EMPTY", "INTL", "MSGID", "DUPE"}))
      << log;
}

TEST_F(Conditions, BodySizeFilesAndTime) {
  config.attach_dir = "files";
  write_bytes(path("files/a.zip"), "zip");
  write_bytes(path("files/b.arj"), "arj");
  const std::string kl = kludges("2:460/5 2:450/12");
  // Message 1: 1000 bytes; the word "Straddle" crosses the first 254-byte
  // boundary of the text, "Inside" does not.
  std::string text1 = kl + std::string(254 - kl.size() - 4, 'x') + "StraddleInside\r";
  text1 += std::string(1000 - 190 - text1.size(), 'y');
  const std::vector<std::string> messages = {
      make_message("A", "B", "a.zip b.arj", 450, 12, 460, 5, 0x0010, text1),
      make_message("A", "B", "a.zip missing.txt", 450, 12, 460, 5, 0x0010, kl + "short\r"),
  };
  const std::vector<std::string> lines = {
      "INBODY Straddle", "INBODY Inside", "NOCASE\nINBODY insIDE", "INBODY short", "INBODY \x01INTL",
      "MSGSIZE 1000", "MSGSIZE 1001", "EXISTATTACH", "EXISTFILE files/*.zip", "EXISTFILE files/*.txt",
      "HOUR -1", "HOUR 23", "MINUTE 59", "-SECOND 59\nOUTLOG second",
  };
  std::string log = scan(lines, messages);
  EXPECT_EQ(log, held(1, {"INBODY Inside", "INBODY insIDE", "INBODY \x01INTL", "MSGSIZE 1001", "EXISTATTACH",
                          "EXISTFILE files/*.zip", "HOUR -1", "second"}) +
                     held(2, {"INBODY short", "INBODY \x01INTL", "MSGSIZE 1000", "MSGSIZE 1001",
                              "EXISTFILE files/*.zip", "HOUR -1", "second"}))
      << log;
}

// The logic prefixes combine real condition commands when the next line is
// read, before its break test. T is a test that holds for the message, F one
// that does not; every script ends in an OUTLOG of its name, reached only
// when the combined condition holds at the BREAK test.
TEST_F(Conditions, LogicPrefixesJumpsAndTheBreakTest) {
  const std::string t = "FROMNAME John Doe";
  const std::string f = "TONAME Nobody";
  struct Case {
    std::string name;
    std::string lines;     // the script without its closing OUTLOG
    std::vector<std::string> logged;  // what the script writes, in order
  };
  auto combine = [](const std::string& a, const std::string& second) {
    return "NOBREAK\n" + a + "\n" + second + "\nBREAK";
  };
  std::vector<Case> cases = {
      {"T alone", t, {"T alone"}},
      {"not F", "-" + f, {"not F"}},
      {"not T", "-" + t, {}},
      {"not, then blanks", "-  " + f, {"not, then blanks"}},
      {"not given twice", "--" + f, {"not given twice"}},
      // NOT comes first, whatever the written order: prev AND NOT test.
      {"T and not F", combine(t, "&-" + f), {"T and not F"}},
      {"F and not F", combine(f, "&-" + f), {}},
      {"F not-and F", combine(f, "-&" + f), {}},
      {"T not-and T", combine(t, "-&" + t), {}},
      // AND and OR together leave the previous condition.
      {"T and-or F", combine(t, "&|" + f), {"T and-or F"}},
      {"F or-and T", combine(f, "|&" + t), {}},
      // NOT before OR, OR before XOR.
      {"T not-or T", combine(t, "-|" + t), {"T not-or T"}},
      {"T xor-or F", combine(t, "^|" + f), {}},
      // Prefixes on an action combine the register all the same.
      {"not on an action", "NOBREAK\n" + f + "\n-OUTLOG between\nBREAK", {"between", "not on an action"}},
      // With BREAK on, an OR line after a false test is never reached.
      {"or chain under break", f + "\n|" + t, {}},
      // JE and JNE read the register before the prefixes of their own line.
      {"je before its prefix", "NOBREAK\n" + f + "\n-JE yes\nOUTLOG fell through\nQUIT\n:yes\nOUTLOG jumped",
       {"fell through"}},
      // Prefixes pending at a jump apply at the first line after the label.
      {"not carried over goto", "NOBREAK\n" + f + "\n-GOTO there\nOUTLOG skipped\n:there\nBREAK",
       {"not carried over goto"}},
      {"not carried over goto, T", "NOBREAK\n" + t + "\n-GOTO there\nOUTLOG skipped\n:there\nBREAK", {}},
      {"je under break", t + "\nJE yes\nOUTLOG not jumped\n:yes", {"je under break"}},
      {"jne under break", t + "\nJNE no\nOUTLOG stays\nQUIT\n:no\nOUTLOG jumped", {"stays"}},
  };
  // Every two-valued combination of AND, OR and XOR.
  for (const char op : {'&', '|', '^'}) {
    for (bool a : {true, false}) {
      for (bool b : {true, false}) {
        bool result = op == '&' ? (a && b) : op == '|' ? (a || b) : (a != b);
        std::string name = std::string(a ? "T " : "F ") + op + (b ? " T" : " F");
        cases.push_back({name, combine(a ? t : f, op + (b ? t : f)), {}});
        if (result) cases.back().logged.push_back(name);
      }
    }
  }
  std::vector<std::string> scripts_text;
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    scripts_text.push_back(c.lines + "\nOUTLOG " + c.name);
    expected.insert(expected.end(), c.logged.begin(), c.logged.end());
  }
  std::string log = scan(scripts_text, {make_message("John Doe", "Sysop", "Hello", 450, 12, 460, 5, 0,
                                                     kludges("2:460/5 2:450/12", "Text\r"))});
  EXPECT_EQ(log, held(1, expected)) << log;
}

TEST_F(Conditions, GoneMessageKeepsTheEarlierResult) {
  config.stop_mode = 0;
  write_bytes(path("rules.scr"), "PVT\nDELETE\nINBODY nothing of this\nMSGSIZE 1\nOUTLOG still ~S\n");
  scripts = {"rules.scr"};
  write_config();
  write_bytes(path("netmail/1.msg"), make_message("A", "B", "pvt", 450, 12, 460, 5, 0x0001, kludges("2:460/5 2:450/12")));
  write_bytes(path("netmail/2.msg"), make_message("A", "B", "plain", 450, 12, 460, 5, 0, kludges("2:460/5 2:450/12")));
  auto r = run({"/Q"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(mask_log_times(log()),
            "! TIME VESK netmail/1.msg Message file does not exist\n"
            "! TIME VESK netmail/1.msg Message file does not exist\n"
            "- TIME VESK netmail/1.msg still pvt\n");
  EXPECT_FALSE(testing_support::exists(path("netmail/1.msg")));
  EXPECT_TRUE(testing_support::exists(path("netmail/2.msg")));
}

}  // namespace
