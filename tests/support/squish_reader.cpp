/*
 * Checks a Squish base and reads its messages. read_squish_base loads the whole .sqd data file and
 * .sqi index into memory and checks the base header. It then follows the frame chain from the
 * first-frame offset through each frame's next link, checking each frame against the one before
 * it, its own lengths and the index record at the same position. The first check that fails ends
 * the read with `problem` set and `ok` false; the messages read up to then stay in the result.
 */
#include "support/squish_reader.h"

#include <fstream>
#include <iterator>

namespace testing_support {

namespace {

// A file that cannot be opened comes back as an empty string, so it fails the size checks instead
// of throwing.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Little-endian: the loop starts at the highest byte and shifts it up, so bytes 01 02 at `at` with
// width 2 give 0x0201. There is no bounds check, so `width` bytes must exist at `at`.
std::uint32_t le(const std::string& b, std::size_t at, int width) {
  std::uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

// A fixed-width field cut at its first NUL, or the full width when there is none; substr also
// clips a width that runs past the end.
std::string field(const std::string& b, std::size_t at, std::size_t width) {
  std::string s = b.substr(at, width);
  return s.substr(0, s.find('\0'));
}

// Upper-case ASCII letters are folded to lower case before they enter the hash, and the top bit is
// cleared at the end.
std::uint32_t name_hash(const std::string& name) {
  std::uint32_t h = 0;
  for (unsigned char c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
    h = (h << 4) + c;
    std::uint32_t g = h & 0xF0000000u;
    if (g) {
      h |= g >> 24;
      h |= g;
    }
  }
  return h & 0x7FFFFFFFu;
}

}  // namespace

SquishRead read_squish_base(const std::string& base) {
  SquishRead out;
  const std::string sqd = slurp(base + ".sqd");
  const std::string sqi = slurp(base + ".sqi");
  auto fail = [&](const std::string& why) {
    out.problem = why;
    return out;
  };
  if (sqd.size() < 256 || le(sqd, 0, 2) != 256) return fail("no base header");
  out.num_msg = le(sqd, 4, 4);
  out.uid = le(sqd, 20, 4);
  // Offsets of the first and last frames; a first offset of zero means an empty chain.
  const std::uint32_t begin = le(sqd, 104, 4), last = le(sqd, 108, 4);
  // Frame headers are read at fixed offsets from `at`, which only holds when the base says they
  // are 28 bytes long.
  if (le(sqd, 130, 2) != 28) return fail("sz_sqhdr is not 28");
  if (sqi.size() % 12 != 0) return fail("index cut inside a record");
  // `prev` trails one frame behind so each back link can be checked, and `n` is also the frame's
  // position in the index.
  std::uint32_t prev = 0;
  std::uint32_t at = begin;
  std::size_t n = 0;
  while (at != 0) {
    // Stops a chain that loops back on itself, which would never reach a zero next link.
    if (n > out.num_msg) return fail("chain longer than num_msg");
    // Frame header: id at 0, next at 4, prev at 8, frame length at 12, message length at 16,
    // control length at 20, frame type at 24.
    if (std::size_t{at} + 28 > sqd.size() || le(sqd, at, 4) != 0xAFAE4453u) return fail("frame without its id");
    if (le(sqd, at + 8, 4) != prev) return fail("prev_frame does not point back");
    if (le(sqd, at + 24, 2) != 0) return fail("frame in the chain is not a normal frame");
    const std::uint32_t msg_length = le(sqd, at + 16, 4), clen = le(sqd, at + 20, 4);
    // The frame must hold the message, the message must hold the 238-byte fixed part plus the
    // control bytes, and the frame must end inside the file.
    if (le(sqd, at + 12, 4) < msg_length || msg_length < 238 + clen || std::size_t{at} + 28 + msg_length > sqd.size())
      return fail("frame lengths do not hold");
    const std::string msg = sqd.substr(at + 28, msg_length);
    SquishMessage m;
    m.attr = le(msg, 0, 4);
    m.from = field(msg, 4, 36);
    m.to = field(msg, 40, 36);
    m.subject = field(msg, 76, 72);
    for (int i = 0; i < 4; ++i) {
      m.orig[i] = static_cast<std::uint16_t>(le(msg, 148 + 2 * static_cast<std::size_t>(i), 2));
      m.dest[i] = static_cast<std::uint16_t>(le(msg, 156 + 2 * static_cast<std::size_t>(i), 2));
    }
    m.umsgid = le(msg, 214, 4);
    m.ftsc_date = field(msg, 218, 20);
    // The control bytes follow the fixed part, and the text is everything after them up to the
    // first NUL.
    m.control = field(msg, 238, clen);
    m.text = msg.substr(238 + clen);
    m.text = m.text.substr(0, m.text.find('\0'));
    // Index records are 12 bytes each: frame offset, umsgid and hash, in the same order as the
    // chain.
    if (12 * (n + 1) > sqi.size()) return fail("index shorter than the chain");
    if (le(sqi, 12 * n, 4) != at) return fail("index entry does not point at the chain's frame");
    if (le(sqi, 12 * n + 4, 4) != m.umsgid) return fail("index umsgid differs from the message's");
    // The top bit of the stored hash is ignored.
    if ((le(sqi, 12 * n + 8, 4) & 0x7FFFFFFFu) != name_hash(m.to)) return fail("index hash differs");
    if (m.umsgid >= out.uid) return fail("umsgid not below the base's next uid");
    out.messages.push_back(m);
    prev = at;
    // The next link; zero ends the chain.
    at = le(sqd, at + 4, 4);
    ++n;
  }
  // After the walk, the header's last-frame offset, its message count and the index size must all
  // agree with the chain.
  if (prev != last) return fail("last_frame is not the chain's end");
  if (n != out.num_msg) return fail("num_msg differs from the chain");
  if (sqi.size() != 12 * n) return fail("index longer than the chain");
  out.ok = true;
  return out;
}

}  // namespace testing_support
