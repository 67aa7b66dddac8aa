// FidoNet addresses and the small text tools everything else is built on:
// the tokenizer, keyword tables, address parsing and formatting, the domain
// part, the nodelist test and the choice of this system's own address (AKA)
// for a zone and net. None of these logs or fails; every input has a result.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace netmail {

// Token fields of the program hold this many characters; longer tokens are cut.
constexpr std::size_t token_limit = 254;

struct FidoAddress {
  std::uint16_t zone = 0;
  std::uint16_t net = 0;
  std::uint16_t node = 0;
  std::uint16_t point = 0;
  bool operator==(const FidoAddress&) const = default;
};

// Splits the token that starts at `pos` (after skipping delimiters) into
// `out` and returns the start of the next token (or the text's length). A run
// of delimiters counts as one; the delimiter '\0' takes the rest of the text.
// An empty text or `pos` at or past the end gives an empty token and returns
// `pos` unchanged.
std::size_t split_token(std::string_view text, std::string& out, std::size_t pos, char delim);

struct KeywordEntry {
  const char* word;
  int id;  // 1 upward; an entry with id 0 ends the table
};

// True when the texts are equal with ASCII letters compared regardless of case.
bool equal_ignoring_case(std::string_view a, std::string_view b);
// The blank-separated words of a text (a subject's file names), in order.
std::vector<std::string> split_words(std::string_view text);
// The one case rule of the program: ASCII letters only, whatever the locale.
inline char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
// True when `text` begins with `prefix`, ignoring ASCII case.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix);
// True when `needle` occurs in `haystack` (case ignored when `nocase`); an
// empty needle occurs everywhere.
bool contains_text(std::string_view haystack, std::string_view needle, bool nocase);

// The id of the first entry whose word equals `word` (exactly, or ignoring
// letter case when `exact` is false); `default_id` when none does.
int lookup_keyword(std::span<const KeywordEntry> table, std::string_view word, int default_id,
                   bool exact);

// Reads a decimal number the way the C library reads a signed long (leading
// blanks, optional sign, digits up to the first non-digit; none gives 0).
long read_decimal(std::string_view text);

FidoAddress parse_address(std::string_view text);
// "Z:N/F" when the point is 0, otherwise "Z:N/F.P".
std::string format_address(const FidoAddress& address);
// The text from its first '@' on ('@' included); empty without an '@'.
std::string extract_domain(std::string_view text);

// Zone, net and node of every listed node, in nodelist order, with a hash set
// beside it so that the listing test does not walk the whole list.
struct NodeIndexRecord {
  std::uint16_t zone = 0;
  std::uint16_t net = 0;
  std::uint16_t node = 0;
  std::uint16_t reserved = 0;
};

class NodeIndex {
 public:
  void add(const NodeIndexRecord& record);
  void clear();
  bool empty() const { return records_.empty(); }
  std::size_t size() const { return records_.size(); }
  const std::vector<NodeIndexRecord>& records() const { return records_; }
  // True when a record has the address's zone, net and node (the point is
  // not looked at, so a point is listed when its node is).
  bool is_listed(const FidoAddress& address) const;

 private:
  std::vector<NodeIndexRecord> records_;
  std::unordered_set<std::uint64_t> keys_;
};

struct AkaRecord {
  std::string zone;     // decimal text
  std::string net;      // decimal text
  std::string address;  // the address this system uses towards that zone and net
};

// The `address` of the first AKA whose zone and net texts read as the given
// numbers; `main_address` when none matches.
std::string aka_lookup(const std::vector<AkaRecord>& aka_list, std::string_view main_address,
                       std::uint16_t zone, std::uint16_t net);

}  // namespace netmail
