// Whole runs of the program built with ThreadSanitizer, each using its
// helper threads: a scan whose EXEC deletes later messages (the reader
// discards and reads again), PACK then DELETE of many messages (files
// closed on the reader's thread, kept packet locks), and /U of the packet
// that made (the stager). A report of the sanitizer ends the program with
// exit code 66 (TSAN_OPTIONS of the test), which fails the test.
#include <filesystem>
#include <string>

#include "support/node_fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::exists;
using testing_support::make_message;
using testing_support::NodeFixture;
using testing_support::read_bytes;
using testing_support::write_bytes;

class WholeRuns : public NodeFixture {
 protected:
  void SetUp() override {
    NodeFixture::SetUp();
    domains = {core::DomainRecord{"@fidonet", "outbound", 1, 1, 2, "2,3"}};
    config.log_mask = 0x0001;  // Errors only
  }
  void write_messages(const std::string& folder, int count) {
    fs::create_directories(path(folder));
    for (int n = 1; n <= count; ++n)
      write_bytes(path(folder + "/" + std::to_string(n) + ".msg"),
                  make_message("Ann", "Joe", "Subject", 450, 12, 5020, 1, 0,
                               "\1INTL 2:5020/1 2:450/12\rBody " + std::to_string(n) + "\r"));
  }
  void run_script(const std::string& lines, const std::vector<std::string>& args = {"/Q"}) {
    write_bytes(path("rules.scr"), lines);
    scripts = {"rules.scr"};
    write_config();
    testing_support::RunResult r = run(args);
    EXPECT_EQ(r.exit_code, 0) << r.console;
    EXPECT_EQ(r.errors.find("ThreadSanitizer"), std::string::npos) << r.errors;
  }
};

TEST_F(WholeRuns, ScanWhoseExecDeletesLaterMessages) {
  write_messages("netmail", 300);
  run_script("EXEC /bin/rm -f netmail/150.msg netmail/250.msg\nPACK\nDELETE\n");
  const std::string packet = read_bytes(path("outbound/139c0001.out"));
  EXPECT_EQ(packet.find("Body 150\r"), std::string::npos);
  EXPECT_EQ(packet.find("Body 250\r"), std::string::npos);
  EXPECT_NE(packet.find("Body 300\r"), std::string::npos);
}

TEST_F(WholeRuns, PackThenUnpack) {
  write_messages("netmail", 1000);
  run_script("PACK\nDELETE\n");
  EXPECT_TRUE(fs::is_empty(path("netmail")));
  fs::create_directories(path("inbound"));
  fs::rename(path("outbound/139c0001.out"), path("inbound/0000abcd.pkt"));
  config.scan_mask = "unpacked/*.none";
  fs::create_directories(path("unpacked"));
  run_script("\n", {"/Q", "/U", "inbound", "unpacked"});
  EXPECT_FALSE(exists(path("inbound/0000abcd.pkt")));
  EXPECT_EQ(read_bytes(path("unpacked/1000.msg")).find("Body 1000\r") != std::string::npos, true);
}

}  // namespace
