/*
 * Tests the rule-script runner through its two entry points (run_scripts over the script list,
 * run_script for one file) and through expand_macros. Each test writes script files into a
 * temporary directory, sets the list or calls run_script on the shared TestRun context, and then
 * compares the log with its level characters kept. The context keeps state for the current message
 * (lines_run, looped), so a test that needs a fresh count builds a new MessageContext.
 */
#include "script/script_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/quit.h"
#include "script/script_run.h"
#include "support/node_fixture.h"
#include "support/script_fixture.h"

namespace script {
namespace {

using namespace testing_support;

class ScriptRunnerTest : public ::testing::Test {
 protected:
  // Gives every test the same message: its names, subject, addresses as text and as numbers, and
  // the sysop name that the macros stand for.
  void SetUp() override {
    dir = temp.path();
    // Only Error and User entries reach test.log, so the expected logs hold just the '!' and '-'
    // lines.
    t.log_to(dir.string(), 0x0001 | 0x0004);  // Error and User
    t.msg.header().from_name = "John Doe";
    t.msg.header().to_name = "Sysop";
    t.msg.header().subject = "Re: test ";
    t.msg.orig_text = "2:450/12.3";
    t.msg.dest_text = "2:5020/1";
    t.msg.orig = {2, 450, 12, 3};
    t.msg.dest = {2, 5020, 1, 0};
    t.config.sysop_name = "Op";
  }

  std::string script(const std::string& name, const std::string& text) {
    std::string p = (dir / name).string();
    write_bytes(p, text);
    return p;
  }

  // The log with the level character kept and time and path dropped.
  std::string events() {
    // The level character stays in the masked log, so "- " marks an OUTLOG line and "! " an error.
    return mask_log_stamps(read_bytes(dir / "test.log"));
  }

  TempDir temp{"veskaro-runner-"};
  std::filesystem::path dir;
  TestRun t;
};

TEST_F(ScriptRunnerTest, MacroExpansionTable) {
  struct Case {
    const char* line;
    const char* expanded;
  };
  const Case cases[] = {
      {"OUTLOG ~F|~T|~S|~O|~D", "OUTLOG John Doe|Sysop|Re: test |2:450/12.3|2:5020/1"},
      {"~3f to ~3T", "2:450/12 to 2:5020/1"},
      {"~n ~v ~~ 100%", "Op 3.08/Win32 ~ 100%"},
      {"a~Xb~3Qc", "abc"},
      {"end~", "end"},
      {"end~3", "end"},
      {"~~F", "~F"},
      {"", ""},
  };
  // From the table, an unknown macro (~X, ~3Q) expands to nothing, and a trailing "~" or "~3" is
  // dropped. "~~F" gives "~F" because "~~" is consumed first and the F is then plain text.
  for (const Case& c : cases) EXPECT_EQ(expand_macros(t.run, c.line), c.expanded) << c.line;
  // A sender's double quote cannot end a quoted argument of the script.
  t.msg.header().subject = "x\" /etc/passwd \"";
  t.msg.header().from_name = "\"Q\"";
  // Both double quotes in the subject and those around the from-name come back as single quotes,
  // so the quoted arguments of the MAKEMSG line still split as written.
  EXPECT_EQ(expand_macros(t.run, "MAKEMSG \"~F\" 1:1/1 \"Re: ~S\" t.tpl"),
            "MAKEMSG \"'Q'\" 1:1/1 \"Re: x' /etc/passwd '\" t.tpl");
  t.msg.header().subject = std::string(71, 's');
  std::string many(300, '~');
  // Each "~~" pair gives one '~', so 300 tildes give 150 characters, which is below the limit.
  EXPECT_EQ(expand_macros(t.run, many), std::string(150, '~'));
  // Five 71-character subjects give 355 characters, and the result is cut to exactly
  // script_line_limit.
  EXPECT_EQ(expand_macros(t.run, "~S~S~S~S~S").size(), script_line_limit);
}

TEST_F(ScriptRunnerTest, ControlCommandsLabelsAndJumps) {
  std::string s = script("a.scr",
                         "; comment\n"
                         "outlog first ~F\r\n"
                         "GOTO skip it\n"
                         "OUTLOG never\n"
                         ":skip it   \r\n"
                         "LogStart [\n"
                         "LOGEND ]\n"
                         "OUTLOG decorated\n"
                         "OUTLOG plain\n"
                         "LOGSTART x\n"
                         "LOGDROP\n"
                         "OUTLOG undecorated\n"
                         "JNE nowhere\n"
                         "JE end\n"
                         ":end\n"
                         "QUIT\n"
                         "OUTLOG after quit\n");
  // The expected log shows several things. Labels match with trailing blanks and CR removed.
  // LOGSTART and LOGEND wrap later OUTLOG text until LOGDROP. JNE to a missing label is not taken
  // and logs nothing. Nothing after QUIT runs.
  run_script(t.context, s);
  EXPECT_EQ(events(),
            "- first John Doe\n"
            "- [decorated]\n"
            "- plain\n"
            "- undecorated\n");
}

TEST_F(ScriptRunnerTest, JumpFailuresAndCase) {
  std::string s = script("b.scr",
                         "NOCASE\n"
                         "GOTO done\n"
                         ":Label\n"
                         "OUTLOG first label\n"
                         "QUIT\n"
                         ":label\n"
                         "OUTLOG second label\n"
                         "QUIT\n"
                         ":DONE\n"
                         "JMP LABEL\n");
  // NOCASE makes GOTO done find ":DONE". JMP LABEL then lands on the first of ":Label" and
  // ":label" in file order, so only "first label" is logged.
  run_script(t.context, s);
  std::string u = script("c.scr",
                         "REALCASE\n"
                         "GOTO LABEL\n"
                         ":label\n"
                         "OUTLOG not reached\n");
  // With REALCASE, "LABEL" matches no label. The error is logged and the script ends there, so the
  // line after ":label" never runs.
  run_script(t.context, u);
  EXPECT_EQ(events(), "- first label\n! Label LABEL no found\n");
}

TEST_F(ScriptRunnerTest, UnknownCommandsEndOnlyTheirScript) {
  t.settings.script_list = {
      script("1.scr", "OUTLOG one\n ; indented comment\nOUTLOG not reached\n"),
      script("2.scr", "&|\nOUTLOG not reached\n"),
      script("3.scr", " &OUTLOG x\n"),
      script("4.scr", "~X~Y\n"),
      script("5.scr", "outlog five\n"),
  };
  // Each unknown command ends only its own script, and the next script in the list still runs. A
  // comment needs ';' in the first column, so an indented one is the command ';'. "&|" leaves an
  // empty command word once the prefixes are taken, and "~X~Y" expands to an empty line.
  run_scripts(t.context);
  std::string expected = "- one\n! Unknown command ';' in script " + t.settings.script_list[0] +
                         "\n! Unknown command '' in script " + t.settings.script_list[1] +
                         "\n! Unknown command '&OUTLOG' in script " + t.settings.script_list[2] +
                         "\n! Unknown command '' in script " + t.settings.script_list[3] + "\n- five\n";
  EXPECT_EQ(events(), expected);
}

TEST_F(ScriptRunnerTest, LongPhysicalLinesRunAsPieces) {
  // 254 characters of OUTLOG text, then the rest as its own command line.
  std::string first = "OUTLOG " + std::string(247, 'a');
  // "OUTLOG " plus 247 characters is exactly 254. The rest of the physical line, "OUTLOG tail", is
  // read as its own command line.
  run_script(t.context, script("long.scr", first + "OUTLOG tail\n"));
  EXPECT_EQ(events(), "- " + std::string(247, 'a') + "\n- tail\n");
  std::string label_line = ":" + std::string(299, 'L') + "\n";
  // The first 254 characters form the label line. The remaining 46 'L' characters become a second
  // line, which is an unknown command.
  run_script(t.context, script("label.scr", label_line + "OUTLOG after label\n"));
  EXPECT_NE(events().find("Unknown command 'LLLL"), std::string::npos);
}

TEST_F(ScriptRunnerTest, StopModeOnceTheMessageIsGone) {
  t.settings.script_list = {script("1.scr", "OUTLOG one\n"), script("2.scr", "OUTLOG two\n")};
  t.msg.message_gone = true;
  // Once the message is gone, stop mode 0 still runs both scripts, while modes 1 and 2 run
  // neither.
  for (int mode : {0, 1, 2}) {
    t.config.stop_mode = static_cast<std::uint16_t>(mode);
    std::filesystem::remove(dir / "test.log");
    run_scripts(t.context);
    EXPECT_EQ(events(), mode == 0 ? "- one\n- two\n" : "") << mode;
  }
  // With stop mode 1 a later script is still opened: a missing one ends the run.
  t.config.stop_mode = 1;
  t.settings.script_list.push_back((dir / "missing.scr").string());
  // Under mode 1 each later script is still opened, so a missing file still ends the program.
  // Under mode 2 it is not opened at all.
  EXPECT_THROW(run_scripts(t.context), core::QuitProgram);
  t.config.stop_mode = 2;
  EXPECT_NO_THROW(run_scripts(t.context));
}

// The line bound counts every command line of every script for one message;
// when it is reached, an Error names the script and line, and no later line
// or script runs for that message.
TEST_F(ScriptRunnerTest, LoopIsStoppedAtTheLineBound) {
  t.context.line_limit = 7;
  const std::string loop = script("loop.scr", "OUTLOG in\n:top\n; a comment is no command line\nGOTO top\n");
  t.settings.script_list = {script("first.scr", "OUTLOG one\nOUTLOG two\n"), loop, script("last.scr", "OUTLOG last\n")};
  run_scripts(t.context);
  EXPECT_EQ(events(), "- one\n- two\n- in\n! Script " + loop + " loops: stopped at line 4\n");
  EXPECT_TRUE(t.context.looped);
  EXPECT_EQ(t.context.lines_run, 7);
  // Exactly the bound is still allowed.
  std::filesystem::remove(dir / "test.log");
  // A new context starts again at lines_run 0 with looped false. Reusing t.context would carry
  // over the count from the looping run.
  MessageContext fresh{t.settings, t.log, t.counters, t.outbound, t.msg};
  fresh.line_limit = 4;
  t.settings.script_list = {script("four.scr", "OUTLOG 1\nOUTLOG 2\nOUTLOG 3\nOUTLOG 4\n")};
  run_scripts(fresh);
  EXPECT_EQ(events(), "- 1\n- 2\n- 3\n- 4\n");
  EXPECT_FALSE(fresh.looped);
  EXPECT_EQ(script_lines_per_message, 1000000);
}

TEST_F(ScriptRunnerTest, MissingScriptEndsTheProgramWithFive) {
  try {
    // The missing script is thrown out as QuitProgram carrying exit code 5, after a single Error
    // line naming the path.
    run_script(t.context, (dir / "none.scr").string());
    FAIL() << "no quit";
  } catch (const core::QuitProgram& quit) {
    EXPECT_EQ(quit.exit_code, 5);
  }
  EXPECT_EQ(events(), "! Can't open script " + (dir / "none.scr").string() + "\n");
}

// A file of binary junk is no script: its first line is an unknown command,
// which ends the script run there, and the message is left as it was.
TEST_F(ScriptRunnerTest, BinaryJunkEndsAtItsFirstLine) {
  std::string junk;
  // Fills 5000 bytes with a fixed, repeatable mix of byte values to serve as a non-text script.
  for (int i = 0; i < 5000; ++i) junk.push_back(static_cast<char>((i * 7919) & 0xFF));
  const std::string msg_path = (dir / "1.msg").string();
  const std::string message = make_message("John Doe", "Sysop", "Re: test ", 450, 12, 5020, 1, 0x0001, "Hello\r");
  write_bytes(msg_path, message);
  t.msg.msg_path = msg_path;
  // The message file is opened as the stored message, so any command that touched it would show up
  // in the byte comparison at the end.
  ASSERT_TRUE(t.msg.stored.open(msg_path));
  const std::string junk_path = script("junk.scr", junk);
  run_script(t.context, junk_path);
  const std::string log = events();
  EXPECT_EQ(log.rfind("! Unknown command '", 0), 0u) << log;
  const std::string end = "' in script " + junk_path + "\n";
  ASSERT_GE(log.size(), end.size());
  EXPECT_EQ(log.substr(log.size() - end.size()), end);
  // One newline means the junk produced exactly one log line before its script ended.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_FALSE(t.msg.message_gone);
  t.msg.stored.close();
  EXPECT_EQ(read_bytes(msg_path), message);
}

}  // namespace
}  // namespace script
