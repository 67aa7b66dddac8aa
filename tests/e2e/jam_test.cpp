// WRITETOJAMECHO end to end: the real binary posts to a JAM echo base with
// the clock pinned, and the header, index, text and lastread files are
// compared with bytes built here from the JAM layout tables, after one and
// after two postings; then the failures that must leave a base as it was.
#include <filesystem>

#include "support/node_fixture.h"
#include "support/unit_support.h"

namespace {

using testing_support::exists;
using testing_support::faketime_library;
using testing_support::jam_signature;
using testing_support::first_message_events;
using testing_support::hex8;
using testing_support::le16;
using testing_support::le32;
using testing_support::NodeFixture;
using testing_support::pinned_unix;
using testing_support::read_bytes;
using testing_support::veskaro_tearline;
using testing_support::write_bytes;


// Builds one JAM subfield: a 16-bit id, a 16-bit zero, a 32-bit data length, then the data. For
// example, subfield(3, "All") is 2 + 2 + 4 + 3 = 11 bytes.
std::string subfield(std::uint16_t id, const std::string& data) {
  return le16(id) + le16(0) + le32(static_cast<std::uint32_t>(data.size())) + data;
}

// The subject's ~F becomes the netmail's sender, so the stored subject is "Report on Fred From".
// The backslashed base path is read back as echo/daily.
const std::string script_line =
    "WRITETOJAMECHO echo\\daily \"Veskaro Robot\" 2:450/12@fidonet \"All\" post.tpl \"Report on ~F\"\n";
// This is post.tpl expanded with Fred From, Tina To and the body "Hello there\r", followed by the
// tear line and the origin line of the posting address.
const std::string posting_text =
    "Mail from Fred From to Tina To:\rHello there\r" + veskaro_tearline +
    "\r * Origin: Veskaro 3.08/Win32 netmail tracker (2:450/12@fidonet)";

class JamEcho : public NodeFixture {
 protected:
  void SetUp() override {
    NodeFixture::SetUp();
    // The expected headers carry pinned_unix as their dates, so without faketime there is nothing
    // to compare against.
    if (!exists(faketime_library)) GTEST_SKIP() << "faketime is not installed";
    config.log_mask = 0x017F;  // every level but Debug
    scripts.push_back("rules.vsc");
    std::filesystem::create_directories(path("echo"));
    write_bytes(path("post.tpl"), "Mail from ~F to ~T:\r~I");
  }

  // The netmail is rewritten on every call, so each run has exactly one message to post from,
  // whatever an earlier run did to it.
  void run_script(const std::string& script) {
    write_config();
    write_bytes(path("rules.vsc"), script);
    write_bytes(path("netmail/1.msg"),
                testing_support::make_message("Fred From", "Tina To", "Test", 5020, 1, 450, 12, 0x0101,
                                              "\x01INTL 2:450/12 2:5020/1\r\x01MSGID: 2:5020/1 1\rHello there\r"));
    // The pinned clock makes the header dates and the subfield-4 serial equal pinned_unix.
    auto r = testing_support::run_in(dir, VESKARO_BINARY, {"/Q"},
                                     testing_support::pinned_clock_env("2026-12-16 10:00:00"));
    EXPECT_EQ(r.exit_code, 0) << r.console;
  }
  std::string base(const char* ext) const { return read_bytes(path(std::string("echo/daily") + ext)); }
  std::string events() const { return first_message_events(log()); }
};

// The header-file record of one posting of `posting_text`.
std::string message_record(std::uint32_t number, std::uint32_t text_offset) {
  const std::string subs = subfield(0, "2:450/12@fidonet") + subfield(2, "Veskaro Robot") + subfield(3, "All") +
                           subfield(6, "Report on Fred From") +
                           subfield(4, "2:450/12@fidonet " + hex8(pinned_unix));
  return jam_signature + le16(1) + le16(0) + le32(static_cast<std::uint32_t>(subs.size())) + le32(0) + le32(0xFFFFFFFF) +
         le32(0xFFFFFFFF) + le32(0) + le32(0) + le32(0) + le32(pinned_unix) + le32(pinned_unix) + le32(0) +
         le32(number) + le32(0x01000001) + le32(0) + le32(text_offset) +
         le32(static_cast<std::uint32_t>(posting_text.size())) + le32(0xFFFFFFFF) + le32(0) + subs;
}

// After the signature come pinned_unix, the modification counter, the active count, 0xFFFFFFFF and
// 1, then 1000 zero bytes. The .jdx offsets of 1024 say the first record starts right after this
// header.
std::string base_header(std::uint32_t mod_counter, std::uint32_t active) {
  return jam_signature + le32(pinned_unix) + le32(mod_counter) + le32(active) + le32(0xFFFFFFFF) + le32(1) +
         std::string(1000, '\0');
}

TEST_F(JamEcho, OneAndTwoPostingsFieldByField) {
  run_script(script_line);
  const std::string first = message_record(1, 0);
  // After one posting, the modification counter is 0 and one message is active.
  EXPECT_EQ(base(".jhr"), base_header(0, 1) + first);
  // Each .jdx entry is 0xFFFFFFFF followed by the header-file offset of its record.
  EXPECT_EQ(base(".jdx"), le32(0xFFFFFFFF) + le32(1024));
  EXPECT_EQ(base(".jdt"), posting_text);
  EXPECT_TRUE(exists(path("echo/daily.jlr")));
  // The lastread file must be created, but it stays empty.
  EXPECT_EQ(base(".jlr"), "");
  EXPECT_FALSE(exists(path("veskaro.tmp")));
  EXPECT_EQ(events(), "% TIME VESK netmail/1.msg Posted message to JAM\n");

  run_script(script_line);
  // The second posting raises the counter to 1 and the active count to 2. Its text starts where
  // the first text ends.
  EXPECT_EQ(base(".jhr"), base_header(1, 2) + first +
                              message_record(2, static_cast<std::uint32_t>(posting_text.size())));
  EXPECT_EQ(base(".jdx"), le32(0xFFFFFFFF) + le32(1024) + le32(0xFFFFFFFF) +
                              le32(static_cast<std::uint32_t>(1024 + first.size())));
  EXPECT_EQ(base(".jdt"), posting_text + posting_text);
  EXPECT_EQ(base(".jlr"), "");
}

TEST_F(JamEcho, FailuresLeaveTheBaseAsItWas) {
  run_script(script_line);
  // The bytes after one good posting are what every failure case must leave unchanged.
  const std::string jhr = base(".jhr"), jdx = base(".jdx"), jdt = base(".jdt");
  struct Case {
    const char* name;
    std::string script;
    const char* blocker;  // a directory standing where a file must be created
    std::string event;
  };
  const Case cases[] = {
      {"template missing", "WRITETOJAMECHO echo/daily \"A\" 1:1/1 \"B\" nope.tpl \"S\"\n", nullptr,
       "! TIME VESK netmail/1.msg File not exist nope.tpl\n"},
      {"work file", script_line, "veskaro.tmp", "! TIME VESK netmail/1.msg Can't create veskaro.tmp\n"},
      {"index file", script_line, "echo/daily.jdx", "! TIME VESK netmail/1.msg Can't Open JAM Base\n"},
      {"text file", script_line, "echo/daily.jdt", "! TIME VESK netmail/1.msg Can't Open JAM Base\n"},
      {"base directory missing", "WRITETOJAMECHO nodir/daily \"A\" 1:1/1 \"B\" post.tpl \"S\"\n", nullptr,
       "! TIME VESK netmail/1.msg Can't Create JAM Base\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is removed so that events() shows only this case's run.
    std::filesystem::remove(path("veskaro.log"));
    std::string saved;
    // The file is saved, then replaced by a directory of the same name, so creating or opening
    // that file fails.
    if (c.blocker) {
      saved = read_bytes(path(c.blocker));
      std::filesystem::remove(path(c.blocker));
      std::filesystem::create_directory(path(c.blocker));
    }
    run_script(c.script);
    EXPECT_EQ(events(), c.event);
    if (c.blocker) {
      std::filesystem::remove(path(c.blocker));
      // Nothing is written back when saved is empty, as for the work file, which a successful
      // posting leaves absent.
      if (!saved.empty()) write_bytes(path(c.blocker), saved);
    }
    EXPECT_EQ(base(".jhr"), jhr);
    EXPECT_EQ(base(".jdx"), jdx);
    EXPECT_EQ(base(".jdt"), jdt);
    // A posting into a missing directory must not create that directory.
    EXPECT_FALSE(exists(path("nodir")));
  }
}

}  // namespace
