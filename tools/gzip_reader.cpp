/*
 * Decompresses gzip files with a self-contained deflate decoder. gunzip checks and skips each
 * member's header, hands the compressed data to inflate_raw and checks the member's CRC-32 and
 * length trailer. inflate_raw reads block headers through a BitReader and sends each block to the
 * stored, fixed or dynamic decoder. The fixed and dynamic decoders build canonical Huffman codes
 * and share inflate_codes, which appends literals and back-reference copies to the output string.
 */
#include "gzip_reader.h"

#include <array>
#include <cstdint>

namespace tools {

namespace {

// Reads the input bit by bit, least significant bit first.
struct BitReader {
  std::string_view in;
  std::size_t pos = 0;  // next byte to load
  std::uint32_t bits = 0;
  // The number of valid bits waiting in `bits`, lowest first.
  int count = 0;

  // Loads whole bytes above the waiting bits until `n` are available; false when the input runs
  // out first.
  bool need(int n) {
    while (count < n) {
      if (pos >= in.size()) return false;
      bits |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[pos++])) << count;
      count += 8;
    }
    return true;
  }
  // Taking zero bits is allowed and gives 0, which is the case for table entries with no extra
  // bits.
  bool take(int n, std::uint32_t& value) {
    if (n == 0) {
      value = 0;
      return true;
    }
    if (!need(n)) return false;
    // After a take, fewer than 8 bits remain, all from the byte just before `pos`.
    value = bits & ((1u << n) - 1);
    bits >>= n;
    count -= n;
    return true;
  }
  // Because fewer than 8 bits are ever left over, this drops only the padding of the current byte,
  // and `pos` already points at the next whole byte.
  void align() {
    bits = 0;
    count = 0;
  }
};

constexpr int max_code_bits = 15;

// A canonical Huffman code: the number of codes of each length and the
// symbols in code order.
struct Huffman {
  // counts[len] is the number of codes of each length; counts[0] counts the unused symbols.
  std::array<std::uint16_t, max_code_bits + 1> counts{};
  // Sized for the largest alphabet built here, 288 fixed literal/length symbols.
  std::array<std::uint16_t, 320> symbols{};
};

// Builds the code from the code lengths; false when the lengths over-fill
// the code space (an incomplete code is allowed, as for one distance code).
bool build(Huffman& h, const std::uint8_t* lengths, int n) {
  h.counts.fill(0);
  for (int i = 0; i < n; ++i) ++h.counts[lengths[i]];
  // With every length zero the code is empty; decode then never finds a symbol.
  if (h.counts[0] == n) return true;
  // `left` counts the codes still free at each length; going below zero means the lengths ask for
  // more codes than exist.
  int left = 1;
  for (int len = 1; len <= max_code_bits; ++len) {
    left <<= 1;
    left -= h.counts[len];
    if (left < 0) return false;
  }
  std::array<std::uint16_t, max_code_bits + 1> offsets{};
  // offsets[len] is where codes of that length start in `symbols`, so the symbols end up sorted by
  // length and then by symbol value.
  for (int len = 1; len < max_code_bits; ++len) offsets[len + 1] = offsets[len] + h.counts[len];
  for (int i = 0; i < n; ++i)
    if (lengths[i] != 0) h.symbols[offsets[lengths[i]]++] = static_cast<std::uint16_t>(i);
  return true;
}

// The next symbol of code `h`, or -1 when the input ends or no code fits.
int decode(BitReader& r, const Huffman& h) {
  // Reads one bit at a time, first bit as the most significant, and checks whether the code so far
  // falls inside the range of codes of the current length. With lengths {2,1,3,3}, the bits 1 then
  // 0 miss at length 1 and give code 2, which at length 2 falls in the range starting at first=2
  // and decodes to symbol 0.
  int code = 0, first = 0, index = 0;
  for (int len = 1; len <= max_code_bits; ++len) {
    std::uint32_t bit;
    if (!r.take(1, bit)) return -1;
    code |= static_cast<int>(bit);
    int count = h.counts[len];
    if (code - count < first) return h.symbols[index + (code - first)];
    index += count;
    first += count;
    first <<= 1;
    code <<= 1;
  }
  return -1;
}

// Deflate's base lengths and extra-bit counts for length symbols 257 to 285, and base distances
// and extra bits for distance symbols 0 to 29.
constexpr std::array<std::uint16_t, 29> length_base{3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> length_extra{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> distance_base{1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                                      33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                                      1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> distance_extra{0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                      6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

bool fail(std::string& error, const char* text) {
  error = text;
  return false;
}

// The symbols of one compressed block up to its end-of-block code.
bool inflate_codes(BitReader& r, const Huffman& lengths, const Huffman& distances, std::string& out,
                   std::string& error) {
  for (;;) {
    int symbol = decode(r, lengths);
    if (symbol < 0) return fail(error, "compressed data cut short or damaged");
    if (symbol < 256) {
      out.push_back(static_cast<char>(symbol));
      continue;
    }
    // Symbol 256 ends the block.
    if (symbol == 256) return true;
    symbol -= 257;
    // Symbols 286 and 287 exist only in the fixed code and are rejected here.
    if (symbol >= 29) return fail(error, "bad length code");
    std::uint32_t extra;
    if (!r.take(length_extra[symbol], extra)) return fail(error, "compressed data cut short");
    std::size_t length = length_base[symbol] + extra;
    int dsym = decode(r, distances);
    if (dsym < 0 || dsym >= 30) return fail(error, "bad distance code");
    if (!r.take(distance_extra[dsym], extra)) return fail(error, "compressed data cut short");
    std::size_t distance = distance_base[dsym] + extra;
    if (distance > out.size()) return fail(error, "distance reaches before the start");
    std::size_t from = out.size() - distance;
    // Copying one byte at a time lets a copy overlap its own output: distance 1 with length 5
    // repeats the last byte five times.
    for (std::size_t i = 0; i < length; ++i) out.push_back(out[from + i]);
  }
}

bool inflate_stored(BitReader& r, std::string& out, std::string& error) {
  r.align();
  if (r.pos + 4 > r.in.size()) return fail(error, "stored block cut short");
  auto byte = [&](std::size_t at) { return static_cast<unsigned>(static_cast<unsigned char>(r.in[at])); };
  // LEN and NLEN follow the alignment, and NLEN must be the one's complement of LEN.
  unsigned len = byte(r.pos) | byte(r.pos + 1) << 8;
  unsigned nlen = byte(r.pos + 2) | byte(r.pos + 3) << 8;
  if ((len ^ 0xffffu) != nlen) return fail(error, "stored block length damaged");
  r.pos += 4;
  if (r.pos + len > r.in.size()) return fail(error, "stored block cut short");
  out.append(r.in.substr(r.pos, len));
  r.pos += len;
  return true;
}

bool inflate_fixed(BitReader& r, std::string& out, std::string& error) {
  std::array<std::uint8_t, 288> lengths{};
  for (int i = 0; i < 144; ++i) lengths[i] = 8;
  for (int i = 144; i < 256; ++i) lengths[i] = 9;
  for (int i = 256; i < 280; ++i) lengths[i] = 7;
  for (int i = 280; i < 288; ++i) lengths[i] = 8;
  Huffman lcode, dcode;
  // The fixed lengths are always a valid code, so the result of build is not checked.
  build(lcode, lengths.data(), 288);
  std::array<std::uint8_t, 30> dlengths{};
  // Thirty 5-bit distance codes leave part of the code space unused, which build allows.
  dlengths.fill(5);
  build(dcode, dlengths.data(), 30);
  return inflate_codes(r, lcode, dcode, out, error);
}

bool inflate_dynamic(BitReader& r, std::string& out, std::string& error) {
  std::uint32_t nlen, ndist, ncode;
  if (!r.take(5, nlen) || !r.take(5, ndist) || !r.take(4, ncode)) return fail(error, "block header cut short");
  // The counts are stored minus their minimums, so 5 bits can claim up to 288 literal/length codes
  // and 32 distance codes; the check below limits them to 286 and 30.
  nlen += 257;
  ndist += 1;
  ncode += 4;
  if (nlen > 286 || ndist > 30) return fail(error, "bad code counts");
  // The code-length code lengths arrive in this permuted order; the ones not sent stay zero.
  constexpr std::array<std::uint8_t, 19> order{16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  std::array<std::uint8_t, 320> lengths{};
  for (std::uint32_t i = 0; i < ncode; ++i) {
    std::uint32_t len;
    if (!r.take(3, len)) return fail(error, "block header cut short");
    lengths[order[i]] = static_cast<std::uint8_t>(len);
  }
  Huffman lencode;
  if (!build(lencode, lengths.data(), 19)) return fail(error, "bad code length code");
  std::uint32_t index = 0;
  // The literal/length and distance lengths are read into one run, so a repeat can cross from one
  // table into the other. `lencode` has already taken what it needs from the array, so the array
  // can be cleared and reused.
  lengths.fill(0);
  while (index < nlen + ndist) {
    int symbol = decode(r, lencode);
    if (symbol < 0) return fail(error, "bad code lengths");
    if (symbol < 16) {
      lengths[index++] = static_cast<std::uint8_t>(symbol);
      continue;
    }
    std::uint8_t value = 0;
    std::uint32_t repeat;
    // Symbol 16 repeats the previous length 3 to 6 times, 17 writes 3 to 10 zeros and 18 writes 11
    // to 138 zeros.
    if (symbol == 16) {
      if (index == 0) return fail(error, "repeat without a previous length");
      value = lengths[index - 1];
      if (!r.take(2, repeat)) return fail(error, "block header cut short");
      repeat += 3;
    } else if (symbol == 17) {
      if (!r.take(3, repeat)) return fail(error, "block header cut short");
      repeat += 3;
    } else {
      if (!r.take(7, repeat)) return fail(error, "block header cut short");
      repeat += 11;
    }
    if (index + repeat > nlen + ndist) return fail(error, "too many code lengths");
    while (repeat-- > 0) lengths[index++] = value;
  }
  // Without a code for symbol 256 a block could never end.
  if (lengths[256] == 0) return fail(error, "no end-of-block code");
  Huffman lcode, dcode;
  if (!build(lcode, lengths.data(), static_cast<int>(nlen))) return fail(error, "bad literal/length code");
  // The distance lengths start right after the `nlen` literal/length lengths.
  if (!build(dcode, lengths.data() + nlen, static_cast<int>(ndist))) return fail(error, "bad distance code");
  return inflate_codes(r, lcode, dcode, out, error);
}

// The standard reflected CRC-32 that gzip uses, with the table rebuilt on each call. The inversion
// before and after means a previous result can be passed in as `crc` to continue over more bytes.
std::uint32_t crc32_of(std::string_view bytes, std::uint32_t crc) {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  crc = ~crc;
  for (unsigned char b : bytes) crc = table[(crc ^ b) & 0xff] ^ (crc >> 8);
  return ~crc;
}

std::uint32_t u32_at(std::string_view in, std::size_t at) {
  std::uint32_t v = 0;
  // Little-endian with no bounds check; gunzip checks for the 8 trailer bytes first.
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(in[at + i]);
  return v;
}

}  // namespace

// `pos` moves only on success, to the first byte after the final block.
bool inflate_raw(std::string_view in, std::size_t& pos, std::string& out, std::string& error) {
  BitReader r;
  r.in = in;
  r.pos = pos;
  for (;;) {
    std::uint32_t last, type;
    // Each block starts with a last-block bit and a 2-bit type; type 3 is rejected.
    if (!r.take(1, last) || !r.take(2, type)) return fail(error, "compressed data cut short");
    bool ok = false;
    if (type == 0) ok = inflate_stored(r, out, error);
    else if (type == 1) ok = inflate_fixed(r, out, error);
    else if (type == 2) ok = inflate_dynamic(r, out, error);
    else return fail(error, "bad block type");
    if (!ok) return false;
    if (last != 0) break;
  }
  pos = r.pos;  // the unused bits of the last byte are padding
  return true;
}

bool looks_gzipped(std::string_view bytes) {
  return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1f &&
         static_cast<unsigned char>(bytes[1]) == 0x8b;
}

// Handles several members one after another, appending each one's output to `out` and checking
// each trailer against that member's own bytes.
bool gunzip(std::string_view in, std::string& out, std::string& error) {
  out.clear();
  std::size_t pos = 0;
  do {
    // 18 bytes is the smallest possible member: the 10-byte fixed header plus the 8-byte trailer.
    if (in.size() - pos < 18 || !looks_gzipped(in.substr(pos))) return fail(error, "not a gzip file");
    // Compression method 8 is deflate, the only method this decoder reads.
    if (in[pos + 2] != 8) return fail(error, "unknown compression method");
    const unsigned flags = static_cast<unsigned char>(in[pos + 3]);
    pos += 10;
    if (flags & 0x04) {  // FEXTRA
      if (pos + 2 > in.size()) return fail(error, "gzip header cut short");
      std::size_t xlen = static_cast<unsigned char>(in[pos]) | static_cast<unsigned char>(in[pos + 1]) << 8;
      // The extra field may run past the input; the check after the optional fields catches that.
      pos += 2 + xlen;
    }
    for (unsigned flag : {0x08u, 0x10u}) {  // FNAME, FCOMMENT: NUL-ended
      if (!(flags & flag)) continue;
      std::size_t nul = pos < in.size() ? in.find('\0', pos) : std::string_view::npos;
      if (nul == std::string_view::npos) return fail(error, "gzip header cut short");
      pos = nul + 1;
    }
    // The header CRC is skipped and not checked.
    if (flags & 0x02) pos += 2;  // FHCRC
    if (pos > in.size()) return fail(error, "gzip header cut short");
    const std::size_t start = out.size();
    if (!inflate_raw(in, pos, out, error)) return false;
    if (pos + 8 > in.size()) return fail(error, "gzip trailer cut short");
    std::string_view member = std::string_view(out).substr(start);
    if (u32_at(in, pos) != crc32_of(member, 0)) return fail(error, "CRC mismatch");
    // The trailer keeps the length modulo 2^32, hence the cast.
    if (u32_at(in, pos + 4) != static_cast<std::uint32_t>(member.size())) return fail(error, "length mismatch");
    pos += 8;
    // Some writers pad with zero bytes after the last member.
    while (pos < in.size() && in[pos] == '\0') ++pos;
  } while (pos < in.size());
  // Any bytes left after the zero padding must start another member, or the next pass fails with
  // "not a gzip file".
  return true;
}

}  // namespace tools
