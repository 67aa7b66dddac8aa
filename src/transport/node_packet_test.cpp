// A node packet kept open and locked between appends: whatever happened to
// it under its name since (a mailer sent and removed it, another file took
// its name, another program appended to it) is seen before the next append,
// and the lock is free to other processes once let go of.
#include "transport/node_packet.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/file_ops.h"
#include "support/node_fixture.h"
#include "support/unit_support.h"

namespace transport {
namespace {

using namespace testing_support;

const std::string header(58, 'H');

// One packed message: fixed part, date field, names, subject and `text`.
std::string packed(const std::string& text) {
  std::string m = "\x02";
  m += std::string(13, '\x01');
  m += std::string(19, 'D') + '\0';
  m += std::string("Joe") + '\0' + "Ann" + '\0' + "S" + '\0' + text + '\0';
  return m;
}

std::string zeros() { return std::string(2, '\0'); }

// True when a process other than this one can take the write lock on `path`.
bool lock_free_to_others(const std::string& path) {
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(path.c_str(), O_RDWR);
    struct flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    _exit(fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class KeptPacket : public ::testing::Test {
 protected:
  void SetUp() override {
    path = temp.str() + "/0001000a.out";
    log_to_test_file(log, temp.str(), 0xFFFF);
    ASSERT_EQ(append_to_packet(log, counters, path, header, packed("one")), PacketAppend::created);
    ASSERT_EQ(append_to_packet(log, counters, path, header, packed("two")), PacketAppend::appended);
    ASSERT_EQ(counters.kept_packets, 1u);
  }
  std::string read(const std::string& name) {
    std::string bytes;
    EXPECT_TRUE(platform::read_file(name, bytes));
    return bytes;
  }

  TempDir temp{"veskaro-keptpacket-"};
  std::string path;
  core::EventLog log;
  core::RunCounters counters;
};

TEST_F(KeptPacket, AppendsFollowWhatHappenedUnderTheName) {
  // Sent and removed by a mailer: the next message starts a new packet.
  std::filesystem::remove(path);
  EXPECT_EQ(append_to_packet(log, counters, path, header, packed("three")), PacketAppend::created);
  EXPECT_EQ(read(path), header + packed("three") + zeros());

  // Another file put under the name: appended to, the old one untouched.
  ASSERT_EQ(append_to_packet(log, counters, path, header, packed("four")), PacketAppend::appended);
  const std::string other = temp.str() + "/other";
  write_bytes(other, header + packed("theirs") + zeros());
  std::filesystem::rename(other, path);
  EXPECT_EQ(append_to_packet(log, counters, path, header, packed("five")), PacketAppend::appended);
  EXPECT_EQ(read(path), header + packed("theirs") + packed("five") + zeros());

  // Appended to by a program that takes no lock: ours goes after theirs.
  std::string bytes = read(path);
  bytes.resize(bytes.size() - 2);
  {
    platform::File file;
    ASSERT_TRUE(file.open(path, platform::OpenMode::read_write));
    ASSERT_TRUE(file.write_at(bytes.size(), packed("unlocked") + zeros()));
  }
  EXPECT_EQ(append_to_packet(log, counters, path, header, packed("six")), PacketAppend::appended);
  EXPECT_EQ(read(path), header + packed("theirs") + packed("five") + packed("unlocked") + packed("six") + zeros());
}

// (Reading the packet in this process would drop the lock: it is read last.)
TEST_F(KeptPacket, IsLockedUntilLetGo) {
  EXPECT_FALSE(lock_free_to_others(path));
  release_kept_packets(counters);
  EXPECT_EQ(counters.kept_packets, 0u);
  EXPECT_TRUE(lock_free_to_others(path));
  // Opened and locked again for the next append, where this run left it.
  EXPECT_EQ(append_to_packet(log, counters, path, header, packed("three")), PacketAppend::appended);
  EXPECT_FALSE(lock_free_to_others(path));
  EXPECT_EQ(read(path), header + packed("one") + packed("two") + packed("three") + zeros());
}

}  // namespace
}  // namespace transport
