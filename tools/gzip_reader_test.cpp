// The gzip reader: members written by hand from the format (a stored block,
// a fixed-Huffman block with back-references), files of the system's gzip
// (dynamic Huffman blocks), and damaged input that must fail cleanly.
#include "gzip_reader.h"

#include <gtest/gtest.h>

#include "platform/process.h"
#include "tool_test_support.h"

namespace {

using tools::gunzip;

std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out.push_back(static_cast<char>(b));
  return out;
}

// Header: magic 1f 8b, method 8, no flags, time 0, extra flags 0, OS 3.
const std::string header = bytes({0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3});
// CRC-32 of "abc" (0x352441c2) and the length 3, both little-endian.
const std::string abc_trailer = bytes({0xc2, 0x41, 0x24, 0x35, 3, 0, 0, 0});

TEST(Gunzip, HandWrittenMembers) {
  struct Case {
    const char* name;
    std::string member;
    std::string expected;
  };
  const Case cases[] = {
      // A last stored block: BFINAL 1, BTYPE 00, LEN 3, NLEN ~3, the bytes.
      {"stored", header + bytes({0x01, 0x03, 0x00, 0xfc, 0xff, 'a', 'b', 'c'}) + abc_trailer, "abc"},
      // Fixed Huffman: literals a, b, c and the end-of-block code.
      {"fixed", header + bytes({0x4b, 0x4c, 0x4a, 0x06, 0x00}) + abc_trailer, "abc"},
      // Two members one after the other decode as one text.
      {"two members",
       header + bytes({0x01, 0x03, 0x00, 0xfc, 0xff, 'a', 'b', 'c'}) + abc_trailer + header +
           bytes({0x4b, 0x4c, 0x4a, 0x06, 0x00}) + abc_trailer,
       "abcabc"},
  };
  for (const Case& c : cases) {
    std::string out, error;
    EXPECT_TRUE(gunzip(c.member, out, error)) << c.name << ": " << error;
    EXPECT_EQ(out, c.expected) << c.name;
  }
}

TEST(Gunzip, BackReferencesOfAFixedBlock) {
  // "hello hello hello hello": one literal run, then a match of distance 6.
  std::string raw = bytes({0xcb, 0x48, 0xcd, 0xc9, 0xc9, 0x57, 0xc8, 0x40, 0x27, 0x01});
  std::size_t pos = 0;
  std::string out, error;
  ASSERT_TRUE(tools::inflate_raw(raw, pos, out, error)) << error;
  EXPECT_EQ(out, "hello hello hello hello");
  EXPECT_EQ(pos, raw.size());
}

TEST(Gunzip, DamagedInputFailsWithoutReadingPastTheEnd) {
  const std::string good = header + bytes({0x4b, 0x4c, 0x4a, 0x06, 0x00}) + abc_trailer;
  std::string out, error;
  for (std::size_t cut = 0; cut < good.size(); ++cut)
    EXPECT_FALSE(gunzip(good.substr(0, cut), out, error)) << "cut at " << cut;
  std::string bad_crc = good;
  bad_crc[good.size() - 8] ^= 1;
  EXPECT_FALSE(gunzip(bad_crc, out, error));
  EXPECT_EQ(error, "CRC mismatch");
  std::string bad_type = header + bytes({0x07}) + abc_trailer;  // BTYPE 11
  EXPECT_FALSE(gunzip(bad_type, out, error));
  // A distance before the start of the output.
  std::string far = header + bytes({0x03, 0x02, 0x00}) + abc_trailer;  // fixed block: length code at once
  EXPECT_FALSE(gunzip(far, out, error));
  EXPECT_FALSE(gunzip("plain text, not gzip", out, error));
  EXPECT_FALSE(tools::looks_gzipped("plain"));
}

TEST(Gunzip, MutatedInputNeverReadsOutOfBounds) {
  // A member with a dynamic block would do as well; this one has the three
  // block kinds' entry points after a flipped bit or two.
  const std::string good = header + bytes({0xcb, 0x48, 0xcd, 0xc9, 0xc9, 0x57, 0xc8, 0x40, 0x27, 0x01}) +
                           bytes({0, 0, 0, 0, 23, 0, 0, 0});
  std::uint32_t seed = 12345;
  auto next = [&seed]() { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 5000; ++round) {
    std::string mutated = good;
    for (int flips = 0; flips < 3; ++flips) mutated[10 + next() % (mutated.size() - 10)] ^= static_cast<char>(1 << (next() % 8));
    if (round % 3 == 0) mutated.resize(10 + next() % (mutated.size() - 10));
    std::string out, error;
    (void)gunzip(mutated, out, error);  // any result, but no crash and no overread (sanitizers)
  }
}

class GunzipFiles : public tools_test::WorkDir {};

TEST_F(GunzipFiles, WhatTheSystemGzipWrites) {
  // A log of some size: dynamic Huffman blocks with long matches.
  std::string text;
  for (int i = 0; i < 20000; ++i)
    text += "# " + std::to_string(10 + i % 20) + " Dec 12:" + std::to_string(10 + i % 50) +
            ":00 VESK netmail/" + std::to_string(i) + ".msg Moved to netmail/sent/" + std::to_string(i * 7) + ".msg\n";
  tools_test::write_file("log", text);
  int exit_status = 0;
  if (!platform::run_process("/bin/gzip", {"-9", "-n", "log"}, exit_status).ok()) GTEST_SKIP() << "no /bin/gzip";
  ASSERT_EQ(exit_status, 0);
  std::string out, error;
  const std::string gz = tools_test::read_file("log.gz");
  ASSERT_TRUE(gunzip(gz, out, error)) << error;
  EXPECT_EQ(out, text);

  // Damage in the dynamic blocks' code tables and data: never a crash or an
  // overread (the sanitizer build checks), and never the text passed off as
  // whole when the checksum says otherwise.
  std::uint32_t seed = 777;
  for (int round = 0; round < 300; ++round) {
    std::string mutated = gz;
    seed = seed * 1103515245u + 12345u;
    const std::size_t at = 10 + (round < 100 ? seed % 64 : seed % (gz.size() - 18));
    mutated[at] ^= static_cast<char>(1 << (seed >> 16) % 8);
    if (gunzip(mutated, out, error)) {
      EXPECT_EQ(out, text) << "byte " << at;  // only a flip in the padding bits decodes
    }
  }
}

}  // namespace
