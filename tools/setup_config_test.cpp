// The setup utility's text configuration: every keyword lands at its place
// in the binary files (offsets written out by hand from the file layouts),
// every validation error is reported as file:line and writes nothing, and the
// dump compiles back to the same bytes.
#include "setup_config.h"

#include <map>
#include <vector>

#include "platform/file_system.h"
#include "platform/test_hooks.h"
#include "setup_files.h"
#include "tool_commands.h"
#include "tool_test_support.h"

namespace {

using tools::parse_setup_text;
using tools::ParseResult;
using tools_test::CapturedOutput;
using tools_test::exists;
using tools_test::read_file;
using tools_test::write_file;

// Appended or prepended to most cases, since a file without any Domain line is itself an error.
// Its Default word also keeps the no-default-domain warning away. Main 2 together with Default
// encodes as the four bytes "\x01\x01\x02\x00" at domain record offset 510.
const std::string domain_line = "Domain @fidonet outbound Main 2 Default\n";

// Parses under the name "t.conf" and prints the first diagnostic when parsing fails. It encodes
// the config even then, so a failure also shows up as wrong bytes in the caller's checks.
std::string compile_cfg(const std::string& text) {
  ParseResult r = parse_setup_text(text, "t.conf");
  EXPECT_TRUE(r.ok()) << (r.diagnostics.empty() ? "" : tools::format_diagnostic(r.diagnostics[0]));
  return core::encode_config(r.setup.config);
}

// Builds the 255-byte field that every text value occupies in the records: the text, then zero
// bytes to the end. For example, "99" becomes '9','9' followed by 253 zero bytes.
std::string text_field(const std::string& text) {
  std::string field(255, '\0');
  field.replace(0, text.size(), text);
  return field;
}

// One keyword line together with the bytes it must produce at a given offset of the 2065-byte
// veskaro.cfg.
struct KeywordCase {
  std::string line;
  std::size_t offset;
  std::string bytes;
};

// The offsets chain field by field: a 12-byte header, six 255-byte text fields ending at 1287, one
// byte each at 1287 and 1288, SysopName at 1289, the 2-byte UueLineLimit at 1544, and so on up to
// PackedSetAttrs at 2063..2064. Numbers are little-endian, so 300 = 0x012C is written "\x2C\x01".
// The log level cases add up: Error and BSO give 0x0011, the other seven names give 0x01EE, and
// together these make 0x01FF, the value of All.
TEST(SetupKeywords, EveryConfigKeywordLandsAtItsOffset) {
  const std::vector<KeywordCase> cases = {
      {"ScanMask netmail/*.msg", 12, text_field("netmail/*.msg")},
      {"scanmask \"  spaced mask  \"", 12, text_field("  spaced mask  ")},
      {"LogFile /var/log/ftn/veskaro.log", 267, text_field("/var/log/ftn/veskaro.log")},
      {"Address 2:450/12.3@fidonet", 522, text_field("2:450/12.3@fidonet")},
      {"UtcOffset +03", 777, text_field("+03")},
      {"AttachDir C:\\FILES\\", 1032, text_field("C:\\FILES\\")},
      {"KillSentCreated yes", 1287, std::string("\x01", 1)},
      {"KILLSENTCREATED off", 1287, std::string("\0", 1)},
      {"AddIntl On", 1288, std::string("\x01", 1)},
      {"SysopName John Smith", 1289, text_field("John Smith")},
      {"UueLineLimit 300", 1544, std::string("\x2C\x01", 2)},
      {"UpdateLastread true", 1546, std::string("\x01", 1)},
      {"AllowedFlags NPD,ENC", 1547, text_field("NPD,ENC")},
      {"StopMode 2", 1802, std::string("\x02\x00", 2)},
      {"LogLevels Error, BSO", 1804, std::string("\x11\x00", 2)},
      {"LogLevels All", 1804, std::string("\xFF\x01", 2)},
      {"loglevels warning netmail semaphore file debug external user", 1804, std::string("\xEE\x01", 2)},
      {"LogLevels None", 1804, std::string("\x00\x00", 2)},
      {"PktDir /var/spool/ftn/pkt", 1806, text_field("/var/spool/ftn/pkt")},
      // K/S is code bit 7; FRQ (attribute bit 11) is code bit 10.
      {"PackedClearAttrs K/S FRQ", 2061, std::string("\x80\x04", 2)},
      // SNT is code bit 3; URQ (attribute bit 15) is code bit 14.
      {"PackedSetAttrs snt,urq", 2063, std::string("\x08\x40", 2)},
      {"PackedSetAttrs PVT CRA RCV SNT ATT TRS ORP K/S LOC HLD FRQ RRQ RRC ARQ URQ", 2063,
       std::string("\xFF\x7F", 2)},
  };
  for (const KeywordCase& c : cases) {
    SCOPED_TRACE(c.line);
    std::string cfg = compile_cfg("# a comment\n\n" + c.line + "\r\n" + domain_line);
    ASSERT_EQ(cfg.size(), 2065u);
    // The 12-byte header is the same whatever the keyword.
    EXPECT_EQ(cfg.substr(0, 12), std::string("VESKARO\0\x01\0\0\0", 12));
    EXPECT_EQ(cfg.substr(c.offset, c.bytes.size()), c.bytes);
  }
}

// Keywords are matched in any case here ("SCRIPT", "domain", "zones"). Each repeated keyword keeps
// file order in its own list.
TEST(SetupKeywords, ScriptsDomainsAndAkasInFileOrder) {
  ParseResult r = parse_setup_text(
      "Script scripts/first.scr\n"
      "SCRIPT \"scripts/with space.scr\"\n"
      "Domain @fidonet /var/spool/ftn/outbound Main 2 Zones 1,2,3,4 Default\n"
      "domain @othernet /var/spool/ftn/othernet zones 99\n"
      "Domain \"\" plain\n"
      "Aka 2:5020/1042\n"
      "Aka 1:123 1:123/45.6@fidonet\n",
      "t.conf");
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.setup.scripts.size(), 2u);
  // The quotes are dropped and the inner blank is kept.
  EXPECT_EQ(core::encode_script_record(r.setup.scripts[1]), text_field("scripts/with space.scr"));

  ASSERT_EQ(r.setup.domains.size(), 3u);
  // A domain record is 769 bytes: name (255), outbound (255), the four flag and zone bytes at 510,
  // and the Zones text (255).
  std::string first = core::encode_domain_record(r.setup.domains[0]);
  ASSERT_EQ(first.size(), 769u);
  EXPECT_EQ(first.substr(0, 255), text_field("@fidonet"));
  EXPECT_EQ(first.substr(255, 255), text_field("/var/spool/ftn/outbound"));
  EXPECT_EQ(first.substr(510, 4), std::string("\x01\x01\x02\x00", 4));
  EXPECT_EQ(first.substr(514), text_field("1,2,3,4"));
  std::string second = core::encode_domain_record(r.setup.domains[1]);
  // Without Main and Default, all four bytes at 510 are zero.
  EXPECT_EQ(second.substr(510, 4), std::string("\0\0\0\0", 4));
  EXPECT_EQ(second.substr(514), text_field("99"));
  // A quoted empty Domain name is accepted, unlike an empty Script (see the error cases).
  EXPECT_EQ(r.setup.domains[2].name, "");

  // An Aka record is three 255-byte text fields: zone, net and address (765 bytes).
  ASSERT_EQ(r.setup.akas.size(), 2u);
  std::string aka = core::encode_aka_record(r.setup.akas[0]);
  ASSERT_EQ(aka.size(), 765u);
  // With a single address, the zone and net fields are taken from it: "2:5020/1042" gives "2" and
  // "5020".
  EXPECT_EQ(aka, text_field("2") + text_field("5020") + text_field("2:5020/1042"));
  // With an explicit zone:net first, the address keeps its point and domain as written.
  EXPECT_EQ(core::encode_aka_record(r.setup.akas[1]),
            text_field("1") + text_field("123") + text_field("1:123/45.6@fidonet"));
}

struct ErrorCase {
  std::string text;
  std::string diagnostic;
};

// Each case must give exactly one error, so one bad line never adds follow-on errors. Cases add
// domain_line wherever a missing Domain is not the point of the test. The 255-character value
// shows that 254 is the longest value allowed.
TEST(SetupValidation, EachErrorNamesFileAndLine) {
  const std::string long_text(255, 'x');
  // Among the cases: "-1" counts as not a number at all, not as out of range. The "did you mean"
  // suggestion is found despite the lowercase spelling and names the keyword in its usual
  // spelling. A value made only of blanks and tabs is missing. A duplicate is found across case
  // ("ScanMask"/"scanmask"), and the report names both lines. The missing-Domain error carries the
  // file's last line number.
  const std::vector<ErrorCase> cases = {
      {"Bogus 1\n" + domain_line, "t.conf:1: unknown keyword 'Bogus'"},
      {"LogFle veskaro.log\n" + domain_line, "t.conf:1: unknown keyword 'LogFle'; did you mean 'LogFile'?"},
      {domain_line + "packedclearattr HLD\n",
       "t.conf:2: unknown keyword 'packedclearattr'; did you mean 'PackedClearAttrs'?"},
      {domain_line + "ScanMask\n", "t.conf:2: missing value for ScanMask"},
      {domain_line + "ScanMask   \t \n", "t.conf:2: missing value for ScanMask"},
      {domain_line + "UueLineLimit 65536\n", "t.conf:2: number out of range for UueLineLimit: 65536 (0 to 65535)"},
      {domain_line + "StopMode -1\n", "t.conf:2: '-1' is not a number for StopMode"},
      {domain_line + "StopMode two\n", "t.conf:2: 'two' is not a number for StopMode"},
      {domain_line + "SysopName " + long_text + "\n", "t.conf:2: value longer than 254 characters for SysopName"},
      {domain_line + "Script " + long_text + "\n", "t.conf:2: value longer than 254 characters for Script"},
      {domain_line + "Script \"\"\n", "t.conf:2: missing value for Script"},
      {"Domain @fidonet \"\" Default\n", "t.conf:1: missing value for Domain: the outbound directory is empty"},
      {domain_line + "Address 2:450\n", "t.conf:2: malformed address '2:450' for Address"},
      {domain_line + "Address 2:450/12.x\n", "t.conf:2: malformed address '2:450/12.x' for Address"},
      {domain_line + "Address 2:70000/1\n", "t.conf:2: malformed address '2:70000/1' for Address"},
      {domain_line + "Address 2:450/12@\n", "t.conf:2: malformed address '2:450/12@' for Address"},
      {domain_line + "Aka 1:2/x\n", "t.conf:2: malformed address '1:2/x' for Aka"},
      {domain_line + "Aka 1-2 1:2/3\n", "t.conf:2: malformed zone:net '1-2' for Aka"},
      {"ScanMask a\n\nscanmask b\n" + domain_line, "t.conf:3: duplicate keyword ScanMask (first given on line 1)"},
      {"ScanMask a\n", "t.conf:1: no Domain line: Veskaro needs at least one domain for its outbound"},
      {domain_line + "AddIntl maybe\n", "t.conf:2: 'maybe' is not yes or no for AddIntl"},
      {domain_line + "LogLevels Error Verbose\n", "t.conf:2: unknown log level 'Verbose' for LogLevels"},
      {domain_line + "PackedSetAttrs PVT XYZ\n", "t.conf:2: unknown attribute 'XYZ' for PackedSetAttrs"},
      {"Domain @fidonet\n", "t.conf:1: missing value for Domain: it needs a name and an outbound directory"},
      {"Domain @fidonet out Main\n", "t.conf:1: missing value for Main in Domain"},
      {"Domain @fidonet out Main 99999\n", "t.conf:1: number out of range for Main in Domain: 99999 (0 to 65535)"},
      {"Domain @fidonet out Zones 1,x\n", "t.conf:1: 'x' is not a number for Zones in Domain"},
      {"Domain @fidonet out Primary\n", "t.conf:1: unknown word 'Primary' in Domain (Main, Zones or Default)"},
      {"Domain @fidonet \"out\n", "t.conf:1: missing closing quote in Domain"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.text);
    ParseResult r = parse_setup_text(c.text, "t.conf");
    EXPECT_FALSE(r.ok());
    std::vector<std::string> errors;
    // Only errors are counted: several Domain cases lack Default and also get the
    // no-default-domain warning.
    for (const tools::Diagnostic& d : r.diagnostics)
      if (d.is_error) errors.push_back(tools::format_diagnostic(d));
    ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
    EXPECT_EQ(errors[0], c.diagnostic);
  }
}

TEST(SetupValidation, AllErrorsOfAFileAreReported) {
  ParseResult r = parse_setup_text("Foo 1\nUueLineLimit x\nAddress nowhere\n", "t.conf");
  std::vector<std::string> lines;
  for (const tools::Diagnostic& d : r.diagnostics) lines.push_back(tools::format_diagnostic(d));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "t.conf:1: unknown keyword 'Foo'",
                       "t.conf:2: 'x' is not a number for UueLineLimit",
                       "t.conf:3: malformed address 'nowhere' for Address",
                       "t.conf:3: no Domain line: Veskaro needs at least one domain for its outbound",
                   }));
}

// Both warnings point to the Domain line, the one without '@' comes first, and ok() stays true.
TEST(SetupValidation, WarningsDoNotStopTheCompile) {
  ParseResult r = parse_setup_text("Domain fidonet out Zones 2\n", "t.conf");
  EXPECT_TRUE(r.ok());
  std::vector<std::string> lines;
  for (const tools::Diagnostic& d : r.diagnostics) lines.push_back(tools::format_diagnostic(d));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "t.conf:1: warning: domain name 'fidonet' does not begin with '@' and never matches "
                       "the domain part of an address",
                       "t.conf:1: warning: no default domain: mail to a zone that no domain lists finds no outbound",
                   }));
}

// Compiles `text`, dumps the records, compiles the dump: every file's bytes
// must come out the same.
void expect_round_trip(const std::string& text) {
  ParseResult first = parse_setup_text(text, "first.conf");
  ASSERT_TRUE(first.ok());
  std::string dumped = tools::dump_setup_text(first.setup);
  ParseResult second = parse_setup_text(dumped, "dump.conf");
  ASSERT_TRUE(second.ok()) << dumped;
  EXPECT_EQ(core::encode_config(second.setup.config), core::encode_config(first.setup.config)) << dumped;
  // Joins the encoded records of all three lists, with "|" between the lists, so an entry landing
  // in the wrong list changes the string.
  auto all = [](const tools::SetupConfig& s) {
    std::string bytes;
    for (const std::string& p : s.scripts) bytes += core::encode_script_record(p);
    bytes += "|";
    for (const core::DomainRecord& d : s.domains) bytes += core::encode_domain_record(d);
    bytes += "|";
    for (const netmail::AkaRecord& a : s.akas) bytes += core::encode_aka_record(a);
    return bytes;
  };
  EXPECT_EQ(all(second.setup), all(first.setup)) << dumped;
  // Dumping the reparsed dump must give the same text again, so the dump is a fixed point.
  EXPECT_EQ(tools::dump_setup_text(second.setup), dumped);
}

// The inputs cover: the smallest valid file; every field, including a quoted value with outer
// blanks, an empty quoted domain name and an outbound with a blank, the largest UueLineLimit and a
// zero-padded zone:net; a value containing quote characters with LogLevels None; and every
// attribute word with two domains.
TEST(SetupDump, CompilingTheDumpGivesTheSameBytes) {
  const std::string every_field =
      "ScanMask /var/spool/ftn/netmail/*.msg\n"
      "LogFile /var/log/ftn/veskaro.log\n"
      "LogLevels Error Warning User Netmail BSO File\n"
      "Address 2:450/12@fidonet\n"
      "SysopName \" Padded Name \"\n"
      "UtcOffset +03\n"
      "AttachDir /var/spool/ftn/files/\n"
      "PktDir /var/spool/ftn/pkt\n"
      "AllowedFlags NPD,ENC\n"
      "UueLineLimit 65535\n"
      "StopMode 2\n"
      "KillSentCreated yes\n"
      "AddIntl yes\n"
      "UpdateLastread yes\n"
      "PackedClearAttrs K/S LOC HLD FRQ URQ\n"
      "PackedSetAttrs SNT\n"
      "Script scripts/a.scr\n"
      "Script \"scripts/b c.scr\"\n"
      "Domain @fidonet /out Main 2 Zones 1,2,3 Default\n"
      "Domain \"\" \"/other out\" Zones 7\n"
      "Domain @testnet /test Main 0\n"
      "Aka 2:5020/1042.7\n"
      "Aka 1:123 1:123/45@fidonet\n"
      "Aka 0007:0123 7:123/1\n";
  const std::vector<std::string> configs = {
      "Domain @fidonet out Default\n",
      every_field,
      "ScanMask \"\"\"quoted\"\"\nLogLevels None\nDomain @x o\n",
      "LogLevels Debug\nPackedSetAttrs PVT CRA RCV SNT ATT TRS ORP K/S LOC HLD FRQ RRQ RRC ARQ URQ\n"
      "Domain @x o Default\nDomain @y p\n",
  };
  for (const std::string& text : configs) {
    SCOPED_TRACE(text);
    expect_round_trip(text);
  }
}

// Runs tools::run_setup with the given arguments; the tests read what it printed from out and err.
class SetupCommand : public tools_test::ToolCommand {
 protected:
  int setup(const std::vector<std::string>& args) { return run_tool(tools::run_setup, args); }
};

// The four files a compile writes. The tests also check that no "<name>.new" file is left behind
// by any run, whether it succeeded or failed.
const char* const output_files[] = {"veskaro.cfg", "veskaro.msk", "veskaro.dmn", "veskaro.aka"};

// Every path the configuration names is created, and veskaro.ndx is given 8 zero bytes, so the
// compile prints nothing at all on err.
TEST_F(SetupCommand, CompilesIntoTheWorkingDirectoryAndDumpsBack) {
  std::filesystem::create_directories("netmail");
  std::filesystem::create_directories("outbound");
  write_file("scripts/a.scr", "QUIT\n");
  write_file("veskaro.ndx", std::string(8, '\0'));
  write_file("veskaro.conf",
             "ScanMask netmail/*.msg\nLogFile veskaro.log\nAddress 2:450/12\nScript scripts/a.scr\n"
             "Domain @fidonet outbound Main 2 Default\nAka 1:1/1\n");
  ASSERT_EQ(setup({}), 0) << err;
  EXPECT_EQ(err, "");
  EXPECT_EQ(read_file("veskaro.cfg").size(), 2065u);
  EXPECT_EQ(read_file("veskaro.msk"), text_field("scripts/a.scr"));
  EXPECT_EQ(read_file("veskaro.dmn").size(), 769u);
  EXPECT_EQ(read_file("veskaro.aka").size(), 765u);
  for (const char* f : output_files) EXPECT_FALSE(exists(std::string(f) + ".new"));

  std::map<std::string, std::string> before;
  for (const char* f : output_files) before[f] = read_file(f);
  // With --dump, the text is printed on out. Compiling that text again must reproduce all four
  // files byte for byte.
  ASSERT_EQ(setup({"--dump"}), 0);
  write_file("dumped.conf", out);
  ASSERT_EQ(setup({"dumped.conf"}), 0) << err;
  for (const char* f : output_files) EXPECT_EQ(read_file(f), before[f]) << f;
}

// The bad file would change veskaro.cfg and veskaro.dmn. Because it fails, none of the four files
// changes. The missing directories 'new/' and 'other' bring no warnings, so file-system checks
// only run after a parse without errors.
TEST_F(SetupCommand, ErrorsLeaveEveryFileAsItWas) {
  write_file("good.conf", "Script s1\nScript s2\nDomain @fidonet out Default\nAka 1:1/1\n");
  ASSERT_EQ(setup({"good.conf"}), 0);
  std::map<std::string, std::string> before;
  for (const char* f : output_files) before[f] = read_file(f);
  write_file("bad.conf", "ScanMask new/*.msg\nDomain @fidonet other Default\nUueLineLimit 99999\n");
  EXPECT_EQ(setup({"bad.conf"}), 1);
  EXPECT_EQ(err, "bad.conf:3: number out of range for UueLineLimit: 99999 (0 to 65535)\n"
                 "veskaro-setup: nothing written\n");
  for (const char* f : output_files) EXPECT_EQ(read_file(f), before[f]) << f;
  for (const char* f : output_files) EXPECT_FALSE(exists(std::string(f) + ".new"));
}

// The budget covers veskaro.cfg (2065 bytes) but not the 255-byte script record after it. So
// writing veskaro.msk.new fails, and even the veskaro.cfg that fit keeps its old content.
TEST_F(SetupCommand, AFailedWriteLeavesEveryFileAsItWas) {
  write_file("good.conf", "Script s1\nDomain @fidonet out Default\n");
  ASSERT_EQ(setup({"good.conf"}), 0);
  std::map<std::string, std::string> before;
  for (const char* f : output_files) before[f] = read_file(f);
  write_file("new.conf", "Script s2\nDomain @othernet other Default\nAka 2:2/2\n");
  // Enough room for veskaro.cfg, not for the rest.
  int code;
  {
    // The budget lasts only for this block, so the reads below are not limited.
    platform::test_hooks::WriteBudget full_disk(2065 + 100);
    code = setup({"new.conf"});
  }
  EXPECT_EQ(code, 1);
  EXPECT_NE(err.find("veskaro-setup: cannot write veskaro.msk.new"), std::string::npos) << err;
  for (const char* f : output_files) EXPECT_EQ(read_file(f), before[f]) << f;
  for (const char* f : output_files) EXPECT_FALSE(exists(std::string(f) + ".new"));
}

// A configuration with no Script or Aka lines deletes their files; it does not leave old records
// in place. veskaro.dmn is always kept, since at least one Domain is required.
TEST_F(SetupCommand, NoScriptsOrAkasRemovesTheirFiles) {
  write_file("a.conf", "Script s1\nDomain @fidonet out Default\nAka 1:1/1\n");
  ASSERT_EQ(setup({"a.conf"}), 0);
  write_file("b.conf", "Domain @fidonet out Default\n");
  ASSERT_EQ(setup({"b.conf"}), 0);
  EXPECT_FALSE(exists("veskaro.msk"));
  EXPECT_FALSE(exists("veskaro.aka"));
  EXPECT_TRUE(exists("veskaro.dmn"));
}

TEST_F(SetupCommand, MissingPathsAreWarnings) {
  write_file("veskaro.conf", "ScanMask nowhere/*.msg\nScript missing.scr\nDomain @fidonet out\n");
  EXPECT_EQ(setup({}), 0);
  EXPECT_EQ(err,
            "veskaro.conf:3: warning: no default domain: mail to a zone that no domain lists finds no outbound\n"
            "veskaro.conf:1: warning: scan directory 'nowhere/' does not exist\n"
            "veskaro.conf:3: warning: outbound directory 'out' does not exist\n"
            "veskaro.conf:2: warning: script file 'missing.scr' does not exist\n"
            "veskaro.ndx: warning: file not found: TOLISTED and FROMLISTED will be false for every node; "
            "run veskaro-nodelist\n");
  EXPECT_TRUE(exists("veskaro.cfg"));
}

// Compiling checks the scripts as --check does: their findings, a log
// directory that does not exist and a missing nodelist index are warnings;
// --strict makes every one an error and nothing is written.
TEST_F(SetupCommand, ScriptFindingsAreWarningsUnlessStrict) {
  std::filesystem::create_directories("outbound");
  write_file("s.scr", "PACK crsh\nHOUR 25\n");
  write_file("veskaro.conf",
             "LogFile logs/veskaro.log\nLogLevels Error\nScript s.scr\nDomain @fidonet outbound Default\n");
  const std::string log_warning =
      "veskaro.conf:1: warning: log directory 'logs/' does not exist: every run that logs an event ends with "
      "exit code 7\n";
  const std::string index_warning =
      "veskaro.ndx: warning: file not found: TOLISTED and FROMLISTED will be false for every node; "
      "run veskaro-nodelist\n";
  const std::string flavour =
      "s.scr:1: unknown flavour 'crsh' of PACK (crash, direct, hold, immediate or normal): Veskaro reads it as "
      "crash\n";
  const std::string hour = "s.scr:2: number '25' of HOUR is out of range (0 to 23)\n";
  // Inserts "warning: " after the "file:line: " prefix: it finds the first ':' and then the next
  // ": " after it. For "s.scr:1: unknown…", that puts the insertion after "s.scr:1: ".
  auto as_warning = [](const std::string& line) {
    std::size_t at = line.find(": ", line.find(':') + 1);
    return line.substr(0, at + 2) + "warning: " + line.substr(at + 2);
  };

  // In a plain compile, the script findings are only warnings, so the files are written and the
  // exit code is 0.
  EXPECT_EQ(setup({}), 0);
  EXPECT_EQ(err, log_warning + index_warning + as_warning(flavour) + as_warning(hour));
  const std::string compiled = read_file("veskaro.cfg");
  EXPECT_EQ(compiled.size(), 2065u);

  // --check reports the script findings as errors and exits 1 without any "warning:" prefix on
  // them. The log and index findings stay warnings, and only the two script findings are counted.
  EXPECT_EQ(setup({"--check"}), 1);
  EXPECT_EQ(err, log_warning + index_warning + flavour + hour);
  EXPECT_EQ(out, "Checked 1 scripts: 2 problems found\n");

  // The added Address line makes a successful strict compile give different bytes, which the check
  // below relies on.
  write_file("veskaro.conf", read_file("veskaro.conf") + "Address 2:450/12\n");
  auto as_error = [](std::string line) { return line.erase(line.find("warning: "), 9); };
  // With --strict, all four findings are errors and the veskaro.cfg from the plain compile stays
  // as it was.
  EXPECT_EQ(setup({"--strict"}), 1);
  EXPECT_EQ(err, as_error(log_warning) + as_error(index_warning) + flavour + hour +
                     "veskaro-setup: nothing written (--strict makes warnings errors)\n");
  EXPECT_EQ(read_file("veskaro.cfg"), compiled);
  // Under --strict, the log and index findings count too: 2 + 2 = 4.
  EXPECT_EQ(setup({"--check", "--strict"}), 1);
  EXPECT_EQ(out, "Checked 1 scripts: 4 problems found\n");

  // Mended: the strict compile goes through.
  std::filesystem::create_directories("logs");
  // Eight zero bytes pass as a nodelist index, while an empty one does not (next test).
  write_file("veskaro.ndx", std::string(8, '\0'));
  write_file("s.scr", "PACK crash\nHOUR 23\n");
  EXPECT_EQ(setup({"--strict"}), 0) << err;
  EXPECT_EQ(err, "");
  EXPECT_NE(read_file("veskaro.cfg"), compiled);
}

// LogLevels with no LogFile, and an empty veskaro.ndx, each bring a warning about the exit code
// every run would end with. The compile still exits 0.
TEST_F(SetupCommand, WarnsOfRunsThatWouldEndAtOnce) {
  std::filesystem::create_directories("outbound");
  write_file("veskaro.ndx", "");
  write_file("veskaro.conf", "LogLevels Error\nDomain @fidonet outbound Default\n");
  EXPECT_EQ(setup({}), 0);
  EXPECT_EQ(err,
            "veskaro.conf:1: warning: LogLevels without a LogFile: every run that logs an event ends with exit "
            "code 7\n"
            "veskaro.ndx: warning: empty or corrupt: every run ends with exit code 4; run veskaro-nodelist\n");
}

// Unreadable input exits 1. Only the compile path adds "nothing written"; a failed --dump does
// not. An 8-byte file with the wrong signature is rejected by --dump. Usage mistakes exit 2: an
// unknown option, two input files, or --dump with --strict. --help prints its usage on out and
// exits 0.
TEST_F(SetupCommand, CommandLineMistakesAndMissingFiles) {
  EXPECT_EQ(setup({}), 1);
  EXPECT_EQ(err, "veskaro-setup: cannot read veskaro.conf\nveskaro-setup: nothing written\n");
  EXPECT_EQ(setup({"--dump"}), 1);
  EXPECT_EQ(err, "veskaro-setup: cannot read veskaro.cfg\n");
  write_file("veskaro.cfg", "NOTVESKA");
  EXPECT_EQ(setup({"--dump"}), 1);
  EXPECT_EQ(err, "veskaro-setup: veskaro.cfg is not a Veskaro configuration file\n");
  EXPECT_EQ(setup({"--bogus"}), 2);
  EXPECT_EQ(setup({"a.conf", "b.conf"}), 2);
  EXPECT_EQ(setup({"--dump", "--strict"}), 2);
  EXPECT_EQ(setup({"--help"}), 0);
  EXPECT_NE(out.find("Usage: veskaro-setup"), std::string::npos);
}

}  // namespace
