/*
 * Provides the text and address helpers: a delimiter tokenizer with a token length cap, ASCII-only
 * case-insensitive comparison and search, keyword-table lookup, and a saturating decimal reader.
 * Address parsing and formatting are built on these. parse_address takes every number through
 * read_decimal and keeps its low 16 bits, so bad text yields zeros and large numbers wrap.
 * NodeIndex keeps records in a vector and their zone/net/node keys in a hash set, which is what
 * is_listed consults.
 */
#include "netmail/fido_address.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

#include "platform/text_format.h"

namespace netmail {

// Skips leading delimiters, takes characters up to the next one, then skips that run as well, so
// the return is the next token's start: 'a,,b' from 0 gives 'a' and 3. The token is cut to
// token_limit, but the position still passes the whole token.
std::size_t split_token(std::string_view text, std::string& out, std::size_t pos, char delim) {
  out.clear();
  if (text.empty() || pos >= text.size()) return pos;
  if (delim == '\0') {
    // With '\0' nothing is skipped: the rest of the text from `pos`, blanks included, is taken and
    // cut to token_limit.
    out = std::string(text.substr(pos, token_limit));
    return text.size();
  }
  while (pos < text.size() && text[pos] == delim) ++pos;
  std::size_t start = pos;
  while (pos < text.size() && text[pos] != delim) ++pos;
  out = std::string(text.substr(start, std::min(pos - start, token_limit)));
  while (pos < text.size() && text[pos] == delim) ++pos;
  return pos;
}

static char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  // Stops at the first empty token; because blank runs are skipped, that happens only at the end
  // of the text.
  for (std::size_t pos = split_token(text, word, 0, ' '); !word.empty(); pos = split_token(text, word, pos, ' '))
    words.push_back(word);
  return words;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equal_ignoring_case(text.substr(0, prefix.size()), prefix);
}

bool contains_text(std::string_view haystack, std::string_view needle, bool nocase) {
  if (!nocase) return haystack.find(needle) != std::string_view::npos;
  if (needle.empty()) return true;
  if (needle.size() > haystack.size()) return false;
  // Candidates are found by their first character in either case (memchr),
  // then compared whole.
  const char upper = ascii_upper(needle[0]);
  const char lower = upper >= 'A' && upper <= 'Z' ? static_cast<char>(upper - 'A' + 'a') : upper;
  // Only starts that leave room for the whole needle are searched, so comparing at `at` never
  // reads past the haystack. For example, 'wwworld' and 'WORLD' give starts 0 to 2.
  const char* const end = haystack.data() + (haystack.size() - needle.size()) + 1;  // past the last start
  auto find = [end](char c, const char* from) {
    const void* at = std::memchr(from, c, static_cast<std::size_t>(end - from));
    return at == nullptr ? end : static_cast<const char*>(at);
  };
  const char* next_upper = find(upper, haystack.data());
  // A non-letter first character is the same in both cases, so one search does.
  const char* next_lower = lower == upper ? end : find(lower, haystack.data());
  for (;;) {
    const char* at = std::min(next_upper, next_lower);
    if (at == end) return false;
    if (equal_ignoring_case(std::string_view(at, needle.size()), needle)) return true;
    if (next_upper == at) next_upper = find(upper, at + 1);
    if (next_lower == at) next_lower = find(lower, at + 1);
  }
}

int lookup_keyword(std::span<const KeywordEntry> table, std::string_view word, int default_id,
                   bool exact) {
  for (const KeywordEntry& entry : table) {
    // The id-0 entry ends the table: entries after it are never matched.
    if (entry.id == 0) break;
    if (exact ? word == entry.word : equal_ignoring_case(word, entry.word)) return entry.id;
  }
  return default_id;
}

long read_decimal(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  unsigned long magnitude = 0;
  bool overflow = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    unsigned digit = static_cast<unsigned>(text[i] - '0');
    // Overflow means magnitude * 10 + digit would pass LONG_MAX + 1, the largest magnitude a
    // negative long can take; later digits are still consumed but ignored.
    if (magnitude > (static_cast<unsigned long>(LONG_MAX) + 1 - digit) / 10) overflow = true;
    if (!overflow) magnitude = magnitude * 10 + digit;
  }
  if (overflow) return negative ? LONG_MIN : LONG_MAX;
  if (negative) {
    if (magnitude > static_cast<unsigned long>(LONG_MAX)) return LONG_MIN;
    return -static_cast<long>(magnitude);
  }
  if (magnitude > static_cast<unsigned long>(LONG_MAX)) return LONG_MAX;
  return static_cast<long>(magnitude);
}

static std::uint16_t to_u16(std::string_view text) {
  // Keeps the low 16 bits: -1 gives 65535, 65537 gives 1, and a saturated LONG_MAX gives 65535.
  return static_cast<std::uint16_t>(static_cast<unsigned long>(read_decimal(text)) & 0xFFFF);
}

FidoAddress parse_address(std::string_view text) {
  FidoAddress address;
  std::size_t node_start = 0;
  // A leading '/' means node and point only, so zone and net stay 0.
  if (!text.empty() && text[0] == '/') {
    node_start = 1;
  } else {
    std::string token;
    // Zone is the text before ':' and net the text before '/'. Without a ':', the whole text reads
    // as the zone and net comes out empty, so '450/12' gives zone 450 and stops.
    std::size_t pos = split_token(text, token, 0, ':');
    if (token.empty()) return address;
    address.zone = to_u16(token);
    pos = split_token(text, token, pos, '/');
    if (token.empty()) return address;
    address.net = to_u16(token);
    node_start = pos;
  }
  if (node_start >= text.size()) return address;
  std::size_t node_end = text.find_first_of(".@", node_start);
  if (node_end == std::string_view::npos) node_end = text.size();
  // '2:450/.3' has no node digits, so neither node nor point is set.
  if (node_end == node_start) return address;
  address.node = to_u16(text.substr(node_start, node_end - node_start));
  if (node_end == text.size() || text[node_end] == '@') return address;
  std::size_t point_start = node_end + 1;
  std::size_t point_end = text.find('@', point_start);
  if (point_end == std::string_view::npos) point_end = text.size();
  address.point = to_u16(text.substr(point_start, point_end - point_start));
  return address;
}

std::string format_address(const FidoAddress& a) {
  if (a.point == 0) return platform::format_text("%u:%u/%u", unsigned{a.zone}, unsigned{a.net}, unsigned{a.node});
  return platform::format_text("%u:%u/%u.%u", unsigned{a.zone}, unsigned{a.net}, unsigned{a.node},
                               unsigned{a.point});
}

std::string extract_domain(std::string_view text) {
  std::size_t at = text.find('@');
  if (at == std::string_view::npos) return {};
  return std::string(text.substr(at));
}

static std::uint64_t node_key(std::uint16_t zone, std::uint16_t net, std::uint16_t node) {
  return (std::uint64_t{zone} << 32) | (std::uint64_t{net} << 16) | node;
}

void NodeIndex::add(const NodeIndexRecord& record) {
  // A duplicate record is kept in the list but adds no new key, so size() counts it twice.
  records_.push_back(record);
  keys_.insert(node_key(record.zone, record.net, record.node));
}

void NodeIndex::clear() {
  records_.clear();
  keys_.clear();
}

bool NodeIndex::is_listed(const FidoAddress& a) const {
  return keys_.count(node_key(a.zone, a.net, a.node)) != 0;
}

std::string aka_lookup(const std::vector<AkaRecord>& aka_list, std::string_view main_address,
                       std::uint16_t zone, std::uint16_t net) {
  for (const AkaRecord& aka : aka_list) {
    // The AKA texts are read as whole numbers on every call, not cut to 16 bits, so '65538' never
    // matches zone 2; the first match wins.
    if (read_decimal(aka.zone) == long{zone} && read_decimal(aka.net) == long{net}) return aka.address;
  }
  return std::string(main_address);
}

}  // namespace netmail
