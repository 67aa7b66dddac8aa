// The script checker reads scripts as the runner does and finds each kind of
// mistake that a run would log as an Error; the example node's scripts and
// a script using every line form are clean.
#include "script_check.h"

#include <map>
#include <vector>

#include "script/command_table.h"

#include "tool_commands.h"
#include "tool_test_support.h"

namespace {

using tools::check_script_text;
using tools_test::CapturedOutput;
using tools_test::write_file;

// Tests run in a tools_test::WorkDir. The files and directories they create use relative paths,
// which the checker resolves against the working directory.
class ScriptCheck : public tools_test::WorkDir {
 protected:
  // Every finding is formatted as "s.scr:<line>: <message>". The default sysop "John Smith" is
  // what ~N expands to, and the clean-script test depends on it to reach the label ":John Smith".
  std::vector<std::string> check(const std::string& text, const std::string& sysop = "John Smith") {
    std::vector<std::string> lines;
    for (const tools::ScriptFinding& f : check_script_text(text, "s.scr", sysop))
      lines.push_back(tools::format_finding(f));
    return lines;
  }
};

// One script with the findings expected from it, in order. name is passed to SCOPED_TRACE so that
// a failure shows which case it was.
struct MistakeCase {
  const char* name;
  std::string script;
  std::vector<std::string> findings;
};

TEST_F(ScriptCheck, EachKindOfMistake) {
  // bounce.tpl exists, so in the missing-templates case the WRITETOFILE line gives no finding and
  // the other three lines do.
  write_file("bounce.tpl", "~F\n");
  // netmail exists, so "COPY netmail" passes while "MOVE nowhere" does not. SEMAPHORE here.flag
  // needs only the current directory.
  std::filesystem::create_directories("netmail");
  const std::vector<MistakeCase> cases = {
      {"unknown command", "SUBJ hello\nMOVEIT netmail/bad\nFOOBAR\n",
       {"s.scr:2: unknown command 'MOVEIT'; did you mean 'MOVE'?", "s.scr:3: unknown command 'FOOBAR'"}},
      {"indented comment", "  ; note\n", {"s.scr:1: indented comment: a comment must begin in column one, else it is an unknown command"}},
      {"indented label", " :here\n", {"s.scr:1: indented label: a label must begin in column one, else it is an unknown command"}},
      {"indented prefix", " &FROMNAME Bob\n",
       {"s.scr:1: indented logic prefix: prefixes must begin in column one, else '&FROMNAME' is an unknown command"}},
      {"tab after the word", "QUIT\tnow\n", {"s.scr:1: unknown command 'QUIT\tnow': only blanks separate words, not tabs"}},
      {"only prefixes", "&-\n", {"s.scr:1: line without a command word"}},
      {"macro expanding to nothing", "~X\n", {"s.scr:1: line without a command word"}},
      {"missing label", ":start\nJE start\nGOTO finish\n", {"s.scr:3: jump to label 'finish', which does not exist"}},
      {"lines after a prefixed jump", "SUBJ x\n-JMP end\n; note\nOUTLOG dead\nOUTLOG dead too\n:end\nQUIT\n",
       {"s.scr:4: line never runs: it follows JMP on line 2 with no label in between"}},
      {"label in other case", ":Done\nJNE done\n",
       {"s.scr:2: jump to label 'done' finds it only in other case, and NOCASE is never set"}},
      {"missing arguments", "MOVE\nFROMADR\nTOZONE\nHOUR\nEXEC\nBUSYSYSTEMSET\nGOTO\n",
       {"s.scr:1: MOVE is missing its target directory", "s.scr:2: FROMADR is missing its address",
        "s.scr:3: TOZONE is missing its number", "s.scr:4: HOUR is missing its number",
        "s.scr:5: EXEC is missing its program", "s.scr:6: BUSYSYSTEMSET is missing its address",
        "s.scr:7: GOTO is missing its label name"}},
      {"missing later argument", "FORWARD 2:450/1\nMAKEMSG \"Sysop\" 2:450/12 \"User\" 2:450/1 \"Hi\"\n",
       {"s.scr:1: FORWARD is missing its template", "s.scr:2: MAKEMSG is missing its template"}},
      {"missing templates",
       "BOUNCE missing.tpl\nWRITETOFILE bounce.tpl out.txt\nAPPENDTOFILE nothere.tpl out.txt\n"
       "MAKEPKT \"A\" 2:2/2 \"B\" 2:2/3 \"S\" NETMAIL gone.tpl 2:2/3\n",
       {"s.scr:1: template 'missing.tpl' of BOUNCE does not exist",
        "s.scr:3: template 'nothere.tpl' of APPENDTOFILE does not exist",
        "s.scr:4: template 'gone.tpl' of MAKEPKT does not exist"}},
      {"missing directories and programs",
       "MOVE nowhere\nCOPY netmail\nEXEC bin/none now\nSEMAPHORE flags/x.flag\nWRITETOFILE bounce.tpl out/x.txt\n"
       "SEMAPHORE here.flag\nEXEC /bin/sh -c true\n",
       {"s.scr:1: target directory 'nowhere' of MOVE does not exist",
        "s.scr:3: program 'bin/none' of EXEC does not exist",
        "s.scr:4: directory 'flags/' of SEMAPHORE does not exist",
        "s.scr:5: directory 'out/' of WRITETOFILE does not exist"}},
      {"endless loop", "SUBJ x\n:top\nOUTLOG again\nSETPVT\nGOTO top\n",
       {"s.scr:5: GOTO top jumps back to line 2 with no condition or QUIT in between: the script loops until "
        "Veskaro stops it after 1000000 lines"}},
      {"endless loop to itself", ":top\nGOTO top\n",
       {"s.scr:2: GOTO top jumps back to line 1 with no condition or QUIT in between: the script loops until "
        "Veskaro stops it after 1000000 lines"}},
      // A loop that a condition or another jump can leave, and a jump
      // forward, are no findings.
      {"loops that can end", ":a\nOUTLOG x\nSUBJ done\nGOTO a\n:b\nJE out\nGOTO b\n:c\nGOTO out\n:out\n", {}},
      {"long line", "OUTLOG " + std::string(260, 'x') + "\n",
       {"s.scr:1: line longer than 254 characters: the rest is read as a line of its own",
        "s.scr:1: unknown command '" + std::string(13, 'x') + "'"}},
  };
  // SCOPED_TRACE labels any mismatch with the case name, so one run reports every failing case
  // separately.
  for (const MistakeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check(c.script), c.findings);
  }
}

// One script with one mistake of every kind the checker knows, each
// reported at its line with the reason.
TEST_F(ScriptCheck, OneScriptWithEveryKindOfMistake) {
  write_file("bounce.tpl", "~F\n");
  std::filesystem::create_directories("netmail");
  const std::string script =
      "; one mistake of every kind\n"                                            // 1
      "TOADR 2:463/20x\n"                                                        // 2
      "TOADR 2:463/20 2:463/*\n"                                                 // 3
      "FROMADR3D 463/20\n"                                                       // 4
      "TOZONE two\n"                                                             // 5
      "TONET 463 70000\n"                                                        // 6
      "HOUR 25\n"                                                                // 7
      "MINUTE 60\n"                                                              // 8
      "SETTOZONE 2x\n"                                                           // 9
      "ATTACH normal 2:463/20 X\n"                                               // 10
      "PACK crsh 2:463/20\n"                                                     // 11
      "PACKPKT 2:463/20\n"                                                       // 12
      "BUSYSYSTEMSET 2:463\n"                                                    // 13
      "MAKEPKT \"A\" 2:2/2 \"B\" 2:2/3 \"S\" NETMAIL bounce.tpl 2:2/3 2:2/2x\n"  // 14
      "BOUNCE missing.tpl\n"                                                     // 15
      "MOVE netmail/nowhere\n"                                                   // 16
      "WRITETOFILE bounce.tpl logs/out.txt\n"                                    // 17
      "EXEC bin/none\n"                                                          // 18
      "TOADDR 2:463/20\n"                                                        // 19
      "JNE finish\n"                                                             // 20
      "OUTLOG " + std::string(293, 'x') + "\n"                                   // 21
      "GOTO done\n"                                                              // 22
      "OUTLOG never\n"                                                           // 23
      "OUTLOG nor this\n"                                                        // 24
      ":done\n"                                                                  // 25
      "QUIT\n"                                                                   // 26
      "SETPVT\n";                                                                // 27
  // Message parts shared by the address and flavour findings below.
  const std::string form = " (zone:net/node[.point][@domain])";
  const std::string flavours = " (crash, direct, hold, immediate or normal): ";
  const std::vector<std::string> expected = {
      "s.scr:2: address '2:463/20x' of TOADR is not an address" + form + ": Veskaro reads it as 2:463/20",
      "s.scr:3: address '2:463/*' of TOADR: wildcards are not supported, Veskaro reads it as 2:463/0",
      "s.scr:4: address '463/20' of FROMADR3D is not an address" + form + ": Veskaro reads it as 463:0/0",
      "s.scr:5: number 'two' of TOZONE is not a number: Veskaro reads it as 0",
      "s.scr:6: number '70000' of TONET is out of range (0 to 65535)",
      "s.scr:7: number '25' of HOUR is out of range (0 to 23)",
      "s.scr:8: number '60' of MINUTE is out of range (0 to 59)",
      "s.scr:9: zone number '2x' of SETTOZONE is not a number: Veskaro reads it as 2",
      "s.scr:10: unknown attach mode 'X' of ATTACH (K: delete after sending, T: truncate after sending): "
      "Veskaro leaves the file as it is after sending",
      "s.scr:11: unknown flavour 'crsh' of PACK" + flavours + "Veskaro reads it as crash",
      "s.scr:12: unknown flavour '2:463/20' of PACKPKT" + flavours +
          "the address comes after the flavour, as in PACKPKT normal 2:463/20",
      "s.scr:13: address '2:463' of BUSYSYSTEMSET is not an address" + form + ": Veskaro reads it as 2:463/0",
      "s.scr:14: packet origin address '2:2/2x' of MAKEPKT is not an address" + form +
          ": Veskaro reads it as 2:2/2",
      "s.scr:15: template 'missing.tpl' of BOUNCE does not exist",
      "s.scr:16: target directory 'netmail/nowhere' of MOVE does not exist",
      "s.scr:17: directory 'logs/' of WRITETOFILE does not exist",
      "s.scr:18: program 'bin/none' of EXEC does not exist",
      "s.scr:19: unknown command 'TOADDR'; did you mean 'TOADR'?",
      "s.scr:20: jump to label 'finish', which does not exist",
      "s.scr:21: line longer than 254 characters: the rest is read as a line of its own",
      "s.scr:21: unknown command '" + std::string(46, 'x') + "'",
      "s.scr:23: line never runs: it follows GOTO on line 22 with no label in between",
      "s.scr:27: line never runs: it follows QUIT on line 26 with no label in between",
  };
  // The findings are compared as one list, so both their order and their count matter.
  EXPECT_EQ(check(script), expected);
}

// The forms each kind of argument takes without a finding: flavour words
// and letters in any case, K and T, whole addresses with point and domain,
// numbers up to their largest value; a logic prefix does not make a jump
// conditional, and a label after it ends the lines that never run.
TEST_F(ScriptCheck, EveryAcceptedArgumentForm) {
  // "-GOTO end" has a prefix and is still an unconditional jump. The label ":middle" is what stops
  // the next line from being reported as never run. TOADR's three addresses cover the smallest
  // values, the largest values, and a domain. MSGSIZE takes a value up to 4294967295. FROMADR3D
  // ~3F holds a macro that is unknown before a run, so it is not checked.
  const std::string script =
      "PACK crash\nPACK Direct 2:450/12\nPACKPKT HOLD 2:450/12.5@fidonet 2:450/12\nPACK immediate\n"
      "PACK normal\nPACK c\nPACK d\nPACK h\nPACK I\nPACK n\nPACK o\nPACK F\n"
      "ATTACH normal 2:450/12 K\nATTACH hold 2:450/12 t\nATTACH crash 2:450/12 Kill\nATTACH d 2:450/12 truncate\n"
      "TOADR 0:0/0 65535:65535/65535.65535 2:450/12@fidonet\nFROMADR3D ~3F 2:450/12\n"
      "TOZONE 1 2 65535\nHOUR 0\nHOUR 23\nMINUTE 59\nSECOND 59\nMSGSIZE 4294967295\nSETFROMZONE 65535\n"
      "-GOTO end\n:middle\nOUTLOG runs after a jump to middle\n:end\nQUIT\n";
  EXPECT_EQ(check(script), std::vector<std::string>{});
}

// Each of the 130 command words alone on its line: the arguments a command
// cannot do without (read from the commands themselves) are reported in the
// order the command reads them; every other command is fine without any.
TEST_F(ScriptCheck, EveryCommandWithoutArguments) {
  // The arguments each command cannot do without, in the order the command reads them. A command
  // not named here must give no finding when it stands alone.
  const std::map<std::string, std::vector<std::string>> needed = {
      {"OUTLOG", {"text"}},
      {"GOTO", {"label name"}}, {"JMP", {"label name"}}, {"JE", {"label name"}}, {"JNE", {"label name"}},
      {"INSUBJ", {"text to look for"}}, {"INTONAME", {"text to look for"}},
      {"INFROMNAME", {"text to look for"}}, {"INBODY", {"text to look for"}},
      {"FROMADR", {"address"}}, {"FROMADR3D", {"address"}}, {"TOADR", {"address"}}, {"TOADR3D", {"address"}},
      {"TOZONE", {"number"}}, {"TONET", {"number"}}, {"TONODE", {"number"}}, {"TOPOINT", {"number"}},
      {"FROMZONE", {"number"}}, {"FROMNET", {"number"}}, {"FROMNODE", {"number"}}, {"FROMPOINT", {"number"}},
      {"MSGSIZE", {"number"}}, {"SECOND", {"number"}}, {"MINUTE", {"number"}}, {"HOUR", {"number"}},
      {"EXISTFILE", {"path"}},
      {"MOVE", {"target directory"}}, {"COPY", {"target directory"}},
      {"SEMAPHORE", {"semaphore file"}}, {"EXEC", {"program"}},
      {"SETFROMZONE", {"zone number"}}, {"SETTOZONE", {"zone number"}},
      {"WRITETOJAMECHO", {"base path", "from-name", "origin address", "to-name", "template"}},
      {"APPENDTOFILE", {"template", "target file"}}, {"WRITETOFILE", {"template", "target file"}},
      {"BOUNCE", {"template"}}, {"FORWARD", {"target address", "template"}},
      {"MAKEMSG", {"from-name", "from address", "to-name", "to address", "template"}},
      {"MAKEPKT", {"from-name", "from address", "to-name", "to address", "area", "template",
                   "packet destination address"}},
      {"BUSYSYSTEMCHECK", {"address"}}, {"BUSYSYSTEMSET", {"address"}}, {"BUSYSYSTEMUNSET", {"address"}},
  };
  // Counts the table rows that appear in needed. The final check then shows that every key of the
  // map is a real command word.
  std::size_t with_arguments = 0;
  for (const script::CommandRow& entry : script::script_commands()) {
    const std::string word(entry.word);
    SCOPED_TRACE(word);
    std::vector<std::string> expected;
    auto it = needed.find(word);
    if (it != needed.end()) {
      ++with_arguments;
      for (const std::string& name : it->second) expected.push_back("s.scr:1: " + word + " is missing its " + name);
    }
    EXPECT_EQ(check(word + "\n"), expected);
  }
  // A misspelled key in needed would match no row and leave this count short.
  EXPECT_EQ(with_arguments, needed.size());
}

TEST_F(ScriptCheck, CleanScriptWithEveryLineForm) {
  // The template is placed in a subdirectory, so BOUNCE templates/bounce.tpl is also tested with a
  // path that has a directory part.
  write_file("templates/bounce.tpl", "~F\n");
  // The script has CRLF line ends and trailing blanks, a lowercase command word, two prefixes on
  // one line, and macros. "JMP TOP" finds ":top" because NOCASE is set before it. The last line is
  // 252 semicolons and a CR, which makes exactly 254 characters and stays one piece.
  const std::string script =
      "; a comment line\r\n"
      "\r\n"
      ":top\r\n"
      "NOBREAK\r\n"
      "subj hello world   \r\n"
      "-&FROMNAME ~N\r\n"
      "|TOADR 2:450/12 2:450/13\r\n"
      "JE found\r\n"
      "~S\r\n"                        // the command word comes from the message: not checked
      "OUTLOG from ~F at ~3F ~~ ~V\r\n"
      "GOTO ~S\r\n"                   // a label from the message: not checked
      ":again\r\n"
      "NOCASE\r\n"
      "JMP TOP\r\n"
      ":found\r\n"
      "BOUNCE templates/bounce.tpl\r\n"
      "GOTO John Smith\r\n"           // ~N is known: the label below
      ":outbound\r\n"
      "PACK\r\n"
      "ATTACH\r\n"
      "SUBJ\r\n"                      // an empty subject is a fair test
      "BOUNCE ~D.tpl\r\n"             // a template named after the message
      "FORWARD ~O missing.tpl\r\n"     // the words after a message value are not checked
      ":John Smith\r\n"
      "QUIT\r\n" +
      std::string(252, ';') + "\r\n";  // 254 characters with the CR: one piece
  EXPECT_EQ(check(script), std::vector<std::string>{});
}

// The two problems are the indented comment in bad.scr and the missing gone.scr, which is reported
// against its line in veskaro.conf. gone.scr still counts among the 3 checked scripts, and
// "FROMNAME Bob" gives no finding.
TEST_F(ScriptCheck, CommandCheckReportsEveryScriptAndExitsNonZero) {
  write_file("good.scr", "QUIT\n");
  write_file("bad.scr", "FROMNAME Bob\n ;oops\n");
  write_file("veskaro.conf",
             "Script good.scr\nScript bad.scr\nScript gone.scr\nDomain @fidonet out Default\n");
  CapturedOutput captured;
  int code = tools::run_setup({"--check"});
  captured.finish();
  EXPECT_EQ(code, 1);
  EXPECT_NE(captured.err.find("bad.scr:2: indented comment"), std::string::npos) << captured.err;
  EXPECT_NE(captured.err.find("veskaro.conf:3: script file 'gone.scr' does not exist"), std::string::npos)
      << captured.err;
  EXPECT_EQ(captured.out, "Checked 3 scripts: 2 problems found\n");
  // A check writes no veskaro.cfg.
  EXPECT_FALSE(tools_test::exists("veskaro.cfg"));
}

class ExampleNode : public tools_test::WorkDir {};

// The scripts are checked in the copied example node and are expected to give no findings.
TEST_F(ExampleNode, ScriptsAreClean) {
  // A copy of the node with the directories that scripts/run-example makes
  // (git keeps no empty directories).
  std::filesystem::copy(std::string(VESKARO_SOURCE_DIR) + "/examples/node", dir,
                        std::filesystem::copy_options::recursive);
  // Empty directories that the example's MOVE, COPY and file commands point at. Without them, the
  // checker would report the target directories as missing.
  for (const char* d : {"netmail/bad", "netmail/sent", "netmail/archive", "outbound", "othernet", "echo",
                        "flags", "pkt"})
    std::filesystem::create_directories(d);
  {
    // The nodelist is built from nodelist.txt before the check. Its output is captured in its own
    // scope, so it stays out of the check's stdout and stderr below.
    CapturedOutput nodelist;
    ASSERT_EQ(tools::run_nodelist({"nodelist.txt"}), 0);
    nodelist.finish();
  }
  CapturedOutput captured;
  int code = tools::run_setup({"--check"});
  captured.finish();
  // Exit code 0, nothing on stderr, and five scripts checked are all required together.
  EXPECT_EQ(code, 0);
  EXPECT_EQ(captured.err, "");
  EXPECT_EQ(captured.out, "Checked 5 scripts: 0 problems found\n");
}

}  // namespace
