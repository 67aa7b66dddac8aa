// The sysop's debugger end to end: the trace (/T) shows every script line
// run with its result, and the dry run (/N) decides as a real run would,
// changes nothing on disk, and says what it would do.
#include <filesystem>
#include <map>
#include <sstream>

#include "support/node_fixture.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::NodeFixture;
using testing_support::read_bytes;
using testing_support::write_bytes;

class Trace : public NodeFixture {};

// Each kind of result: a condition with the value that decided it and the
// prefixes applied, a macro line as expanded, a jump, an action, a failure
// and the stops.
TEST_F(Trace, EveryLineRunWithItsResult) {
  nodes = {{2, 5020, 1, 0}};
  scripts = {"s.scr"};
  write_config();
  write_bytes(path("netmail/1.msg"),
              testing_support::make_message("John", "Ann", "Hi", 450, 12, 5020, 1, 0x0001, "\1INTL 2:5020/1 2:450/12\rText\r"));
  write_bytes(path("s.scr"),
              "NOBREAK\n"
              "TOADR 2:463/20\n"
              "-TOLISTED\n"
              "JE skip\n"
              "OUTLOG to ~D\n"
              ":skip\n"
              "MOVE missing-dir\n"
              "PVT\n"
              "BREAK\n"
              "SNT\n"
              "OUTLOG never\n");
  auto r = run({"/T", "/Q"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.output.substr(r.output.find("netmail/1.msg:")),
            "netmail/1.msg: from John (2:450/12) to Ann (2:5020/1), subject 'Hi'\n"
            "  warning: No MSGID Kludge (origin zone taken as 2)\n"
            "  warning: Unlisted From Address (2:450/12)\n"
            "s.scr:1: NOBREAK -> done\n"
            "s.scr:2: TOADR 2:463/20 -> false (to 2:5020/1)\n"
            "s.scr:3: TOLISTED -> true (2:5020/1 is listed), with the prefixes false\n"
            "s.scr:4: JE skip -> no jump (condition false)\n"
            "s.scr:5: OUTLOG to 2:5020/1 [as written: OUTLOG to ~D] -> done\n"
            "s.scr:7: MOVE missing-dir -> failed: Can't move message\n"
            "s.scr:8: PVT -> true (attributes PVT)\n"
            "s.scr:9: BREAK -> done\n"
            "s.scr:10: SNT -> false (attributes PVT)\n"
            "s.scr:11: stopped before this line: the condition is false (BREAK)\n"
            "\n");  // docs/debugging.md shows the condition line of this trace as its example.
  const std::string page = testing_support::read_bytes(std::string(VESKARO_SOURCE_DIR) + "/docs/debugging.md");
  EXPECT_NE(page.find("(`TOADR 2:463/20 -> false (to 2:5020/1)`)"), std::string::npos);
}

// The example node: a dry run leaves every byte of the tree as it was (no
// log, no busy flag, no outbound directory), and the actions it announces
// for each message are the ones a real run then takes.
class DryRun : public ::testing::Test {
 protected:
  void SetUp() override {
    work = temp.str() + "/node";
    fs::copy(std::string(VESKARO_SOURCE_DIR) + "/examples/node", work, fs::copy_options::recursive);
    for (const char* d : {"netmail/bad", "netmail/sent", "netmail/archive", "echo", "flags", "pkt"})
      fs::create_directories(work + "/" + d);
    const std::string bin = fs::path(VESKARO_BINARY).parent_path().string();
    ASSERT_EQ(testing_support::run_in(work, bin + "/tools/veskaro-nodelist", {"nodelist.txt"}).exit_code, 0);
    ASSERT_EQ(testing_support::run_in(work, bin + "/tools/veskaro-setup", {"veskaro.conf"}).exit_code, 0);
  }

  // Every file and directory of the tree with its bytes.
  std::map<std::string, std::string> tree() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(work))
      files[fs::relative(entry.path(), work).string()] = entry.is_regular_file() ? read_bytes(entry.path()) : "/";
    return files;
  }

  // The action a line announces or reports, or an empty text.
  static std::string kind(const std::string& text) {
    static const std::pair<const char*, const char*> kinds[] = {
        {"would MOVE", "MOVE"},         {"Moved to", "MOVE"},
        {"would COPY", "COPY"},         {"Copied to", "COPY"},
        {"would DELETE", "DELETE"},     {"Erased", "DELETE"},
        {"would BOUNCE", "BOUNCE"},     {"Bounced to", "BOUNCE"},
        {"would FORWARD", "FORWARD"},   {"Forwarded to", "FORWARD"},
        {"would MAKEMSG", "MAKEMSG"},   {"Created Message", "MAKEMSG"},
        {"would post to the JAM", "JAM"}, {"Posted message to JAM", "JAM"},
        {"would PACK", "PACK"},         {"Packed to", "PACK"},
        {"would ATTACH", "ATTACH"},     {"Attached ", "ATTACH"},
        {"would FREQ", "FREQ"},         {"Requested ", "FREQ"},
        {"would create semaphore", "SEMAPHORE"}, {"Creating Semaphore", "SEMAPHORE"},
        {"would EXEC", "EXEC"},         {"Executed", "EXEC"},
    };
    for (const auto& [text_part, name] : kinds)
      if (text.find(text_part) != std::string::npos) return name;
    return {};
  }

  // Appends `name` unless it repeats the last one (ATTACH and FREQ report
  // each file).
  static void add(std::vector<std::string>& list, const std::string& name) {
    if (!name.empty() && (list.empty() || list.back() != name)) list.push_back(name);
  }

  testing_support::TempDir temp{"veskaro-dryrun-"};
  std::string work;
};

TEST_F(DryRun, ExampleNodeChangesNothingAndForetellsTheRealRun) {
  const auto before = tree();
  auto dry = testing_support::run_in(work, VESKARO_BINARY, {"/N", "/T"});
  ASSERT_EQ(dry.exit_code, 0) << dry.console;
  EXPECT_EQ(tree(), before);
  EXPECT_EQ(dry.errors, "");

  std::map<std::string, std::vector<std::string>> foretold;
  std::string message;
  std::istringstream dry_lines(dry.output);
  for (std::string line; std::getline(dry_lines, line);) {
    if (line.starts_with("netmail/") && line.find(".msg: from ") != std::string::npos)
      message = line.substr(0, line.find(':'));
    else if (line.find(" -> would ") != std::string::npos)
      add(foretold[message], kind(line.substr(line.find(" -> would ") + 4)));
  }
  ASSERT_FALSE(foretold.empty()) << dry.output;

  auto real = testing_support::run_in(work, VESKARO_BINARY, {"/Q"});
  ASSERT_EQ(real.exit_code, 0) << real.console;
  std::map<std::string, std::vector<std::string>> done;
  std::istringstream log(read_bytes(work + "/veskaro.log"));
  for (std::string line; std::getline(log, line);) {
    // "<level> DD Mon HH:MM:SS VESK <path> <text>"
    std::size_t path_at = line.find(" VESK ");
    if (path_at == std::string::npos) continue;
    std::string rest = line.substr(path_at + 6);
    std::string path = rest.substr(0, rest.find(' '));
    add(done[path], kind(rest.substr(path.size())));
  }
  std::erase_if(done, [](const auto& entry) { return entry.second.empty(); });
  EXPECT_EQ(foretold, done) << dry.output;
}

// The worked example of docs/debugging.md runs as the page shows it: its
// script, on a node with its message, gives its trace word for word.
TEST(DocsDebugging, WorkedExampleRunsAsShown) {
  const std::string page = read_bytes(std::string(VESKARO_SOURCE_DIR) + "/docs/debugging.md");
  // The indented block after a marker line, without its indent.
  auto block = [&](const std::string& marker) {
    std::string text;
    std::size_t at = page.find("<!-- example: " + marker + " -->\n");
    if (at == std::string::npos) return text;
    std::istringstream lines(page.substr(page.find('\n', at) + 1));
    for (std::string line; std::getline(lines, line) && line.starts_with("    ");) text += line.substr(4) + "\n";
    return text;
  };
  const std::string script = block("unlisted.scr");
  const std::string trace = block("trace");
  ASSERT_FALSE(script.empty());
  ASSERT_FALSE(trace.empty());

  testing_support::TempDir temp("veskaro-docs-");
  const std::string work = temp.str();
  fs::create_directories(work + "/netmail/bad");
  fs::create_directories(work + "/templates");
  write_bytes(work + "/templates/bounce.tpl", "~F, your mail to ~D came back.\n");
  write_bytes(work + "/unlisted.scr", script);
  write_bytes(work + "/veskaro.conf",
              "ScanMask netmail/*.msg\nLogFile veskaro.log\nLogLevels Error Warning User Netmail\n"
              "Address 2:450/12\nSysopName Example Sysop\nScript unlisted.scr\n"
              "Domain @fidonet outbound Main 2 Zones 2 Default\n");
  write_bytes(work + "/nodelist.txt", "Zone,2,Europe,Somewhere,ZC,-Unpublished-,300,XA\n"
                                      "Host,5020,Moscow,Moscow,Host,-Unpublished-,300,XA\n"
                                      ",1042,Friend,Moscow,Remote_Friend,-Unpublished-,300,XA\n");
  write_bytes(work + "/netmail/1.msg",
              testing_support::make_message("Joe", "Ann", "Are you there?", 463, 68, 5020, 9999, 0x0001,
                                            "\1INTL 2:5020/9999 2:463/68\r\1MSGID: 2:463/68 6a1b2c3d\r"
                                            "Are you there, Ann?\r\1Via 2:463/68 @20261216.060000.UTC binkd/1.1a\r") +
                  '\0');
  const std::string bin = fs::path(VESKARO_BINARY).parent_path().string();
  ASSERT_EQ(testing_support::run_in(work, bin + "/tools/veskaro-nodelist", {"nodelist.txt"}).exit_code, 0);
  ASSERT_EQ(testing_support::run_in(work, bin + "/tools/veskaro-setup", {"veskaro.conf"}).exit_code, 0);
  auto r = testing_support::run_in(work, VESKARO_BINARY, {"/T", "/N", "/Q"});
  EXPECT_EQ(r.exit_code, 0);
  ASSERT_NE(r.output.find("netmail/1.msg:"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.substr(r.output.find("netmail/1.msg:")), trace + "\n");
}

}  // namespace
