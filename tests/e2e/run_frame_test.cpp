// The run frame end to end: banner, busy flag, options, configuration
// failures, the log file and the scan order, checked on console, log and exit
// code of the real binary.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "support/node_fixture.h"

namespace {

using testing_support::exists;
using testing_support::mask_log_times;
using testing_support::NodeFixture;
using testing_support::read_bytes;
using testing_support::write_bytes;

const std::string banner = "Veskaro 3.08/Win32 - netmail tracker for FidoNet systems, by the Veskaro team\n";
const std::string loading = "Loading VESKARO.NDX...\nLoading VESKARO.MSK...\nLoading VESKARO.DMN...\n";
// The loading lines of a node without a nodelist index and a script list.
const std::string loading_bare = "Loading VESKARO.NDX...\nWarning : Can't open veskaro.ndx, run nodelist compiler.\n"
                                 "Loading VESKARO.MSK...\nWarning : Can't open veskaro.msk, scaning without any user script.\n"
                                 "Loading VESKARO.DMN...\n";

class RunFrame : public NodeFixture {};

TEST_F(RunFrame, BusyFlagStopsTheRunAndIsLeftInPlace) {
  write_config();
  for (bool as_directory : {false, true}) {
    if (as_directory) std::filesystem::create_directory(path("veskaro.bsy"));
    else write_bytes(path("veskaro.bsy"), "");
    auto r = run();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.console, banner + "Veskaro is busy\n");
    EXPECT_TRUE(exists(path("veskaro.bsy")));
    EXPECT_FALSE(exists(path("veskaro.log")));
    std::filesystem::remove(path("veskaro.bsy"));
  }
}

// The flag holds the process id of its run. One that names a process that is
// gone is removed with a Warning; an empty one (made by hand), a foreign text
// and the flag of a live process still mean busy.
TEST_F(RunFrame, StaleBusyFlagIsRemovedAndOthersMeanBusy) {
  write_config();
  pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  const std::string dead = std::to_string(child);
  const std::string live = std::to_string(getpid());
  struct Case {
    std::string flag;
    bool busy;
  };
  for (const Case& c : {Case{"", true}, Case{"pause\n", true}, Case{live + "\n", true}, Case{dead + "\n", false}}) {
    SCOPED_TRACE("flag '" + c.flag + "'");
    write_bytes(path("veskaro.bsy"), c.flag);
    auto r = run();
    EXPECT_EQ(r.exit_code, 0);
    if (c.busy) {
      EXPECT_EQ(r.console, banner + "Veskaro is busy\n");
      EXPECT_EQ(read_bytes(path("veskaro.bsy")), c.flag);
      std::filesystem::remove(path("veskaro.bsy"));
    } else {
      EXPECT_FALSE(exists(path("veskaro.bsy")));
      EXPECT_NE(log().find("Removed stale busy flag of process " + dead + "\n"), std::string::npos) << log();
    }
  }
}

// Error events and fatal texts go to standard error, everything else to
// standard output: a run with its output thrown away is quiet on success.
TEST_F(RunFrame, FailuresGoToStandardError) {
  write_config();
  write_bytes(path("netmail/1.msg"), testing_support::make_message("A", "B", "S", 1, 1, 1, 2, 0, ""));
  write_bytes(path("s.scr"), "OUTLOG fine\nGOTO nowhere\n");
  auto r = run({"/S", "s.scr"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.output.find("User : fine\n"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("Error"), std::string::npos) << r.output;
  EXPECT_EQ(r.errors, "Error : Label nowhere no found\n");
  auto quiet = run({"/Q", "/S", "s.scr"});
  EXPECT_EQ(quiet.errors, "");
}

// An edited veskaro.conf that was not compiled again is named; the run goes
// on with veskaro.cfg.
TEST_F(RunFrame, NewerTextConfigurationIsNamed) {
  write_config();
  write_bytes(path("veskaro.conf"), "ScanMask netmail/*.msg\n");
  const auto cfg_time = std::filesystem::last_write_time(path("veskaro.cfg"));
  std::filesystem::last_write_time(path("veskaro.conf"), cfg_time + std::chrono::seconds(10));
  auto r = run();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(log().find("veskaro.conf is newer than veskaro.cfg; run veskaro-setup\n"), std::string::npos) << log();
  std::filesystem::remove(path("veskaro.log"));
  std::filesystem::last_write_time(path("veskaro.conf"), cfg_time - std::chrono::seconds(10));
  run();
  EXPECT_EQ(log().find("is newer than"), std::string::npos) << log();
}

TEST_F(RunFrame, FlagThatCannotBeCreatedIsNoBusyInstance) {
  // A working directory that is gone: the flag cannot be created, and the
  // run goes on (here to the missing configuration) instead of claiming that
  // another instance is busy.
  std::filesystem::create_directory(path("gone"));
  auto r = testing_support::run_in(
      dir, "/bin/sh", {"-c", std::string("cd gone && rmdir ../gone && exec ") + VESKARO_BINARY});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.console, banner + "Fatal : Can't open veskaro.cfg\n");
}

TEST_F(RunFrame, EmptyAreaIsNothingToDoAndRemovesTheFlag) {
  write_config();
  auto r = run();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.console, banner + loading_bare + "Warning : Nothing to do\n\n");
  EXPECT_FALSE(exists(path("veskaro.bsy")));
  EXPECT_EQ(mask_log_times(log()),
            "^ TIME VESK  Can't open veskaro.ndx, run nodelist compiler.\n"
            "^ TIME VESK  Can't open veskaro.msk, scaning without any user script.\n"
            "^ TIME VESK  Nothing to do\n");
}

struct OptionCase {
  std::vector<std::string> args;
  int exit_code;
  std::string console_after_banner;  // exact when it starts with '=', else a substring
  bool quiet;
};

TEST_F(RunFrame, CommandLineOptions) {
  const std::string help =
      "Command line arguments:\n"
      " /H - Display this help message.\n"
      " /Q - Quiet mode.\n"
      " /F <mask> - Scan files using <mask> instead of configuration file mask.\n"
      " /S <script> - Execute only one script <script>.\n"
      " /U <fromdir> <todir> - Unpack PKT from directory <fromdir> to directory <todir>.\n"
      " /T - Trace every script line run, with its result.\n"
      " /N - Dry run: decide everything, change nothing, say what would be done.\n";
  const std::vector<OptionCase> cases = {
      {{"/H"}, 0, "=" + help, false},
      {{"/h", "/bogus"}, 0, "=" + help, false},
      {{"--help"}, 0, "=" + help, false},
      {{"-h"}, 0, "=" + help, false},
      {{"-?"}, 0, "=" + help, false},
      {{"--HELP", "/bogus"}, 0, "=" + help, false},
      {{"-help"}, 3, "=Unknown command line argument : -help\nTry VESKARO /H.\n", false},
      {{"/bogus", "/H"}, 3, "=Unknown command line argument : /bogus\nTry VESKARO /H.\n", false},
      {{"-Q"}, 3, "=Unknown command line argument : -Q\nTry VESKARO /H.\n", false},
      {{"/Fnetmail/*.msg"}, 3, "=Unknown command line argument : /Fnetmail/*.msg\nTry VESKARO /H.\n", false},
      {{"/q"}, 0, "=" + loading + "\n", true},
      {{"/Q"}, 0, "=" + loading + "\n", true},
      // /F takes the next argument as its value, even when it looks like an option.
      {{"/F", "/Q"}, 0, "Warning : Nothing to do\n", false},
      {{"/F"}, 3, "=Missing value for command line argument : /F\nTry VESKARO /H.\n", false},
      {{"/Q", "/S"}, 3, "=Missing value for command line argument : /S\nTry VESKARO /H.\n", false},
      {{"/U", "in"}, 3, "=Missing value for command line argument : /U\nTry VESKARO /H.\n", false},
      {{"/U"}, 3, "=Missing value for command line argument : /U\nTry VESKARO /H.\n", false},
  };
  write_config();
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code);
    ASSERT_EQ(r.console.substr(0, banner.size()), banner);
    std::string rest = r.console.substr(banner.size());
    if (c.console_after_banner[0] == '=') {
      EXPECT_EQ(rest, c.console_after_banner.substr(1));
    } else {
      EXPECT_NE(rest.find(c.console_after_banner), std::string::npos) << rest;
    }
    if (c.quiet) {
      EXPECT_EQ(rest.find(" : "), std::string::npos);
    }
    EXPECT_FALSE(exists(path("veskaro.bsy")));
  }
}

TEST_F(RunFrame, ConfigurationFileFailures) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
  };
  std::string good = core::encode_config(config);
  std::string wrong_version = good;
  wrong_version[8] = 2;
  const std::vector<Case> cases = {
      {"missing", "", "Fatal : Can't open veskaro.cfg\n"},
      {"short", "VESK", "Fatal : File veskaro.cfg is not a Veskaro configuration file\n"},
      {"foreign", "VESKARX" + good.substr(7), "Fatal : File veskaro.cfg is not a Veskaro configuration file\n"},
      {"longer magic", "VESKAROX" + good.substr(8), "Fatal : File veskaro.cfg is not a Veskaro configuration file\n"},
      {"version", wrong_version, "Fatal : Invalid Veskaro configuration version ID\n"},
  };
  write_config();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path("veskaro.cfg"));
    if (std::string(c.name) != "missing") write_bytes(path("veskaro.cfg"), c.bytes);
    auto r = run();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.console, banner + c.text);
    EXPECT_FALSE(exists(path("veskaro.bsy")));
  }
}

TEST_F(RunFrame, MinimalConfigurationWithNoLogMaskNeverOpensTheLog) {
  write_config();
  std::string minimal("VESKARO\0\x01\0\0\0", 12);
  write_bytes(path("veskaro.cfg"), minimal);
  write_bytes(path("1.msg"), testing_support::make_message("A", "B", "S", 1, 1, 1, 2, 0, "hi\r"));
  auto r = run({"/F", "*.msg"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.console, banner + loading + "\r" + std::string(79, ' ') + "\rScaning : 1.msg\n");
  EXPECT_FALSE(exists(path("veskaro.log")));
}

TEST_F(RunFrame, DataFileFailures) {
  struct Case {
    const char* name;
    const char* file;
    std::string bytes;
    int exit_code;
    std::string log_line;  // empty: nothing about the file is logged
  };
  std::string domain = core::encode_domain_record(core::DomainRecord{"@fidonet", "out", 1, 0, 0, "2"});
  const std::vector<Case> cases = {
      {"ndx too short", "veskaro.ndx", std::string(7, '\1'), 4,
       "! TIME VESK  File veskaro.ndx is empty or corrupt, run nodelist compiler.\n"},
      {"msk empty", "veskaro.msk", "", 0,
       "^ TIME VESK  File veskaro.msk is empty or corrupt, scaning without any user script.\n"},
      {"msk short record", "veskaro.msk", std::string(254, 'x'), 0,
       "^ TIME VESK  File veskaro.msk is empty or corrupt, scaning without any user script.\n"},
      {"dmn one byte short", "veskaro.dmn", domain.substr(0, 768), 6,
       "! TIME VESK  File veskaro.dmn is empty or corrupt, run setup utility.\n"},
      {"dmn record and a half", "veskaro.dmn", domain + domain.substr(0, 500), 0, ""},
      {"aka short", "veskaro.aka", std::string(100, 'x'), 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir + "/netmail");
    write_config();
    write_bytes(path(c.file), c.bytes);
    auto r = run();
    EXPECT_EQ(r.exit_code, c.exit_code);
    std::string masked = mask_log_times(log());
    if (c.log_line.empty()) {
      EXPECT_EQ(masked.find(c.file), std::string::npos) << masked;
    } else {
      EXPECT_NE(masked.find(c.log_line), std::string::npos) << masked;
    }
    EXPECT_FALSE(exists(path("veskaro.bsy")));
  }
  // No domain file at all.
  std::filesystem::remove(path("veskaro.dmn"));
  auto r = run();
  EXPECT_EQ(r.exit_code, 6);
  EXPECT_NE(log().find("Can't open veskaro.dmn, run setup utility."), std::string::npos);
}

TEST_F(RunFrame, LogThatCannotBeOpenedEndsWithSeven) {
  config.log_path = "missing-dir/veskaro.log";
  write_config();
  auto r = run();
  EXPECT_EQ(r.exit_code, 7);
  // The failure goes to standard error, with the event that could not be
  // logged, so that a run whose standard output is thrown away still tells.
  EXPECT_EQ(r.output, banner + "Loading VESKARO.NDX...\n");
  EXPECT_EQ(mask_log_times(r.errors),
            "Fatal : Can't Open/Create Log File missing-dir/veskaro.log\n"
            "^ TIME VESK  Can't open veskaro.ndx, run nodelist compiler.\n");
  EXPECT_FALSE(exists(path("veskaro.bsy")));
}

TEST_F(RunFrame, ScanVisitsMessagesInNumericOrderWithProgressLine) {
  config.log_mask = 0x0080;  // Debug only: the analysis warnings stay out of the way
  write_config();
  for (const char* name : {"10.msg", "2.msg", "1.msg", "note.txt"})
    write_bytes(path(std::string("netmail/") + name), testing_support::make_message("A", "B", "S", 1, 1, 1, 2, 0, ""));
  auto r = run();
  EXPECT_EQ(r.exit_code, 0);
  std::string wipe = "\r" + std::string(79, ' ') + "\r";
  std::string expected = banner + loading;
  for (const char* name : {"1", "2", "10"})
    expected += wipe + "Scaning : netmail/" + name + ".msg\nDebug : Scaning : netmail/" + name + ".msg\n";
  EXPECT_EQ(r.console, expected + "\n");
  std::string masked = mask_log_times(log());
  EXPECT_NE(masked.find("~ TIME VESK netmail/1.msg Scaning : netmail/1.msg\n"
                        "~ TIME VESK netmail/2.msg Scaning : netmail/2.msg\n"
                        "~ TIME VESK netmail/10.msg Scaning : netmail/10.msg\n"),
            std::string::npos)
      << masked;
}

// A prefix and suffix set by a script decorate the next event that is
// written, whatever its level; an event kept out by the mask leaves them for
// later, and quiet mode empties them all the same.
TEST_F(RunFrame, LogDecorationsWaitForTheNextWrittenEvent) {
  config.log_mask = 0x0001;  // Error only
  scripts = {"a.scr", "b.scr"};
  write_bytes(path("a.scr"), "LOGSTART [\nLOGEND ]\nOUTLOG masked\nBOGUS x\n");
  write_bytes(path("b.scr"), "OUTLOG masked\nBOGUS2\n");
  write_config();
  write_bytes(path("netmail/1.msg"), testing_support::make_message("A", "B", "S", 1, 1, 1, 2, 0, ""));
  const std::string expected_log = "! TIME VESK netmail/1.msg [Unknown command 'BOGUS' in script a.scr]\n"
                                   "! TIME VESK netmail/1.msg Unknown command 'BOGUS2' in script b.scr\n";
  auto r = run();
  EXPECT_EQ(r.exit_code, 0);
  // The first echoed event ends the progress line; Error events go to
  // standard error.
  EXPECT_EQ(r.output, banner + loading + "\r" + std::string(79, ' ') + "\rScaning : netmail/1.msg\n\n");
  EXPECT_EQ(r.errors, "Error : [Unknown command 'BOGUS' in script a.scr]\n"
                      "Error : Unknown command 'BOGUS2' in script b.scr\n");
  EXPECT_EQ(mask_log_times(log()), expected_log);

  std::filesystem::remove(path("veskaro.log"));
  r = run({"/Q"});
  EXPECT_EQ(r.console, banner + loading + "\n");
  EXPECT_EQ(mask_log_times(log()), expected_log);

  // The Debug event of the next command line takes the decoration.
  config.log_mask = 0x0084;  // User and Debug
  scripts = {"c.scr"};
  write_bytes(path("c.scr"), "LOGSTART [\nLOGEND ]\nOUTLOG x\n");
  write_config();
  std::filesystem::remove(path("veskaro.log"));
  r = run({"/Q"});
  EXPECT_EQ(mask_log_times(log()), "~ TIME VESK netmail/1.msg Parsing script command : 'LOGSTART'\n"
                                   "~ TIME VESK netmail/1.msg [Parsing script command : 'LOGEND'\n"
                                   "~ TIME VESK netmail/1.msg Parsing script command : 'OUTLOG']\n"
                                   "- TIME VESK netmail/1.msg x\n");
}

// /S and /F replace the configured script list and mask; the later of two
// wins. A script that cannot be opened ends the run with code 5.
TEST_F(RunFrame, ScriptAndMaskOptionsReplaceTheConfiguredOnes) {
  config.log_mask = 0x0005;  // Error and User
  scripts = {"a.scr"};
  write_bytes(path("a.scr"), "OUTLOG a ~S\n");
  write_bytes(path("b.scr"), "OUTLOG b ~S\n");
  write_bytes(path("c.scr"), "OUTLOG c ~S\n");
  write_config();
  write_bytes(path("netmail/1.msg"), testing_support::make_message("A", "B", "configured", 1, 1, 1, 2, 0, ""));
  write_bytes(path("other/1.msg"), testing_support::make_message("A", "B", "other", 1, 1, 1, 2, 0, ""));
  auto r = run({"/S", "b.scr", "/F", "netmail/*.msg", "/S", "c.scr", "/Q", "/F", "other/*.msg"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(mask_log_times(log()), "- TIME VESK other/1.msg c other\n");

  std::filesystem::remove(path("veskaro.log"));
  r = run({"/Q", "/S", "missing.scr"});
  EXPECT_EQ(r.exit_code, 5);
  EXPECT_EQ(mask_log_times(log()), "! TIME VESK netmail/1.msg Can't open script missing.scr\n");
  EXPECT_FALSE(exists(path("veskaro.bsy")));
}

TEST_F(RunFrame, QuietModeLogsToTheFileButNotTheConsole) {
  write_config();
  write_bytes(path("netmail/1.msg"), testing_support::make_message("A", "B", "S", 1, 1, 1, 2, 0, ""));
  auto r = run({"/Q"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.console, banner + loading + "\n");
  std::string masked = mask_log_times(log());
  EXPECT_NE(masked.find("Can't open veskaro.ndx"), std::string::npos);
  EXPECT_EQ(masked.find("Scaning"), std::string::npos);
}

}  // namespace

// A run that fails says why on standard error, also with /Q and when the
// Error level is masked out of the log; a run that echoed the text already
// does not say it twice.
TEST_F(RunFrame, FailedRunAlwaysSaysWhyOnStandardError) {
  struct Case {
    const char* name;
    std::uint16_t log_mask;
    std::vector<std::string> args;
    int exit_code;
    std::string errors;
  };
  const std::vector<Case> cases = {
      {"domain file missing", 0x01FF, {"/Q"}, 6, "Error : Can't open veskaro.dmn, run setup utility.\n"},
      {"script missing", 0x01FF, {"/Q", "/S", "none.scr"}, 5, "Error : Can't open script none.scr\n"},
      {"index empty", 0x01FF, {"/Q"}, 4, "Error : File veskaro.ndx is empty or corrupt, run nodelist compiler.\n"},
      {"errors not logged", 0x0002, {"/Q", "/S", "none.scr"}, 5, "Error : Can't open script none.scr\n"},
      {"echoed once", 0x01FF, {"/S", "none.scr"}, 5, "Error : Can't open script none.scr\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir + "/netmail");
    config.log_mask = c.log_mask;
    write_config();
    write_bytes(path("netmail/1.msg"), testing_support::make_message("A", "B", "S", 1, 1, 1, 2, 0, ""));
    if (std::string(c.name) == "domain file missing") std::filesystem::remove(path("veskaro.dmn"));
    if (std::string(c.name) == "index empty") write_bytes(path("veskaro.ndx"), "");
    auto r = run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.errors, c.errors);
  }
}

// Without "veskaro.ndx" a script that never asks the nodelist runs as
// before; the first TOLISTED or FROMLISTED ends the run with exit code 4
// and leaves the message as it was, so nothing is bounced on a guess.
TEST_F(RunFrame, MissingIndexEndsTheRunAtTheFirstNodelistCondition) {
  config.log_mask = 0x0005;  // Error and User
  write_config();
  const std::string message = testing_support::make_message("A", "B", "S", 1, 1, 1, 2, 0, "hi\r");
  write_bytes(path("bounce.tpl"), "unlisted\r");
  for (const char* condition : {"TOLISTED", "FROMLISTED"}) {
    SCOPED_TRACE(condition);
    write_bytes(path("netmail/1.msg"), message);
    write_bytes(path("s.scr"), std::string("OUTLOG before\n^") + condition + "\nBOUNCE bounce.tpl\nDELETE\n");
    auto r = run({"/Q", "/S", "s.scr"});
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_EQ(r.errors, "Error : Can't open veskaro.ndx, run nodelist compiler.\n");
    EXPECT_EQ(read_bytes(path("netmail/1.msg")), message);
    EXPECT_FALSE(exists(path("netmail/2.msg")));
    EXPECT_FALSE(exists(path("veskaro.bsy")));
    EXPECT_NE(mask_log_times(log()).find("- TIME VESK netmail/1.msg before\n"
                                         "! TIME VESK netmail/1.msg Can't open veskaro.ndx, run nodelist compiler.\n"),
              std::string::npos)
        << log();
    std::filesystem::remove(path("veskaro.log"));
  }
}

// A script that jumps back for ever is stopped after 1,000,000 lines for each
// message with an Error naming it; the run goes on and ends normally.
TEST_F(RunFrame, EndlessScriptIsStoppedForEachMessage) {
  for (const char* name : {"netmail/1.msg", "netmail/2.msg"})
    write_bytes(path(name), testing_support::make_message("A", "B", "S", 1, 1, 1, 2, 0, "hi\r"));
  write_bytes(path("s.scr"), "OUTLOG start\n:top\nOUTLOG ~S\nGOTO top\n");
  config.log_mask = 0x0001;  // Errors only: no line for each of the million
  write_config();
  auto r = run({"/Q", "/S", "s.scr"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.errors, "");
  EXPECT_EQ(mask_log_times(log()),
            "! TIME VESK netmail/1.msg Script s.scr loops: stopped at line 4\n"
            "! TIME VESK netmail/2.msg Script s.scr loops: stopped at line 4\n");
}
