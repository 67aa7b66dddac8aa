#include "script/templates.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "netmail/fido_address.h"
#include "support/node_fixture.h"
#include "support/script_fixture.h"
#include "platform/test_hooks.h"

namespace script {
namespace {

namespace fs = std::filesystem;

using namespace testing_support;

// A run whose current message is a stored message file with `text`
// after its 190 header bytes, opened as the analysis leaves it.
class Templates : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = temp.path();
    // Every level but the runner's parse lines (Debug).
    t.log_to(dir.string(), 0xFFFF & ~core::level_bit('~'));
    t.config.sysop_name = "Sam Sysop";
    auto& m = t.msg;
    m.header().from_name = "Fred From";
    m.header().to_name = "Tina To";
    m.header().subject = "Sub ject";
    // The text forms are what ~O and ~D print unchanged, domain included; the ~3 cases expect
    // "2:5020/1", the address without point or domain.
    m.orig_text = "2:5020/1.3@fidonet";
    m.dest_text = "1:100/200";
    m.orig = {2, 5020, 1, 3};
    m.dest = {1, 100, 200, 0};
    set_message_text("Body\r");
  }
  void set_message_text(const std::string& text) {
    const fs::path p = dir / "1.msg";
    write_bytes(p, std::string(190, 'H') + text);
    // The header in memory stays as the test set it.
    const netmail::MsgHeader header = t.msg.header();
    t.msg.stored.close();
    ASSERT_TRUE(t.msg.stored.open(p.string()));
    t.msg.header() = header;
  }
  std::string expand(const std::string& template_bytes) {
    write_bytes(dir / "t.tpl", template_bytes);
    std::string out;
    // A false return means the template could not be read; in that case the output string is left
    // untouched, as MissingTemplateWarnsAndLeavesOutputAlone shows.
    EXPECT_TRUE(expand_template(t.run, (dir / "t.tpl").string(), out));
    return out;
  }
  std::string body(bool show) {
    std::string out;
    copy_message_body(t.run, out, show);
    return out;
  }
  std::string log() const { return read_bytes(dir / "test.log"); }

  TempDir temp{"veskaro_tpl_"};
  fs::path dir;
  TestRun t;
};

TEST_F(Templates, MacroTable) {
  struct Case {
    std::string tpl, expected;
  };
  // F, T and S give the same result in either case. ~3 followed by F or T gives the address cut to
  // zone:net/node. ~3 followed by any other letter, or at the very end, gives nothing. '~' before
  // any other byte gives that byte, and a lone trailing '~' stays.
  const Case cases[] = {
      {"~F|~T|~S", "Fred From|Tina To|Sub ject"},
      {"~f|~t|~s", "Fred From|Tina To|Sub ject"},
      {"~O ~D ~N ~V", "2:5020/1.3@fidonet 1:100/200 Sam Sysop 3.08/Win32"},
      {"~3F ~3T ~3f ~3t", "2:5020/1 1:100/200 2:5020/1 1:100/200"},
      {"a~3Qb", "ab"},
      {"a~3", "a"},
      {"~~ ~Z ~z ~\r ~\x01", "~ Z z \r \x01"},
      {"end~", "end~"},
      {"~", "~"},
      {"~B", "Body\r"},
      {"~b~I", "Body\rBody\r"},
      {"line1\r\nline2\r\n", "line1\r\nline2\r\n"},
      {std::string("nul\0inside", 10), std::string("nul\0inside", 10)},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(expand(c.tpl), c.expected) << c.tpl;
  // Inserted values are not expanded again.
  t.msg.header().subject = "~F~~";
  EXPECT_EQ(expand("~S"), "~F~~");
  // A sender's name or subject cannot plant a control line.
  t.msg.header().subject = "Hi\r\x01INTL 1:1/1 1:1/2";
  t.msg.header().from_name = "\x01MSGID: x";
  // A 0x01 byte inside a name or subject becomes '@', even right after the CR that the subject
  // carries, so every inserted line starts with a printable byte.
  EXPECT_EQ(expand("\r~F\r~S\r"), "\r@MSGID: x\rHi\r@INTL 1:1/1 1:1/2\r");
}

// A template with LF line ends gives message text with CR line ends; CR LF
// and the inserted message text stay as they are, and the plain file
// commands keep the template's bytes.
TEST_F(Templates, LoneLineFeedsBecomeCarriageReturnsInMessageText) {
  const struct {
    std::string tpl, expected;
  } cases[] = {
      {"a\nb\r\nc\n\n", "a\rb\r\nc\r\r"},
      {"\n~F\n", "\rFred From\r"},
      {"~~\n", "~\r"},
      {"\r\r\n\n", "\r\r\n\r"},
  };
  for (const auto& c : cases) EXPECT_EQ(expand(c.tpl), c.expected) << c.tpl;
  set_message_text("one\ntwo\r");
  // The message body keeps its own LF; only the LF that follows ~B in the template becomes CR,
  // which gives "one\ntwo\r\r".
  EXPECT_EQ(expand("~B\n"), "one\ntwo\r\r");

  write_bytes(dir / "lf.tpl", "Hello ~T\nbye\n");
  fs::create_directories(dir / "area");
  t.context.options.message_dir = (dir / "area").string() + "/";
  const std::string tpl = (dir / "lf.tpl").string();
  // BOUNCE builds a message in message_dir from the template, with LF turned into CR. WRITETOFILE
  // copies the expanded text into a plain file, where the template's LF stays.
  t.run_script_text(dir.string(), "BOUNCE " + tpl + "\nWRITETOFILE " + tpl + " " + (dir / "out.txt").string() + "\n");
  const std::string bounced = read_bytes(dir / "area" / "1.msg");
  EXPECT_NE(bounced.find("Hello Tina To\rbye\r"), std::string::npos);
  // Past the 190 header bytes, the bounced message holds no LF at all.
  EXPECT_EQ(bounced.substr(190).find('\n'), std::string::npos);
  EXPECT_EQ(read_bytes(dir / "out.txt"), "Hello Tina To\nbye\n");
}

TEST_F(Templates, MissingTemplateWarnsAndLeavesOutputAlone) {
  std::string out = "kept";
  EXPECT_FALSE(expand_template(t.run, (dir / "none.tpl").string(), out));
  EXPECT_FALSE(expand_template(t.run, dir.string(), out));  // a directory is no template
  EXPECT_EQ(out, "kept");
  const std::string l = log();
  // '^ ' at the start of a line marks a Warning entry in the log.
  EXPECT_NE(l.find("^ "), std::string::npos);
  EXPECT_NE(l.find("Can't open " + (dir / "none.tpl").string() + "\n"), std::string::npos);
}

TEST_F(Templates, BodyCopyRules) {
  struct Case {
    std::string text, shown, dropped;
  };
  const Case cases[] = {
      {"\x01MSGID: 1:2/3 1\rHi\r\x01Via x\r", "@MSGID: 1:2/3 1\rHi\r@Via x\r", "Hi\r"},
      {"Text\r--- Tosser\r * Origin: Home (1:2/3)\r", "Text\r-+- Tosser\r + Origin: Home (1:2/3)\r",
       "Text\r-+- Tosser\r + Origin: Home (1:2/3)\r"},
      {"- *", "- +", "- +"},
      {" -- ", " -- ", " -- "},  // a '-' taken after a blank starts no pair
      {"----", "-+-+", "-+-+"},
      {"a-", "a-", "a-"},
      {std::string("a-\0tail", 7), "a-", "a-"},
      {std::string("a \0tail", 7), "a ", "a "},
      {std::string("ab\0cd", 5), "ab", "ab"},
      {"x\x01unterminated", "x@unterminated", "x"},
      {std::string("\x01" "FLAGS\0hidden\rafter", 19), "@FLAGS", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    // Each case reopens the stored message, so show and drop work on the same bytes. Kludge lines
    // starting with 0x01 are shown with '@' or dropped whole, even without a closing CR. A NUL
    // ends the body, even inside a kludge. Tearline and origin marks are altered in both modes,
    // for example "---" to "-+-".
    set_message_text(c.text);
    EXPECT_EQ(body(true), c.shown) << c.text;
    EXPECT_EQ(body(false), c.dropped) << c.text;
  }
}

TEST_F(Templates, GoneMessageLogsAndInsertsNothing) {
  t.msg.message_gone = true;
  t.msg.stored.close();
  EXPECT_EQ(expand("a~Ib~Bc"), "abc");
  const std::string l = log();
  const std::string event = "Error processing ~I or ~B macros : Message file does not exist";
  const auto first = l.find(event);
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(l.find(event, first + 1), std::string::npos);
  // The error is the first entry logged, and its level mark '!' leads the line.
  EXPECT_EQ(l[0], '!');
}

// A disk that fills up in the middle of a generated message or an appended
// template leaves no half-written file behind.
TEST_F(Templates, FailedWritesLeaveNoPartialOutput) {
  write_bytes(dir / "t.tpl", std::string(500, 'x'));
  fs::create_directories(dir / "area");
  write_bytes(dir / "area" / "a.txt", "former");
  t.context.options.message_dir = (dir / "area").string() + "/";
  const std::string tpl = (dir / "t.tpl").string();
  const std::string appended = (dir / "area" / "a.txt").string();
  const std::string lines[] = {
      "MAKEMSG \"A\" 1:1/1 \"B\" 1:1/2 \"S\" " + tpl,
      "BOUNCE " + tpl,
      "FORWARD 1:1/1 " + tpl,
      "APPENDTOFILE " + tpl + " " + appended,
  };
  for (const std::string& line : lines) {
    // Every budget, from 0 up to 400 bytes, ends writing before the 190 header bytes plus the 500
    // template bytes are out; 189 stops one byte short of the header.
    for (std::int64_t budget : {0, 100, 189, 200, 400}) {
      // The script is written before the budget object exists, so writing it never uses up the
      // budget.
      const std::string script = t.write_script(dir.string(), line + "\n");
      {
        // Scoped so that the checks below and the next script write run after the budget object is
        // destroyed.
        platform::test_hooks::WriteBudget full_disk(budget);
        run_script(t.context, script);
      }
      EXPECT_FALSE(fs::exists(dir / "area" / "1.msg")) << line << " " << budget;
      EXPECT_EQ(read_bytes(appended), "former") << line << " " << budget;
    }
  }
  // With room on the disk the same lines work.
  t.run_script_text(dir.string(), lines[3] + "\n");
  EXPECT_EQ(read_bytes(appended), "former" + std::string(500, 'x'));
  // None of the failed runs got as far as logging a created message.
  EXPECT_EQ(log().find("Created Message"), std::string::npos);
}

TEST(TearlineAndOrigin, ExactBytes) {
  std::string out = "x";
  write_tearline(out);
  // write_tearline appends a CR and then the tearline, with no CR after it.
  EXPECT_EQ(out, "x\r--- Veskaro 3.08/Win32 netmail tracker");
  out.clear();
  write_origin(out, "2:5020/1@fidonet");
  EXPECT_EQ(out, "\r * Origin: Veskaro 3.08/Win32 netmail tracker (2:5020/1@fidonet)");
  // The credit text begins with a blank.
  EXPECT_EQ(tearline_credit[0], ' ');
}

}  // namespace
}  // namespace script
