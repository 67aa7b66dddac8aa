// A node packet kept open and locked between appends: whatever happened to
// it under its name since (a mailer sent and removed it, another file took
// its name, another program appended to it) is seen before the next append,
// a packet taken during an append gets the message again in a new one, and
// the lock is free to other processes once let go of (at the latest after
// its time, with a waiting run served first).
#include "transport/node_packet.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/file_system.h"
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

// In a forked child: closes the descriptors inherited from this process, so
// that the child is another run, holding none of this run's locks (a lock
// of an open file description is held as long as any descriptor of it is).
void close_inherited() {
  for (int fd = 3; fd < 1024; ++fd) close(fd);
}

// True when a process other than this one can take the write lock on `path`.
bool lock_free_to_others(const std::string& path) {
  pid_t pid = fork();
  if (pid == 0) {
    close_inherited();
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
    ASSERT_EQ(append_to_packet(log, outbound, path, header, packed("one")), PacketAppend::created);
    ASSERT_EQ(append_to_packet(log, outbound, path, header, packed("two")), PacketAppend::appended);
    ASSERT_EQ(outbound.kept_packets, 1u);
  }
  std::string read(const std::string& name) {
    std::string bytes;
    EXPECT_TRUE(platform::read_file(name, bytes).ok());
    return bytes;
  }

  TempDir temp{"veskaro-keptpacket-"};
  std::string path;
  core::EventLog log;
  OutboundState outbound;
};

TEST_F(KeptPacket, AppendsFollowWhatHappenedUnderTheName) {
  // Sent and removed by a mailer: the next message starts a new packet.
  std::filesystem::remove(path);
  EXPECT_EQ(append_to_packet(log, outbound, path, header, packed("three")), PacketAppend::created);
  EXPECT_EQ(read(path), header + packed("three") + zeros());

  // Another file put under the name: appended to, the old one untouched.
  ASSERT_EQ(append_to_packet(log, outbound, path, header, packed("four")), PacketAppend::appended);
  const std::string other = temp.str() + "/other";
  write_bytes(other, header + packed("theirs") + zeros());
  std::filesystem::rename(other, path);
  EXPECT_EQ(append_to_packet(log, outbound, path, header, packed("five")), PacketAppend::appended);
  EXPECT_EQ(read(path), header + packed("theirs") + packed("five") + zeros());

  // Appended to by a program that takes no lock: ours goes after theirs.
  std::string bytes = read(path);
  bytes.resize(bytes.size() - 2);
  {
    platform::File file;
    ASSERT_TRUE(file.open(path, platform::OpenMode::read_write).ok());
    ASSERT_TRUE(file.write_at(bytes.size(), packed("unlocked") + zeros()).ok());
  }
  EXPECT_EQ(append_to_packet(log, outbound, path, header, packed("six")), PacketAppend::appended);
  EXPECT_EQ(read(path), header + packed("theirs") + packed("five") + packed("unlocked") + packed("six") + zeros());
}

// The lock belongs to the kept handle: reading the packet through another
// descriptor of this process (and closing it) leaves it locked, also against
// the classic record locks of an older run.
TEST_F(KeptPacket, IsLockedUntilLetGo) {
  EXPECT_EQ(read(path), header + packed("one") + packed("two") + zeros());
  EXPECT_FALSE(lock_free_to_others(path));
  release_kept_packets(outbound);
  EXPECT_EQ(outbound.kept_packets, 0u);
  EXPECT_TRUE(lock_free_to_others(path));
  // Opened and locked again for the next append, where this run left it.
  EXPECT_EQ(append_to_packet(log, outbound, path, header, packed("three")), PacketAppend::appended);
  EXPECT_FALSE(lock_free_to_others(path));
  EXPECT_EQ(read(path), header + packed("one") + packed("two") + packed("three") + zeros());
}

// Held five seconds, the kept packets are let go of after the next message
// even when nothing more goes to them; before that they stay locked.
TEST_F(KeptPacket, LetGoOfOnceHeldFiveSeconds) {
  release_overdue_packets(outbound);
  EXPECT_EQ(outbound.kept_packets, 1u);
  EXPECT_FALSE(lock_free_to_others(path));
  outbound.kept_since_ms -= 6000;
  release_overdue_packets(outbound);
  EXPECT_EQ(outbound.kept_packets, 0u);
  EXPECT_TRUE(lock_free_to_others(path));
}

// A run that waits for the packet gets it when the holder lets go for its
// time: the holder's next append waits its turn instead of taking the lock
// back before the waiter wakes.
TEST_F(KeptPacket, WaitingRunGetsItsTurnWhenTheHoldEnds) {
  const std::string got = temp.str() + "/got";
  pid_t pid = fork();
  if (pid == 0) {
    close_inherited();
    int fd = open(path.c_str(), O_RDWR);
    struct flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fd < 0 || fcntl(fd, F_SETLKW, &lock) != 0) _exit(1);
    close(open(got.c_str(), O_CREAT | O_WRONLY, 0666));
    usleep(100000);
    _exit(0);
  }
  // Until the other run waits in its lock call.
  for (int n = 0; n < 500; ++n) {
    if (read_bytes("/proc/locks").find("->") != std::string::npos) break;
    usleep(2000);
  }
  outbound.kept_since_ms -= 6000;
  release_overdue_packets(outbound);
  EXPECT_EQ(append_to_packet(log, outbound, path, header, packed("three")), PacketAppend::appended);
  EXPECT_TRUE(exists(got)) << "the holder took the packet back first";
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read(path), header + packed("one") + packed("two") + packed("three") + zeros());
}

// The packet is taken by a mailer (renamed away) while this run waits for
// another's lock on it: the message that went into the taken packet after
// the wait is packed again into a new packet under the name.
TEST_F(KeptPacket, PacketTakenDuringTheLockWaitGetsTheMessageAgain) {
  release_kept_packets(outbound);
  const std::string locked = temp.str() + "/locked";
  const std::string taken = temp.str() + "/taken";
  pid_t pid = fork();
  if (pid == 0) {
    close_inherited();
    int fd = open(path.c_str(), O_RDWR);
    struct flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fd < 0 || fcntl(fd, F_SETLKW, &lock) != 0) _exit(1);
    close(open(locked.c_str(), O_CREAT | O_WRONLY, 0666));
    for (int n = 0; n < 2500 && read_bytes("/proc/locks").find("->") == std::string::npos; ++n) usleep(2000);
    if (rename(path.c_str(), taken.c_str()) != 0) _exit(2);
    _exit(0);
  }
  while (!exists(locked)) usleep(1000);
  EXPECT_EQ(append_to_packet(log, outbound, path, header, packed("three")), PacketAppend::created);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read(path), header + packed("three") + zeros());
  EXPECT_NE(read(temp.str() + "/test.log").find("was taken while a message was added to it"), std::string::npos);
}

// A mailer takes the packet (renames it, then sends what it holds) again and
// again while messages are appended: every message is in a packet as it
// was sent or in the one left under the name, none only in a packet after
// it was taken.
TEST_F(KeptPacket, MessageAppendedToATakenPacketIsPackedAgain) {
  std::atomic<bool> done = false;
  std::vector<std::string> sent;
  std::thread mailer([&] {
    for (int n = 0; !done; ++n) {
      const std::string taken = temp.str() + "/taken." + std::to_string(n);
      if (::rename(path.c_str(), taken.c_str()) == 0) sent.push_back(read_bytes(taken));
      usleep(static_cast<useconds_t>(200 + n % 7 * 150));
    }
  });
  std::vector<std::string> texts;
  for (int n = 0; n < 3000; ++n) {
    texts.push_back("m" + std::to_string(n));
    const PacketAppend result = append_to_packet(log, outbound, path, header, packed(texts.back()));
    ASSERT_TRUE(result == PacketAppend::appended || result == PacketAppend::created) << n;
  }
  done = true;
  mailer.join();
  release_kept_packets(outbound);
  std::string all = std::filesystem::exists(path) ? read(path) : std::string();
  for (const std::string& bytes : sent) all += bytes;
  for (const std::string& text : texts)
    EXPECT_NE(all.find(std::string("S") + '\0' + text + '\0'), std::string::npos) << text << " was lost";
}

}  // namespace
}  // namespace transport
