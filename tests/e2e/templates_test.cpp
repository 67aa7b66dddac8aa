// Templates and generated messages end to end: BOUNCE, FORWARD, MAKEMSG,
// WRITETOFILE and APPENDTOFILE run by the real binary against one netmail
// message, with the clock pinned so that the new `*.msg` files compare byte
// by byte with messages built here from the stored-message layout.
#include <filesystem>

#include "support/node_fixture.h"
#include "support/unit_support.h"

namespace {

using testing_support::exists;
using testing_support::faketime_library;
using testing_support::first_message_events;
using testing_support::hex8;
using testing_support::le16;
using testing_support::NodeFixture;
using testing_support::pinned_unix;
using testing_support::read_bytes;
using testing_support::veskaro_tearline;
using testing_support::write_bytes;

// Nineteen characters; originated_header adds one NUL so the date fills its 20-byte field.
// run_script pins the clock to this same moment, so every generated header carries exactly this
// string.
const std::string pinned_date = "16 Dec 26  10:00:00";  // 2026-12-16 10:00:00 UTC

// Builds a fixed-width, NUL-padded header field that keeps at most width - 1 characters, so at
// least one NUL always ends it. For example, "Fred From" in 36 bytes is its 9 characters plus 27
// NULs, and a 40-character name is cut to 35 characters plus one NUL.
std::string field(const std::string& text, std::size_t width) {
  std::string f = text.substr(0, width - 1);
  return f + std::string(width - f.size(), '\0');
}

// A stored header as this system writes it for a message it originates.
std::string originated_header(const std::string& from, const std::string& to, const std::string& subject,
                              std::uint16_t orig_net, std::uint16_t orig_node, std::uint16_t dest_net,
                              std::uint16_t dest_node) {
  // Lays the fields out in the 190-byte stored-message order: names 36 + 36, subject 72 and date
  // 20, then times read, destination node, origin node, cost, origin net, destination net, eight
  // zero bytes, reply-to, attribute and next reply. Only net and node vary here. The full
  // addresses appear in the INTL, FMPT and TOPT lines of each expected text, and the attribute is
  // the same 0x0101 the input message is written with.
  return field(from, 36) + field(to, 36) + field(subject, 72) + pinned_date + std::string(1, '\0') +
         le16(0) + le16(dest_node) + le16(orig_node) + le16(0) + le16(orig_net) + le16(dest_net) +
         std::string(8, '\0') + le16(0) + le16(0x0101) + le16(0);
}

// The message every test scans: from Fred (2:5020/1.3) to Tina (2:450/12),
// with control lines, a tearline and an origin line, and bytes after its NUL.
const std::string input_text =
    "\x01INTL 2:450/12 2:5020/1\r\x01" "FMPT 3\r\x01MSGID: 2:5020/1.3 abcd1234\r"
    "Hello there\r--- Tosser 1.0\r * Origin: Home (2:5020/1.3)\r" + std::string(1, '\0') + "junk after";
// The original as FORWARD appends it after its template text. Each ^A becomes '@', the tearline's
// '---' becomes '-+-' and ' * Origin' becomes ' + Origin'. Nothing after the text's NUL is kept.
const std::string input_shown =
    "@INTL 2:450/12 2:5020/1\r@FMPT 3\r@MSGID: 2:5020/1.3 abcd1234\r"
    "Hello there\r-+- Tosser 1.0\r + Origin: Home (2:5020/1.3)\r";
const std::string input_dropped = "Hello there\r-+- Tosser 1.0\r + Origin: Home (2:5020/1.3)\r";

// Each test writes its templates, runs a script through run_script and compares the new numbered
// messages in netmail. They start at 2 because 1.msg is the scanned input, unless the script
// deletes it first.
class Generated : public NodeFixture {
 protected:
  // Every test is skipped when the faketime library is missing, because the dates and MSGID
  // serials in the expected bytes depend on the pinned clock.
  void SetUp() override {
    NodeFixture::SetUp();
    if (!exists(faketime_library)) GTEST_SKIP() << "faketime is not installed";
    config.sysop_name = "Sam Sysop";
    config.log_mask = 0x017F;  // every level but Debug
    // A zone-1 address with a domain. Messages sent into zone 1 originate from 1:100/999 and their
    // MSGID carries @fidonet, while the other generated messages here originate from 2:450/12.
    akas.push_back({"1", "100", "1:100/999@fidonet"});
    scripts.push_back("rules.vsc");
  }

  // Runs the script once over netmail/1.msg with the clock pinned.
  testing_support::RunResult run_script(const std::string& script) {
    // Writes the config with the scripts list from SetUp and rewrites 1.msg on each call. A loop
    // over cases, as in FailuresCreateNothing, therefore starts every run from the same input
    // message.
    write_config();
    write_bytes(path("rules.vsc"), script);
    write_bytes(path("netmail/1.msg"),
                testing_support::make_message("Fred From", "Tina To", "Test subject", 5020, 1, 450, 12, 0x0101,
                                              input_text));
    // The binary runs with the clock pinned to the moment in pinned_date. The exit code is only
    // checked with EXPECT, so the caller can still examine the log after a failure.
    auto r = testing_support::run_in(dir, VESKARO_BINARY, {"/Q"},
                                     testing_support::pinned_clock_env("2026-12-16 10:00:00"));
    EXPECT_EQ(r.exit_code, 0) << r.console;
    return r;
  }
  std::string msg(int n) const { return read_bytes(path("netmail/" + std::to_string(n) + ".msg")); }
  // The log lines of the scanned message, times masked, the analysis's own
  // address warnings left out.
  std::string events() const { return first_message_events(log()); }
};

// Four messages are generated in script order. Their MSGID serials are the pinned Unix time plus
// 0, 1, 2 and 3, one step for each message created.
TEST_F(Generated, BounceForwardAndMakemsgWriteWholeMessages) {
  write_bytes(path("bounce.tpl"), "Dear ~F,\r\nyour mail to ~T (~3T) about '~S' bounced:\r\n~I~~end~");
  // ~n is the sysop name from the config, and ~o is the original's full origin address including
  // its point.
  write_bytes(path("fwd1.tpl"), "Forwarded by ~n for ~o:\r");
  write_bytes(path("fwd.tpl"), "FWD ~S\r");
  write_bytes(path("make.tpl"), "Made by ~V from ~3F");
  run_script(
      "BOUNCE bounce.tpl\n"
      "FORWARD 1:100/300 fwd1.tpl\n"
      "FORWARD 3:33/44.5 missing.tpl John Smith\n"
      "MAKEMSG \"Robot\" 2:450/12.1@fidonet \"Tina To\" 1:100/200 \"Made subject\" make.tpl\n");

  // The bounce goes from Veskaro back to Fred, from the original destination 2:450/12 to 2:5020/1,
  // with TOPT 3 because Fred is point 3. The subject is replaced by "Bounced message".
  EXPECT_EQ(msg(2), originated_header("Veskaro", "Fred From", "Bounced message", 450, 12, 5020, 1) +
                        "\x01INTL 2:5020/1 2:450/12\r\x01TOPT 3\r\x01MSGID: 2:450/12 " + hex8(pinned_unix) + "\r" +
                        "Dear Fred From,\r\nyour mail to Tina To (2:450/12) about 'Test subject' bounced:\r\n" +
                        input_dropped + "~end~" + veskaro_tearline);
  // FORWARD without a name addresses SysOp and keeps the subject. Going to a zone-1 node, it
  // originates from the zone-1 address, so INTL and MSGID show 1:100/999 and the MSGID also
  // carries the domain.
  EXPECT_EQ(msg(3), originated_header("Veskaro", "SysOp", "Test subject", 100, 999, 100, 300) +
                        "\x01INTL 1:100/300 1:100/999\r\x01MSGID: 1:100/999@fidonet " + hex8(pinned_unix + 1) + "\r" +
                        "Forwarded by Sam Sysop for 2:5020/1.3:\r" + input_shown + veskaro_tearline);
  // missing.tpl cannot be opened, so fwd.tpl is used instead. The words after the template become
  // the to name. Point 5 of 3:33/44.5 goes into TOPT, while the header holds only net 33 and node
  // 44.
  EXPECT_EQ(msg(4), originated_header("Veskaro", "John Smith", "Test subject", 450, 12, 33, 44) +
                        "\x01INTL 3:33/44 2:450/12\r\x01TOPT 5\r\x01MSGID: 2:450/12 " + hex8(pinned_unix + 2) + "\r" +
                        "FWD Test subject\r" + input_shown + veskaro_tearline);
  // "\x01" and "FMPT" are separate literals so the F is not read as part of the hex escape. Origin
  // point 1 gives FMPT 1, ~V expands to the version string, and ~3F gives the original sender
  // without its point.
  EXPECT_EQ(msg(5), originated_header("Robot", "Tina To", "Made subject", 450, 12, 100, 200) +
                        "\x01INTL 1:100/200 2:450/12\r\x01" "FMPT 1\r\x01MSGID: 2:450/12.1@fidonet " +
                        hex8(pinned_unix + 3) + "\r" + "Made by 3.08/Win32 from 2:5020/1" + veskaro_tearline);
  // Exactly four new messages: the failed template open adds no extra one.
  EXPECT_FALSE(exists(path("netmail/6.msg")));
  // Each action logs one line, and the missing template appears as a '^' line just before the
  // forward that falls back to fwd.tpl.
  EXPECT_EQ(events(),
            "# TIME VESK netmail/1.msg Bounced to 2:5020/1.3\n"
            "# TIME VESK netmail/1.msg Forwarded to 1:100/300\n"
            "^ TIME VESK netmail/1.msg Can't open missing.tpl\n"
            "# TIME VESK netmail/1.msg Forwarded to 3:33/44.5\n"
            "# TIME VESK netmail/1.msg Created Message\n");
}

TEST_F(Generated, ForwardWithoutAnyTemplateStillForwards) {
  // The name argument keeps its quote marks in the to field, unlike MAKEMSG's quoted arguments,
  // whose quotes are removed.
  run_script("FORWARD 1:100/300 missing.tpl \"Quoted Name\"\n");
  EXPECT_EQ(msg(2), originated_header("Veskaro", "\"Quoted Name\"", "Test subject", 100, 999, 100, 300) +
                        "\x01INTL 1:100/300 1:100/999\r\x01MSGID: 1:100/999@fidonet " + hex8(pinned_unix) + "\r" +
                        input_shown + veskaro_tearline);
  // Both the named template and the fwd.tpl fallback fail to open, yet the message is still made,
  // holding only the quoted original.
  EXPECT_EQ(events(),
            "^ TIME VESK netmail/1.msg Can't open missing.tpl\n"
            "^ TIME VESK netmail/1.msg Can't open fwd.tpl\n"
            "# TIME VESK netmail/1.msg Forwarded to 1:100/300\n");
}

TEST_F(Generated, OverlongNamesAndSubjectAreCutToTheirFields) {
  // Each value is longer than its field: 40 > 35, 50 > 35 and 90 > 71 usable characters.
  const std::string from(40, 'F'), to(50, 'T'), subject(90, 'S');
  write_bytes(path("make.tpl"), "x");
  run_script("MAKEMSG \"" + from + "\" 2:450/12 \"" + to + "\" 2:450/13 \"" + subject + "\" make.tpl\n");
  const std::string m = msg(2);
  // 190 is the stored header size. The expected header cuts the fields to 35, 35 and 71
  // characters, each followed by the NUL that field() guarantees.
  ASSERT_GE(m.size(), 190u);
  EXPECT_EQ(m.substr(0, 190),
            originated_header(from.substr(0, 35), to.substr(0, 35), subject.substr(0, 71), 450, 12, 450, 13));
}

TEST_F(Generated, ForwardAndBodyMacrosAfterDelete) {
  write_bytes(path("bounce.tpl"), "[~B|~I]");
  // DELETE removes 1.msg before FORWARD and BOUNCE run on the same message.
  run_script("DELETE\nFORWARD 1:100/300 bounce.tpl\nBOUNCE bounce.tpl\n");
  // BOUNCE still writes its message (as 1.msg, the area being empty now);
  // the body macros insert nothing.
  EXPECT_EQ(msg(1), originated_header("Veskaro", "Fred From", "Bounced message", 450, 12, 5020, 1) +
                        "\x01INTL 2:5020/1 2:450/12\r\x01TOPT 3\r\x01MSGID: 2:450/12 " + hex8(pinned_unix) + "\r" +
                        "[|]" + veskaro_tearline);
  const std::string e = events();
  // The lost file is logged. find is used because the log holds more lines than the ones checked
  // here.
  EXPECT_NE(e.find("! TIME VESK netmail/1.msg Message file does not exist\n"), std::string::npos) << e;
  // Two identical macro errors, matching the two body macros in bounce.tpl, come right before the
  // bounce is logged as sent.
  EXPECT_NE(e.find("! TIME VESK netmail/1.msg Error processing ~I or ~B macros : Message file does not exist\n"
                   "! TIME VESK netmail/1.msg Error processing ~I or ~B macros : Message file does not exist\n"
                   "# TIME VESK netmail/1.msg Bounced to 2:5020/1.3\n"),
            std::string::npos)
      << e;
  // FORWARD creates and logs nothing once the message file is gone, unlike BOUNCE.
  EXPECT_EQ(e.find("Forwarded"), std::string::npos);
}

TEST_F(Generated, FailuresCreateNothing) {
  struct Case {
    const char* name;
    std::string script;
    std::string event;
  };
  // The area is full in every case, so none of these commands can create a message. The first
  // three name a template that does not exist.
  const Case cases[] = {
      {"makemsg template", "MAKEMSG \"A\" 1:1/1 \"B\" 1:1/2 \"S\" nope.tpl\n", "! TIME VESK netmail/1.msg File not exist nope.tpl\n"},
      {"writetofile template", "WRITETOFILE nope.tpl out.txt\n", "! TIME VESK netmail/1.msg File not exist nope.tpl\n"},
      {"appendtofile template", "APPENDTOFILE nope.tpl out.txt\n", "! TIME VESK netmail/1.msg File not exist nope.tpl\n"},
      {"area full bounce", "BOUNCE t.tpl\n", "! TIME VESK netmail/1.msg Can't Create New Message\n"},
      {"area full forward", "FORWARD 1:1/1 t.tpl\n", "! TIME VESK netmail/1.msg Can't Create New Message\n"},
      {"area full makemsg", "MAKEMSG \"A\" 1:1/1 \"B\" 1:1/2 \"S\" t.tpl\n", "! TIME VESK netmail/1.msg Can't Create New Message\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the area and the log so each case sees only its own events and files.
    std::filesystem::remove_all(path("netmail"));
    std::filesystem::remove(path("veskaro.log"));
    // t.tpl exists, so the area-full cases fail only for lack of a free message number.
    write_bytes(path("t.tpl"), "text");
    // 65535.msg is the last number an area can have: no new message fits.
    write_bytes(path("netmail/65535.msg"), "");
    run_script(c.script);
    EXPECT_NE(events().find(c.event), std::string::npos) << events();
    // Two entries remain, 65535.msg and the rewritten 1.msg, so no new file was made.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path("netmail")), {}), 2);
    // The file commands write nothing when their template is missing.
    EXPECT_FALSE(exists(path("out.txt")));
  }
}

TEST_F(Generated, WriteAndAppendToFile) {
  write_bytes(path("t.tpl"), "From ~F~");
  // Writes an existing file into out/ so APPENDTOFILE has old content to add to.
  write_bytes(path("out/a.txt"), "old|");
  // Each target is named once with a backslash and once with a slash. The nodir targets sit in a
  // directory that does not exist.
  run_script("WRITETOFILE t.tpl out\\w.txt\nWRITETOFILE t.tpl out/w.txt\n"
             "APPENDTOFILE t.tpl out/a.txt\nAPPENDTOFILE t.tpl out\\a.txt\n"
             "WRITETOFILE t.tpl nodir/w.txt\nAPPENDTOFILE t.tpl nodir/a.txt\n");
  // Both WRITETOFILE lines reach out/w.txt, with the backslash acting as a separator. The second
  // write replaces the first, and the lone trailing '~' of the template is kept.
  EXPECT_EQ(read_bytes(path("out/w.txt")), "From Fred From~");
  // The two appends, through '/' and '\', land in the same file after its old content.
  EXPECT_EQ(read_bytes(path("out/a.txt")), "old|From Fred From~From Fred From~");
  // The log keeps each file name as written in the script. The nodir targets fail, and their
  // directory is not created.
  EXPECT_EQ(events(),
            "% TIME VESK netmail/1.msg Writing template t.tpl to file out\\w.txt\n"
            "% TIME VESK netmail/1.msg Writing template t.tpl to file out/w.txt\n"
            "% TIME VESK netmail/1.msg Appending template t.tpl to file out/a.txt\n"
            "% TIME VESK netmail/1.msg Appending template t.tpl to file out\\a.txt\n"
            "% TIME VESK netmail/1.msg Writing template t.tpl to file nodir/w.txt\n"
            "! TIME VESK netmail/1.msg Can't create file\n"
            "% TIME VESK netmail/1.msg Appending template t.tpl to file nodir/a.txt\n"
            "! TIME VESK netmail/1.msg Can't open/create file\n");
}

}  // namespace
