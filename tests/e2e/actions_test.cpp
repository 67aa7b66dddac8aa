// The message actions end to end: real scripts run by the real binary over a
// netmail area, with the moved, copied and changed messages compared byte for
// byte and the log compared with its times masked.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "netmail/msg_header.h"
#include "support/node_fixture.h"
#include "support/unit_support.h"

namespace {

using testing_support::exists;
using testing_support::le16;
using testing_support::make_message;
using testing_support::mask_log_times;
using testing_support::NodeFixture;
using testing_support::read_bytes;
using testing_support::write_bytes;

// Fixture for the action tests: every run reads its rules from rules.txt, which script() writes,
// and message() reads a netmail file back by its number. Each test changes config first and then
// calls write_config, so the settings made in SetUp reach the run.
class ActionsEndToEnd : public NodeFixture {
 protected:
  // The base SetUp runs first, so the log mask and the script list set here override its defaults
  // before any test writes the configuration.
  void SetUp() override {
    NodeFixture::SetUp();
    // Errors, user, netmail, BSO, semaphore, file and external events; the
    // analysis warnings and debug lines are left out.
    config.log_mask = 0x017D;
    scripts = {"rules.txt"};
  }
  void script(const std::string& text) { write_bytes(path("rules.txt"), text); }
  // Reads netmail/<n>.msg in the fixture directory. A message that was moved or deleted is checked
  // with exists() instead.
  std::string message(int n) const { return read_bytes(path("netmail/" + std::to_string(n) + ".msg")); }
};

// Message text shared by the tests of this file, with INTL and MSGID control lines ahead of the
// visible text.
const std::string body = std::string("\x01INTL 2:5020/1 2:450/3\r\x01MSGID: 2:450/3 0badf00d\rHello there\r\0tail", 57);

// The area's own files (3.msg, 7.msg) are lower than the lastread value 10, so numbering starts
// above 10. Message n gets copy 9+2n and then move 10+2n: 11/12, 13/14, 15/16. With
// update_lastread set, lastread ends at 16.
TEST_F(ActionsEndToEnd, MoveAndCopyNumberAboveFilesAndLastread) {
  config.update_lastread = 1;
  write_config();
  std::filesystem::create_directories(path("area"));
  write_bytes(path("area/3.msg"), "x");
  write_bytes(path("area/7.msg"), "y");
  write_bytes(path("area/lastread"), le16(10));
  for (int n : {1, 2, 3})
    write_bytes(path("netmail/" + std::to_string(n) + ".msg"),
                make_message("From " + std::to_string(n), "To", "Subj", 450, 3, 5020, 1, 0x0401, body));
  const std::string original1 = message(1);
  // COPY runs before the header changes, so each copy keeps the original header. MOVE runs after
  // them, so the moved file carries the new subject and the K/S bit.
  script("COPY area\nSETSUBJ Changed by ~F\nSETK/S\nMOVE area/\n");
  auto r = run({"/Q"});
  EXPECT_EQ(r.exit_code, 0) << r.console;

  for (int n : {1, 2, 3}) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(exists(path("netmail/" + std::to_string(n) + ".msg")));
    const std::string copied = path("area/" + std::to_string(9 + 2 * n) + ".msg");
    const std::string moved = path("area/" + std::to_string(10 + 2 * n) + ".msg");
    std::string from = "From " + std::to_string(n);
    EXPECT_EQ(read_bytes(copied), make_message(from, "To", "Subj", 450, 3, 5020, 1, 0x0401, body));
    // The moved copy carries the header as the script left it.
    EXPECT_EQ(read_bytes(moved), make_message(from, "To", "Changed by " + from, 450, 3, 5020, 1, 0x0481, body));
  }
  EXPECT_EQ(read_bytes(path("area/lastread")), le16(16));
  // A file already in the area keeps its bytes; new numbers are chosen above it, never over it.
  EXPECT_EQ(read_bytes(path("area/3.msg")), "x");

  std::string expected;
  for (int n : {1, 2, 3}) {
    std::string p = "netmail/" + std::to_string(n) + ".msg";
    std::string from = "From " + std::to_string(n);
    // Per message the log lists the four actions in script order, all on '#' lines. The first
    // message is finished before the second starts.
    expected += "# TIME VESK " + p + " Copied to area/" + std::to_string(9 + 2 * n) + ".msg\n" +
                "# TIME VESK " + p + " Seting Subject : Changed by " + from + "\n" +
                "# TIME VESK " + p + " Seting K/S Flag\n" +
                "# TIME VESK " + p + " Moved to area/" + std::to_string(10 + 2 * n) + ".msg\n";
  }
  EXPECT_EQ(mask_log_times(log()), expected);
}

// Numbering starts above lastread (40) even without update_lastread. The taken 41.msg is skipped,
// so the two copies land at 42 and 43, and lastread keeps 40.
TEST_F(ActionsEndToEnd, LastreadIsReadButNotWrittenWhenNotAsked) {
  write_config();
  std::filesystem::create_directories(path("area"));
  write_bytes(path("area/lastread"), le16(40));
  write_bytes(path("area/41.msg"), "taken");
  write_bytes(path("netmail/1.msg"), make_message("A", "B", "S", 450, 3, 5020, 1, 0, body));
  script("COPY area\nCOPY area\n");
  EXPECT_EQ(run({"/Q"}).exit_code, 0);
  EXPECT_EQ(read_bytes(path("area/41.msg")), "taken");
  EXPECT_TRUE(exists(path("area/42.msg")));
  EXPECT_TRUE(exists(path("area/43.msg")));
  EXPECT_EQ(read_bytes(path("area/lastread")), le16(40));
}

TEST_F(ActionsEndToEnd, EveryAttributeCommand) {
  struct Case {
    const char* word;
    std::uint16_t bit;
  };
  // Written from the attribute table; bit 0x0400 has no command.
  const Case cases[] = {{"PVT", 0x0001}, {"CRA", 0x0002}, {"RCV", 0x0004}, {"SNT", 0x0008}, {"ATT", 0x0010},
                        {"TRS", 0x0020}, {"ORP", 0x0040}, {"K/S", 0x0080}, {"LOC", 0x0100}, {"HLD", 0x0200},
                        {"FRQ", 0x0800}, {"RRQ", 0x1000}, {"RRC", 0x2000}, {"ARQ", 0x4000}, {"URQ", 0x8000}};
  write_config();
  for (bool set : {true, false}) {
    // Setting starts from 0x0400, the only bit with no command, so all fifteen SETs must reach
    // 0xffff. Clearing starts from 0xffff and must end at 0x0400.
    const std::uint16_t start = set ? 0x0400 : 0xffff;
    write_bytes(path("netmail/1.msg"), make_message("A", "B", "S", 450, 3, 5020, 1, start, body));
    std::string text, expected_log;
    std::uint16_t expected = start;
    for (const Case& c : cases) {
      // The clear round writes its prefix in lower case, so the run has to accept command words
      // that way.
      text += std::string(set ? "SET" : "clear") + c.word + "\n";
      expected_log += std::string("# TIME VESK netmail/1.msg ") + (set ? "Seting " : "Cleaning ") + c.word + " Flag\n";
      expected = set ? (expected | c.bit) : (expected & ~c.bit);
    }
    // Checks that the table covers every bit except 0x0400 before the binary is run.
    EXPECT_EQ(expected, set ? 0xffff : 0x0400);
    script(text);
    // The log is removed between rounds, so each comparison sees only that round's lines.
    std::filesystem::remove(path("veskaro.log"));
    EXPECT_EQ(run({"/Q"}).exit_code, 0);
    EXPECT_EQ(message(1), make_message("A", "B", "S", 450, 3, 5020, 1, expected, body));
    EXPECT_EQ(mask_log_times(log()), expected_log);
  }
}

TEST_F(ActionsEndToEnd, HeaderTextsPathsAndZones) {
  write_config();
  write_bytes(path("netmail/1.msg"),
              make_message("A", "B", "C:\\OUT\\A.ZIP  /tmp/b.txt d:c.arj", 450, 3, 5020, 1, 0x0010, body));
  script("STRIPPATH\nSETFROMNAME " + std::string(40, 'f') + "\nSETTONAME New To\nSETFROMZONE 3\nSETTOZONE x\n"
         "OUTLOG ~O -> ~D / ~S\n");
  EXPECT_EQ(run({"/Q"}).exit_code, 0);
  EXPECT_EQ(message(1),
            make_message(std::string(35, 'f'), "New To", "A.ZIP b.txt c.arj", 450, 3, 5020, 1, 0x0010, body));
  EXPECT_EQ(mask_log_times(log()),
            "# TIME VESK netmail/1.msg Seting From Name : " + std::string(35, 'f') + "\n"
            "# TIME VESK netmail/1.msg Seting TO Name : New To\n"
            "- TIME VESK netmail/1.msg 3:450/3 -> 0:5020/1 / A.ZIP b.txt c.arj\n");
}

TEST_F(ActionsEndToEnd, ExecPassesArgumentsWithoutAShell) {
  write_config();
  write_bytes(path("record.sh"),
              "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done >> argv.txt\necho >> argv.txt\n");
  // The script must be executable, or EXEC would fail as it does for missing.sh.
  std::filesystem::permissions(path("record.sh"), std::filesystem::perms::owner_all);
  // The subject comes from the message: whatever it holds stays arguments,
  // and its double quotes arrive as single ones, so they group nothing.
  write_bytes(path("netmail/1.msg"),
              make_message("A", "B", "x; touch pwned \"q r\" `id` $(touch pwned2)", 450, 3, 5020, 1, 0, body));
  // The quoted words in the script stay one argument. The subject from ~S is split at spaces, its
  // shell characters arrive as plain text, and its double quotes come through as single quotes.
  // The EXEC with no arguments writes an empty line. The failing EXEC is logged but does not
  // change the exit code.
  script("EXEC record.sh first \"two words\" ~S\nEXEC record.sh\nEXEC missing.sh arg\n");
  EXPECT_EQ(run({"/Q"}).exit_code, 0);
  EXPECT_EQ(read_bytes(path("argv.txt")),
            "[first][two words][x;][touch][pwned]['q][r'][`id`][$(touch][pwned2)]\n"
            "\n");
  EXPECT_FALSE(exists(path("pwned")));
  EXPECT_FALSE(exists(path("pwned2")));
  EXPECT_EQ(mask_log_times(log()),
            "@ TIME VESK netmail/1.msg Executed "
            "'record.sh first \"two words\" x; touch pwned 'q r' `id` $(touch pwned2)'\n"
            "@ TIME VESK netmail/1.msg Executed 'record.sh '\n"
            "! TIME VESK netmail/1.msg Error Executing 'missing.sh arg' error 2\n");
}

// The scan reads messages ahead of the scripts; what an EXEC program does to
// a later message is seen all the same.
TEST_F(ActionsEndToEnd, ExecChangesToLaterMessagesAreSeen) {
  write_config();
  std::filesystem::create_directories(path("area"));
  std::vector<std::string> before, after;
  for (int n = 1; n <= 40; ++n) {
    before.push_back(make_message("A", "B", "S" + std::to_string(n), 450, 3, 5020, 1, 0, body));
    write_bytes(path("netmail/" + std::to_string(n) + ".msg"), before.back());
  }
  const std::string changed = make_message("A", "B", "Changed by the program", 450, 3, 5020, 1, 0, body);
  write_bytes(path("changed.msg"), changed);
  write_bytes(path("change.sh"), "#!/bin/sh\n[ -e done ] && exit 0\ncat changed.msg > netmail/30.msg\n"
                                 "rm netmail/31.msg\ntouch done\n");
  std::filesystem::permissions(path("change.sh"), std::filesystem::perms::owner_all);
  // change.sh acts only once, on the first message, because of its done file. It rewrites 30.msg
  // and removes 31.msg, which the scan has already read ahead.
  script("EXEC change.sh\nCOPY area\n");
  EXPECT_EQ(run({"/Q"}).exit_code, 0);
  std::vector<std::string> copies;
  for (const auto& entry : std::filesystem::directory_iterator(path("area")))
    if (entry.path().extension() == ".msg") copies.push_back(read_bytes(entry.path().string()));
  // 40 messages minus the removed 31.msg leaves 39 copies. The one for 30.msg has the program's
  // text, and neither old 30 (before[29]) nor old 31 (before[30]) was copied. The removed one is
  // logged as unopenable.
  EXPECT_EQ(copies.size(), 39u);
  EXPECT_EQ(std::count(copies.begin(), copies.end(), changed), 1);
  EXPECT_EQ(std::count(copies.begin(), copies.end(), before[29]), 0);
  EXPECT_EQ(std::count(copies.begin(), copies.end(), before[30]), 0);
  EXPECT_NE(log().find("Can't open this message"), std::string::npos);
}

TEST_F(ActionsEndToEnd, FailuresLogAndLoseNothing) {
  config.update_lastread = 1;
  write_config();
  const std::string original = make_message("A", "B", "S", 450, 3, 5020, 1, 0, body);
  write_bytes(path("netmail/1.msg"), original);
  write_bytes(path("plain"), "not a directory");
  // With update_lastread set, MOVE and COPY first try to create the target's lastread and fail
  // there. Once any action has failed, every later DELETE is refused, while the header commands
  // still apply. DELETEATTACH fails because no file named by the subject "S" exists.
  script("MOVE missing\nCOPY plain\nSEMAPHORE nodir/flag\nSEMAPHORE flag.sem\nDELETEATTACH\n"
         "DELETE\nSETPVT\nSETSUBJ gone\nSTRIPPATH\nMOVE area\nCOPY area\nDELETE\n");
  EXPECT_EQ(run({"/Q"}).exit_code, 0);
  // MOVE and COPY failed, so neither DELETE removes the message.
  ASSERT_TRUE(exists(path("netmail/1.msg")));
  // Only the size is compared, because SETPVT and SETSUBJ rewrote fields inside the fixed header
  // without changing its length.
  EXPECT_EQ(read_bytes(path("netmail/1.msg")).size(), original.size());
  // The failed MOVE and COPY to area leave no directory behind.
  EXPECT_FALSE(exists(path("area")));
  EXPECT_TRUE(exists(path("flag.sem")));
  const std::string p = "netmail/1.msg";
  EXPECT_EQ(mask_log_times(log()),
            "! TIME VESK " + p + " Can't create missing/lastread.\n"
            "! TIME VESK " + p + " Can't move message\n"
            "! TIME VESK " + p + " Can't create plain/lastread.\n"
            "! TIME VESK " + p + " Can't copy message\n"
            "! TIME VESK " + p + " Can't Create nodir/flag\n"
            "& TIME VESK " + p + " Creating Semaphore flag.sem\n"
            "! TIME VESK " + p + " Can't erase S\n"
            "! TIME VESK " + p + " Message not deleted: an earlier action on it failed\n"
            "# TIME VESK " + p + " Seting PVT Flag\n"
            "# TIME VESK " + p + " Seting Subject : gone\n"
            "! TIME VESK " + p + " Can't create area/lastread.\n"
            "! TIME VESK " + p + " Can't move message\n"
            "! TIME VESK " + p + " Can't create area/lastread.\n"
            "! TIME VESK " + p + " Can't copy message\n"
            "! TIME VESK " + p + " Message not deleted: an earlier action on it failed\n");
}

TEST_F(ActionsEndToEnd, FailedMoveKeepsTheMessageForLaterScripts) {
  write_config();
  const std::string original = make_message("A", "B", "S", 450, 3, 5020, 1, 0, body);
  write_bytes(path("netmail/1.msg"), original);
  write_bytes(path("plain"), "not a directory");
  // area2 is created after the script but before the run; it is empty, so the moved message
  // becomes 1.msg with its bytes unchanged.
  script("MOVE plain\nMOVE area2\n");
  std::filesystem::create_directories(path("area2"));
  EXPECT_EQ(run({"/Q"}).exit_code, 0);
  EXPECT_EQ(read_bytes(path("area2/1.msg")), original);
  EXPECT_EQ(mask_log_times(log()),
            "! TIME VESK netmail/1.msg Can't move message\n"
            "# TIME VESK netmail/1.msg Moved to area2/1.msg\n");
}

}  // namespace

namespace {

// PACK then DELETE on a disk that fills up: a message is deleted only when
// its PACK worked, every other one stays for the next run. The file size
// limit stands in for the full disk (its signal ignored, a write beyond it
// fails as on a full disk).
TEST_F(ActionsEndToEnd, PackThatFailedKeepsTheMessageFromDelete) {
  // With the log sent to /dev/null, the events are counted from the console output and error
  // streams.
  config.log_path = "/dev/null";  // the events are read from the console
  write_config();
  for (int n = 1; n <= 40; ++n)
    write_bytes(path("netmail/" + std::to_string(n) + ".msg"),
                make_message("A", "B", "S" + std::to_string(n), 450, 3, 5020, 1, 0, body));
  script("PACK\nDELETE\n");
  // ulimit -f caps the size of every file the run writes, and the ignored XFSZ makes a write past
  // the cap fail instead of ending the process. Packing therefore stops partway through the 40
  // messages.
  auto r = testing_support::run_in(dir, "/bin/sh",
                                   {"-c", std::string("ulimit -f 8 && trap '' XFSZ && exec ") + VESKARO_BINARY});
  EXPECT_EQ(r.exit_code, 0);
  int kept = 0;
  for (int n = 1; n <= 40; ++n) kept += exists(path("netmail/" + std::to_string(n) + ".msg")) ? 1 : 0;
  const std::string packet = read_bytes(path("outbound/139c0001.out"));
  std::size_t packed = 0;
  // Each packed message is counted by one Via line in the packet.
  for (std::size_t at = packet.find("\x01Via"); at != std::string::npos; at = packet.find("\x01Via", at + 1)) ++packed;
  auto count = [](const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_GT(packed, 0u);
  EXPECT_GT(kept, 0);
  // Every message is either in the packet or still in netmail, never both or neither. Each kept
  // one has a refused-DELETE error, and each packed one an Erased line.
  EXPECT_EQ(packed + static_cast<std::size_t>(kept), 40u);
  EXPECT_EQ(count(r.errors, "Error : Message not deleted: an earlier action on it failed\n"),
            static_cast<std::size_t>(kept));
  EXPECT_EQ(count(r.output, "Netmail : Erased\n"), packed);
}

}  // namespace
