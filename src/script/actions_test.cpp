/*
 * Drives the message actions through the script runner one command line at a time, against a real
 * message file in a temporary directory. After each command it checks three things: the bytes on
 * disk, the in-memory message state and the logged events. The fixture writes the message from a
 * header and a text that holds an embedded NUL, then opens it the way the analysis does. Events
 * are read back with the time and path cut off, and the log is deleted on each read. original()
 * rebuilds the expected file from the header, so each test states its expectation as edits to that
 * header.
 */
#include "script/actions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "netmail/msg_header.h"
#include "platform/file.h"
#include "support/node_fixture.h"
#include "support/script_fixture.h"
#include "platform/test_hooks.h"

namespace script {
namespace {

namespace fs = std::filesystem;

using namespace testing_support;

// A message in a netmail directory, opened the way the analysis leaves it,
// and scripts run through the runner to drive the commands with.
class Actions : public ::testing::Test {
 protected:
  // Each test gets a fresh tree: netmail/ holds the message and target/ starts empty, so copy
  // tests can check the numbers they are given and that nothing was left behind.
  void SetUp() override {
    root = temp.path();
    fs::create_directories(root / "netmail");
    fs::create_directories(root / "target");
    target = (root / "target").string();
    // Every level but the runner's parse lines (Debug).
    t.log_to(root.string(), 0xffff & ~core::level_bit('~'));

    header.from_name = "Sender";
    header.to_name = "Receiver";
    header.subject = "Subject";
    header.date_time = "05 Mar 00  09:07:03";
    header.orig_net = 100;
    header.orig_node = 200;
    header.dest_net = 5020;
    header.dest_node = 1;
    header.fill = {1, 2, 3, 4, 5, 6, 7, 8};
    // 0x0400 is bit 10, which the attribute commands must keep; 0x0001 is PVT.
    header.attribute = 0x0400 | 0x0001;
    // The length argument keeps the embedded NUL and the bytes after it, which a copy must carry
    // over unchanged; a plain literal would stop at the NUL.
    text = std::string("\x01MSGID: 2:100/200 12345678\rHello\r\0after NUL\r", 43);
    load_message();
  }
  void TearDown() override { t.msg.stored.close(); }

  // The stored handle is closed before the file is rewritten and reopened, and the in-memory
  // header is set last, so the stored and in-memory headers start equal on every call.
  void load_message() {
    t.msg.stored.close();
    t.msg.reset_for_next();
    t.msg.msg_path = (root / "netmail" / "1.msg").string();
    t.log.set_message_path(t.msg.msg_path);
    netmail::MsgHeaderBytes bytes = netmail::encode_msg_header(header);
    write_bytes(t.msg.msg_path, std::string(bytes.begin(), bytes.end()) + text);
    ASSERT_TRUE(t.msg.stored.open(t.msg.msg_path));
    t.msg.header() = header;
  }

  // Runs one command line as a script of its own.
  void command(const std::string& line) {
    // A zero from lookup_command means the first word names no command, so the test fails here
    // instead of running a script that does nothing.
    ASSERT_NE(lookup_command(line.substr(0, line.find(' '))), 0) << line;
    t.run_script_text(root.string(), line + "\n");
  }

  // The logged events as "<level> <text>", the time and message path cut off.
  std::vector<std::string> events() {
    std::vector<std::string> out;
    std::istringstream in(read_bytes(root / "test.log"));
    const std::string marker = " VESK " + t.msg.msg_path + " ";
    for (std::string line; std::getline(in, line);) {
      std::size_t at = line.find(marker);
      // Lines without the marker, such as events logged under another path, are kept with a
      // leading '?' so they still show up in a failed comparison.
      out.push_back(at == std::string::npos ? "?" + line : line.substr(0, 1) + " " + line.substr(at + marker.size()));
    }
    // Removing the log means each call returns only the events logged since the previous call.
    fs::remove(root / "test.log");
    return out;
  }

  std::string stored() { return read_bytes(t.msg.msg_path); }
  // These are the bytes of an untouched message; tests edit `header` first to describe the
  // expected file after a command.
  std::string original() {
    netmail::MsgHeaderBytes bytes = netmail::encode_msg_header(header);
    return std::string(bytes.begin(), bytes.end()) + text;
  }

  TempDir temp{"veskaro-actions-"};
  fs::path root;
  std::string target;
  TestRun t;
  netmail::MsgHeader header;
  std::string text;
};

TEST_F(Actions, AttributeCommandsSetAndClearTheirBitAndKeepBit10) {
  struct Case {
    const char* word;
    std::uint16_t bit;
  };
  // Written from the attribute table, in command order.
  const Case cases[] = {{"PVT", 0x0001}, {"CRA", 0x0002}, {"RCV", 0x0004}, {"SNT", 0x0008}, {"ATT", 0x0010},
                        {"TRS", 0x0020}, {"ORP", 0x0040}, {"K/S", 0x0080}, {"LOC", 0x0100}, {"HLD", 0x0200},
                        {"FRQ", 0x0800}, {"RRQ", 0x1000}, {"RRC", 0x2000}, {"ARQ", 0x4000}, {"URQ", 0x8000}};
  // The loop runs once from bit 10 alone and once from every bit set, so each command is seen both
  // changing its bit and leaving it as it was.
  for (std::uint16_t start : {std::uint16_t{0x0400}, std::uint16_t{0xffff}}) {
    t.msg.header().attribute = start;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.word);
      const std::uint16_t before = t.msg.header().attribute;
      command(std::string("set") + c.word);  // command words are matched ignoring case
      EXPECT_EQ(t.msg.header().attribute, before | c.bit);
      // Offset 186 holds the attribute word in the stored header, so this checks the file and not
      // only memory.
      EXPECT_EQ(u16_at(stored(), 186), before | c.bit);
      command(std::string("CLEAR") + c.word);
      EXPECT_EQ(t.msg.header().attribute, before & ~c.bit);
      EXPECT_EQ(u16_at(stored(), 186), before & ~c.bit);
      EXPECT_TRUE(t.msg.header().attribute & 0x0400);
      // The bit is set again for the next case, so from 0x0400 the attribute grows to 0xffff once
      // every case has run.
      command(std::string("SET") + c.word);
      EXPECT_EQ(events(), (std::vector<std::string>{std::string("# Seting ") + c.word + " Flag",
                                                    std::string("# Cleaning ") + c.word + " Flag",
                                                    std::string("# Seting ") + c.word + " Flag"}));
    }
    EXPECT_EQ(t.msg.header().attribute, 0xffff);
  }
  // Only the attribute changed: names, fill, text and all else as read.
  std::string expected = original();
  // Bytes 186 and 187 hold the attribute, which is 0xffff after the last pass; every other byte
  // must match the original.
  expected[186] = '\xff';
  expected[187] = '\xff';
  EXPECT_EQ(stored(), expected);
}

TEST_F(Actions, MoveCopiesHeaderFromMemoryAndTextThenDeletes) {
  // 4.msg makes 4 the highest number in target, so the moved message must arrive as 5.msg.
  write_bytes(fs::path(target) / "4.msg", "x");
  command("SETSUBJ New subject");
  command("SETCRA");
  (void)events();
  command("MOVE " + target);
  EXPECT_TRUE(t.msg.message_gone);
  // MOVE closes the handle as well as removing the source file.
  EXPECT_FALSE(t.msg.stored.is_open());
  EXPECT_FALSE(fs::exists(t.msg.msg_path));
  header.subject = "New subject";
  header.attribute |= 0x0002;
  EXPECT_EQ(read_bytes(fs::path(target) / "5.msg"), original());
  EXPECT_EQ(events(), std::vector<std::string>{"# Moved to " + target + "/5.msg"});
}

TEST_F(Actions, CopyTwiceMakesConsecutiveNumbersAndKeepsTheMessage) {
  // Targets with and without a trailing slash both land in the same directory, as 1.msg and then
  // 2.msg.
  command("COPY " + target + "/");
  command("COPY " + target);
  EXPECT_EQ(events(),
            (std::vector<std::string>{"# Copied to " + target + "/1.msg", "# Copied to " + target + "/2.msg"}));
  EXPECT_EQ(read_bytes(fs::path(target) / "1.msg"), original());
  EXPECT_EQ(read_bytes(fs::path(target) / "2.msg"), original());
  EXPECT_FALSE(t.msg.message_gone);
  // The message is still open and usable.
  command("SETHLD");
  EXPECT_EQ(u16_at(stored(), 186), header.attribute | 0x0200);
}

TEST_F(Actions, FailedMoveOrCopyLosesNothing) {
  struct Case {
    std::string name;
    std::string directory;
    std::int64_t write_budget;  // -1: no disk-full fault
  };
  write_bytes(root / "plain", "x");
  const std::vector<Case> cases = {
      {"missing directory", (root / "missing").string(), -1},
      {"a file where the directory should be", (root / "plain").string(), -1},
      {"disk full within the header", target, 100},
      {"disk full within the text", target, 200},
      {"disk full at the last byte", target, static_cast<std::int64_t>(original().size()) - 1},
  };
  // The header in memory differs from the stored one (as after a header
  // rewrite that the full disk refused), so MOVE has to write a copy just as
  // COPY does; an unchanged message would only be renamed.
  t.msg.header().subject = "Changed in memory";
  // A full disk takes the log line with it, so the events are read from the
  // console echo (errors go to standard error) here.
  t.log.set_quiet(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* cmd : {"MOVE", "COPY"}) {
      const std::string script = t.write_script(root.string(), std::string(cmd) + " " + c.directory + "\n");
      ::testing::internal::CaptureStdout();
      ::testing::internal::CaptureStderr();
      {
        // The inner block ends the write budget before the output is read and before the next case
        // runs.
        platform::test_hooks::WriteBudget budget(c.write_budget);
        run_script(t.context, script);
      }
      const std::string out = ::testing::internal::GetCapturedStdout();
      const std::string err = ::testing::internal::GetCapturedStderr();
      const std::string echo =
          std::string(cmd) == "MOVE" ? "Error : Can't move message\n" : "Error : Can't copy message\n";
      // The error echo goes to standard error, so stdout stays empty and only the tail of stderr
      // is compared.
      EXPECT_EQ(out, "");
      ASSERT_GE(err.size(), echo.size()) << err;
      EXPECT_EQ(err.substr(err.size() - echo.size()), echo);
      EXPECT_FALSE(t.msg.message_gone);
      // For MOVE as for COPY, the source keeps its bytes and target stays empty after any failure.
      EXPECT_EQ(stored(), original());
      EXPECT_TRUE(fs::is_empty(target)) << "a partial copy was left";
    }
  }
  t.log.set_quiet(true);
  // The message is still open: a later MOVE succeeds.
  command("MOVE " + target);
  // The later MOVE writes the in-memory header, whose subject was changed, so the expected bytes
  // must carry it too.
  header.subject = "Changed in memory";
  EXPECT_EQ(read_bytes(fs::path(target) / "1.msg"), original());
  EXPECT_FALSE(fs::exists(t.msg.msg_path));
}

TEST_F(Actions, MoveOfAMessageThatVanishedUnderTheRun) {
  fs::remove(t.msg.msg_path);  // another program took it; our handle still reads it
  command("MOVE " + target);
  // The copy succeeds through the still-open handle, removing the already removed file fails and
  // is logged, and the message still counts as gone.
  EXPECT_EQ(events(), (std::vector<std::string>{"# Moved to " + target + "/1.msg",
                                                "! Permision denied to delete message file"}));
  EXPECT_TRUE(t.msg.message_gone);
  EXPECT_EQ(read_bytes(fs::path(target) / "1.msg"), original());
}

TEST_F(Actions, DeleteAndEverythingThatNeedsTheMessageAfterIt) {
  command("DELETE");
  EXPECT_FALSE(fs::exists(t.msg.msg_path));
  EXPECT_TRUE(t.msg.message_gone);
  EXPECT_EQ(events(), std::vector<std::string>{"# Erased"});

  // After DELETE, every command that needs the message logs the same error and changes nothing;
  // events() empties the log between commands.
  for (const char* line : {"SETPVT", "CLEARPVT", "SETSUBJ x", "SETFROMNAME x", "SETTONAME x", "STRIPPATH", "DELETE"}) {
    command(line);
    EXPECT_EQ(events(), std::vector<std::string>{"! Message file does not exist"}) << line;
  }
  command("MOVE " + target);
  command("COPY " + target);
  EXPECT_EQ(events(), (std::vector<std::string>{"! Message file does not exist", "! Message file does not exist"}));
  EXPECT_TRUE(fs::is_empty(target));
  // The in-memory header is unchanged too, because these commands return before editing it.
  EXPECT_EQ(t.msg.header().subject, "Subject");
  EXPECT_EQ(t.msg.header().attribute, header.attribute);

  // Commands that do not need the message still work.
  command("SEMAPHORE " + (root / "flag.sem").string());
  EXPECT_TRUE(fs::exists(root / "flag.sem"));
  // SETTOZONE does not need the message and logs nothing.
  command("SETTOZONE 7");
  EXPECT_EQ(t.msg.dest.zone, 7);
  EXPECT_EQ(events(), std::vector<std::string>{"& Creating Semaphore " + (root / "flag.sem").string()});
}

TEST_F(Actions, DeleteOfAMessageThatVanished) {
  fs::remove(t.msg.msg_path);
  command("DELETE");
  // The removal fails, yet the message is still marked gone and its handle closed.
  EXPECT_EQ(events(), std::vector<std::string>{"! Can't erase message file"});
  EXPECT_TRUE(t.msg.message_gone);
  EXPECT_FALSE(t.msg.stored.is_open());
}

TEST_F(Actions, SemaphoreCreatesOrTruncates) {
  const std::string sem = (root / "busy.sem").string();
  write_bytes(sem, "old contents");
  command("SEMAPHORE " + sem);
  // An existing semaphore file is truncated to empty.
  EXPECT_EQ(read_bytes(sem), "");
  const std::string bad = (root / "missing" / "x.sem").string();
  // A file under a directory that does not exist cannot be created; the failure is logged under
  // '!' with its path.
  command("SEMAPHORE " + bad);
  EXPECT_EQ(events(), (std::vector<std::string>{"& Creating Semaphore " + sem, "! Can't Create " + bad}));
}

TEST_F(Actions, DeleteAttachTriesEveryWordOfTheSubject) {
  const std::string a = (root / "a.zip").string(), b = (root / "b.zip").string();
  write_bytes(a, "a");
  // A double blank and a trailing blank still give two words: a.zip is removed, while b.zip does
  // not exist and its failure is logged.
  t.msg.header().subject = a + "  " + b + " ";
  command("DELETEATTACH");
  EXPECT_FALSE(fs::exists(a));
  EXPECT_EQ(events(), (std::vector<std::string>{"# Erased " + a, "! Can't erase " + b}));
  // An empty subject has no words, so nothing is removed or logged.
  t.msg.header().subject = "";
  command("DELETEATTACH");
  EXPECT_TRUE(events().empty());
}

TEST_F(Actions, HeaderTextsAreCutToTheirFields) {
  struct Case {
    std::string command;
    std::size_t offset, width;
    std::string event;
  };
  // Offsets and widths of the three text fields in the stored header: from name at 0, to name at
  // 36, subject at 72.
  const std::vector<Case> cases = {
      {"SETSUBJ", 72, 72, "Seting Subject : "},
      {"SETFROMNAME", 0, 36, "Seting From Name : "},
      {"SETTONAME", 36, 36, "Seting TO Name : "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // The values cover inner blanks that must be kept, text longer than any field, and an empty
    // value.
    for (const std::string& value : {std::string("two  blanks  inside"), std::string(200, 'L'), std::string()}) {
      load_message();
      command(c.command + " " + value);
      // At most width minus one characters are kept: 200 'L' become 71 in the subject and 35 in a
      // name.
      std::string kept = value.substr(0, c.width - 1);
      std::string expected = original();
      // The rest of the field is NULs, and since at least one byte remains, the kept text always
      // ends in a NUL.
      expected.replace(c.offset, c.width, kept + std::string(c.width - kept.size(), '\0'));
      EXPECT_EQ(stored(), expected);
      EXPECT_EQ(events(), std::vector<std::string>{"# " + c.event + kept});
    }
  }
}

TEST_F(Actions, StripPathKeepsFileNamesOnly) {
  struct Case {
    std::string subject, expected;
  };
  // Words are split on blanks and reduced to their name part, then joined by single blanks. A word
  // ending in a separator gives an empty name, which adds nothing at the start but still adds a
  // blank after a.zip, so the fourth case yields two blanks.
  const std::vector<Case> cases = {
      {"C:\\FILES\\A.ZIP  /tmp/b.txt d:c.arj", "A.ZIP b.txt c.arj"},
      {"  plain.txt  ", "plain.txt"},
      {"C:\\DIR\\ a.zip", "a.zip"},
      {"a.zip C:\\DIR\\ b.zip", "a.zip  b.zip"},
      {"", ""},
  };
  for (const Case& c : cases) {
    t.msg.header().subject = c.subject;
    command("STRIPPATH");
    EXPECT_EQ(t.msg.header().subject, c.expected) << c.subject;
    std::string bytes = stored();
    // The stored subject at offset 72 must end in a NUL right after the stripped text.
    EXPECT_EQ(bytes.substr(72, c.expected.size() + 1), c.expected + '\0');
  }
  EXPECT_TRUE(events().empty());
}

TEST_F(Actions, ZoneCommandsRebuildTheAddressText) {
  struct Case {
    const char* command;
    netmail::FidoAddress address;
    std::string text_before;
    std::string argument, expected;
  };
  // "abc" gives zone 0 and " +21xyz" gives 21. 65537 passes through the 16-bit cast as 1. The
  // "@fidonet" suffix disappears because the text is rebuilt from the address.
  const std::vector<Case> cases = {
      {"SETFROMZONE", {2, 100, 200, 1}, "2:100/200.1", "3", "3:100/200.1"},
      {"SETFROMZONE", {1, 2, 3, 0}, "1:2/3@fidonet", "3", "3:2/3"},
      {"SETTOZONE", {1, 2, 3, 0}, "1:2/3", "abc", "0:2/3"},
      {"SETTOZONE", {1, 2, 3, 4}, "1:2/3.4", " +21xyz", "21:2/3.4"},
      {"SETTOZONE", {1, 2, 3, 0}, "1:2/3", "65537", "1:2/3"},
  };
  for (const Case& c : cases) {
    const bool from = std::string(c.command) == "SETFROMZONE";
    netmail::FidoAddress& address = from ? t.msg.orig : t.msg.dest;
    std::string& text = from ? t.msg.orig_text : t.msg.dest_text;
    address = c.address;
    text = c.text_before;
    command(std::string(c.command) + " " + c.argument);
    EXPECT_EQ(text, c.expected) << c.command << " " << c.argument;
  }
  // Zone commands touch only the in-memory addresses and texts, so the file keeps its bytes and
  // nothing is logged.
  EXPECT_EQ(stored(), original());
  EXPECT_TRUE(events().empty());
}

TEST_F(Actions, ExecStartsTheProgramWithoutAShell) {
  const fs::path recorder = root / "record.sh";
  const fs::path record = root / "argv.txt";
  // The recorder writes each argument in brackets to argv.txt and exits with 3.
  write_bytes(recorder, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > '" + record.string() +
                          "'\nexit 3\n");
  fs::permissions(recorder, fs::perms::owner_all);

  // Shell syntax must reach the program as plain words: only double quotes group blanks, and
  // neither $( ) nor ; nor rm is run.
  command("EXEC " + recorder.string() + " one \"two words\"  $(touch pwned); rm -rf x");
  EXPECT_EQ(read_bytes(record), "[one][two words][$(touch][pwned);][rm][-rf][x]");
  EXPECT_FALSE(fs::exists("pwned"));
  // A non-zero exit code still counts as executed.
  EXPECT_EQ(events(), std::vector<std::string>{"@ Executed '" + recorder.string() +
                                               " one \"two words\"  $(touch pwned); rm -rf x'"});

  command("EXEC " + recorder.string());
  // With no arguments the recorder writes nothing, and the logged text keeps the blank before the
  // closing quote.
  EXPECT_EQ(read_bytes(record), "");
  EXPECT_EQ(events(), std::vector<std::string>{"@ Executed '" + recorder.string() + " '"});

  const std::string missing = (root / "no-such-program").string();
  command("EXEC " + missing + " a b");
  // A program that cannot be started is logged under '!' together with the start status code.
  EXPECT_EQ(events(), std::vector<std::string>{"! Error Executing '" + missing + " a b' error 2"});
}

TEST_F(Actions, PackedAttributesUseTheMaskCode) {
  struct Case {
    std::uint16_t clear_code, set_code, start, expected;
  };
  const std::vector<Case> cases = {
      {0, 0x0400, 0x0000, 0x0800},  // code bit 10 is attribute FRQ
      {0, 0x8000, 0x0000, 0x0000},  // the top code bit names nothing
      {0x0400, 0, 0x0c00, 0x0400},  // clearing FRQ keeps bit 10
      {0x03ff, 0, 0xffff, 0xfc00},
      {0, 0x7fff, 0x0000, 0xfbff},  // every named attribute, bit 10 left as read
  };
  for (const Case& c : cases) {
    t.config.packed_clear_attrs = c.clear_code;
    t.config.packed_set_attrs = c.set_code;
    t.msg.header().attribute = c.start;
    // The clear is applied before the set, each with its own header rewrite, and the result is
    // checked both in memory and on disk.
    clear_packed_attrs(t.run);
    set_packed_attrs(t.run);
    EXPECT_EQ(t.msg.header().attribute, c.expected);
    EXPECT_EQ(u16_at(stored(), 186), c.expected);
  }
  EXPECT_TRUE(events().empty());
}

TEST_F(Actions, RewriteHeaderLeavesTheText) {
  t.msg.header().to_name = "Other";
  // Only to_name changes on disk; the text after the header stays as written.
  ASSERT_TRUE(rewrite_header(t.run));
  header.to_name = "Other";
  EXPECT_EQ(stored(), original());
}

}  // namespace
}  // namespace script
