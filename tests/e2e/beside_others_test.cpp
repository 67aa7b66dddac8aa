// The real binary beside other programs that change its files while it runs:
// messages deleted, replaced, rewritten or cut while the run waits for a
// busy node; few descriptors; little memory. Nothing is lost, nothing is
// acted on with bytes its file no longer holds.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/node_fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::exists;
using testing_support::make_message;
using testing_support::NodeFixture;
using testing_support::read_bytes;
using testing_support::RunResult;
using testing_support::write_bytes;

class BesideOthers : public NodeFixture {
 protected:
  void SetUp() override {
    NodeFixture::SetUp();
    domains = {core::DomainRecord{"@fidonet", "outbound", 1, 1, 2, "2,3"}};
  }
  static std::string body(int n, const std::string& version) {
    return "Body " + std::to_string(n) + " " + version + "\r";
  }
  std::string message(int n, const std::string& version) {
    return make_message("Ann", "Joe", "Subject", 450, 12, 5020, 1, 0,
                        "\1INTL 2:5020/1 2:450/12\r" + body(n, version));
  }
  std::string msg_path(int n) const { return path("netmail/" + std::to_string(n) + ".msg"); }
  void write_messages(int count) {
    for (int n = 1; n <= count; ++n) write_bytes(msg_path(n), message(n, "old"));
  }
  void write_script(const std::string& lines) {
    write_bytes(path("rules.scr"), lines);
    scripts = {"rules.scr"};
    write_config();
  }
  // The binary run through a shell that first sets `limits` ("ulimit -n 40").
  RunResult run_limited(const std::string& limits) {
    return testing_support::run_in(dir, "/bin/sh", {"-c", limits + " && exec " VESKARO_BINARY " /Q"});
  }
  // How many message files the process `pid` holds open.
  static int open_messages(const std::string& pid) {
    int count = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/" + pid + "/fd", ec)) {
      std::error_code link_ec;
      if (fs::read_symlink(entry.path(), link_ec).string().find("/netmail/") != std::string::npos) ++count;
    }
    return count;
  }
  // Replaces the file at `target` as an editor does: a new file renamed over it.
  void replace(const std::string& target, const std::string& bytes) {
    write_bytes(target + ".new", bytes);
    fs::rename(target + ".new", target);
  }
};

// While the run waits for a busy node at its first message, with the later
// ones read ahead, another program deletes, replaces, rewrites and cuts
// messages. Deleted ones are not packed; replaced and rewritten ones are
// packed with their new text; the current message and the one being written
// are left for the next run; the rest are packed as they were.
TEST_F(BesideOthers, MessagesChangedDuringABusyWaitAreTakenAsTheyAreNow) {
  const int count = 40;
  write_messages(count);
  write_script("BUSYSYSTEMFLAGS\nOUTLOG at the wait\nPACK\nDELETE\n");
  fs::create_directories(path("outbound"));
  write_bytes(path("outbound/139c0001.bsy"), "");

  RunResult result;
  std::thread run([&] {
    result = testing_support::run_in(dir, "/bin/sh", {"-c", "echo $$ > run.pid && exec " VESKARO_BINARY " /Q"});
  });
  // Until the run holds every message open (read ahead, the first one its
  // current message) and has come to the first PACK, which waits for the flag.
  bool all_read = false;
  for (int n = 0; n < 3000 && !all_read; ++n) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!exists(path("run.pid"))) continue;
    std::string pid = read_bytes(path("run.pid"));
    while (!pid.empty() && pid.back() == '\n') pid.pop_back();
    all_read = open_messages(pid) >= count && exists(path("veskaro.log")) &&
               log().find("netmail/1.msg at the wait") != std::string::npos;
  }
  EXPECT_TRUE(all_read) << "the run never read its messages ahead";

  replace(msg_path(1), message(1, "new"));
  for (int n = 11; n <= 20; ++n) fs::remove(msg_path(n));
  for (int n = 21; n <= 30; ++n) replace(msg_path(n), message(n, "new"));
  for (int n = 31; n <= 35; ++n) write_bytes(msg_path(n), message(n, "new, longer"));  // in place
  fs::resize_file(msg_path(36), 150);  // a writer that started over
  fs::remove(path("outbound/139c0001.bsy"));
  run.join();
  EXPECT_EQ(result.exit_code, 0) << result.console;

  const std::string packet = read_bytes(path("outbound/139c0001.out"));
  auto packed = [&](int n, const std::string& version) { return packet.find(body(n, version)) != std::string::npos; };
  EXPECT_FALSE(packed(1, "old"));
  EXPECT_FALSE(packed(1, "new"));
  EXPECT_EQ(read_bytes(msg_path(1)), message(1, "new"));
  for (int n = 2; n <= 10; ++n) EXPECT_TRUE(packed(n, "old")) << n;
  for (int n = 11; n <= 20; ++n) EXPECT_FALSE(packed(n, "old")) << n << " was deleted";
  for (int n = 21; n <= 30; ++n) {
    EXPECT_FALSE(packed(n, "old")) << n;
    EXPECT_TRUE(packed(n, "new")) << n;
    EXPECT_FALSE(exists(msg_path(n))) << n;
  }
  for (int n = 31; n <= 35; ++n) EXPECT_TRUE(packed(n, "new, longer")) << n;
  EXPECT_FALSE(packed(36, "old"));
  EXPECT_EQ(fs::file_size(msg_path(36)), 150u);
  for (int n = 37; n <= count; ++n) EXPECT_TRUE(packed(n, "old")) << n;
  const std::string events = log();
  EXPECT_NE(events.find("Message netmail/1.msg changed meanwhile, left for the next run"), std::string::npos);
  EXPECT_NE(events.find("Message netmail/36.msg is being written, left for the next run"), std::string::npos);
}

// With few descriptors the reader leaves the main thread what it needs (the
// log, the packets), and with fewer still the run reads alone: every message
// is handled either way.
TEST_F(BesideOthers, FewDescriptorsStillHandleEveryMessage) {
  const int count = 300;
  write_messages(count);
  write_script("OUTLOG seen\n");
  for (const char* limit : {"ulimit -n 24", "ulimit -n 64", "ulimit -n 150"}) {
    SCOPED_TRACE(limit);
    fs::remove(path("veskaro.log"));
    RunResult r = run_limited(limit);
    EXPECT_EQ(r.exit_code, 0) << r.console;
    const std::string events = log();
    std::size_t seen = 0;
    for (std::size_t at = events.find(" seen\n"); at != std::string::npos; at = events.find(" seen\n", at + 1)) ++seen;
    EXPECT_EQ(seen, static_cast<std::size_t>(count));
  }
}

// Out of memory while the reader thread reads a huge message: the run ends
// with the memory exit code and its event, and the busy flag is gone.
TEST_F(BesideOthers, OutOfMemoryEndsTheRunWithItsExitCode) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "an address space limit does not fit a sanitizer's shadow memory";
#endif
  write_messages(3);
  // A message of 1 GiB (a sparse file: no disk is used).
  fs::resize_file(msg_path(2), std::uintmax_t{1} << 30);
  write_script("OUTLOG seen\n");
  RunResult r = run_limited("ulimit -v 300000");
  EXPECT_EQ(r.exit_code, 2) << r.console;
  EXPECT_NE(log().find("VESK netmail/2.msg Not Enough memmory.\n"), std::string::npos) << log();
  EXPECT_NE(r.errors.find("Not Enough memmory."), std::string::npos) << r.console;
  EXPECT_NE(log().find("netmail/1.msg seen"), std::string::npos);
  EXPECT_FALSE(exists(path("veskaro.bsy")));
}

}  // namespace
