/*
 * Table-driven tests of the text and address helpers. They cover tokenizer positions and the token
 * cap, keyword lookup with and without case, case-ignoring search with candidates that match only
 * in part, and address parsing on partial, padded, out-of-range and non-numeric text. Formatting,
 * domains, the node index and the AKA choice are tested as well.
 */
#include "netmail/fido_address.h"

#include <gtest/gtest.h>

namespace netmail {
namespace {

TEST(SplitToken, DelimiterRunsAndEnds) {
  struct Step {
    std::size_t from;
    const char* token;
    std::size_t next;
  };
  struct Case {
    std::string text;
    char delim;
    std::vector<Step> steps;
  };
  // Each step feeds a start position and expects a token and a returned position. 'a,,b' gives
  // 'a', then 'b', then an empty token at the end, and a start past the end (7 on empty text, 9 on
  // 'abc') is returned unchanged.
  const std::vector<Case> cases = {
      {"a,,b", ',', {{0, "a", 3}, {3, "b", 4}, {4, "", 4}}},
      {"   x", ' ', {{0, "x", 4}}},
      {"", ' ', {{0, "", 0}, {7, "", 7}}},
      {"MOVE  netmail\\out  ", ' ', {{0, "MOVE", 6}, {6, "netmail\\out", 19}}},
      {"rest of  line", '\0', {{5, "of  line", 13}}},
      {"abc", ' ', {{9, "", 9}}},
  };
  for (const Case& c : cases) {
    for (const Step& s : c.steps) {
      // Starting from junk shows that the token is cleared even when nothing is found.
      std::string out = "junk";
      EXPECT_EQ(split_token(c.text, out, s.from, c.delim), s.next) << c.text << " from " << s.from;
      EXPECT_EQ(out, s.token) << c.text << " from " << s.from;
    }
  }
  std::string out;
  std::string huge(1000, 'z');
  // For 1000 'z's and a blank, the position passes both (1001) while the token keeps only
  // token_limit characters.
  EXPECT_EQ(split_token(huge + " y", out, 0, ' '), 1001u);
  EXPECT_EQ(out.size(), token_limit);
}

TEST(Keywords, LookupWithAndWithoutCase) {
  // The 'after' entry has id 0 and ends the table, which hides 'late'; two words share id 6.
  const KeywordEntry table[] = {{"/H", 1}, {"Via", 6}, {"ALIAS", 6}, {"after", 0}, {"late", 9}};
  EXPECT_EQ(lookup_keyword(table, "/h", 0, false), 1);
  EXPECT_EQ(lookup_keyword(table, "/h", 0, true), 0);
  EXPECT_EQ(lookup_keyword(table, "via", 0, true), 0);
  EXPECT_EQ(lookup_keyword(table, "Via", 0, true), 6);
  EXPECT_EQ(lookup_keyword(table, "alias", 0, false), 6);
  EXPECT_EQ(lookup_keyword(table, "late", -1, false), -1);  // past the end marker
  EXPECT_EQ(lookup_keyword(table, "", 42, false), 42);
}

// 'aAaA'/'aab' and '4242'/'243' have several first-character candidates that fail late, and '4242'
// also starts the needle with a non-letter.
TEST(ContainsText, CaseAndCandidatesThatFailLate) {
  struct Case {
    const char* haystack;
    const char* needle;
    bool nocase;
    bool found;
  } cases[] = {
      {"Hello World", "world", true, true},   {"Hello World", "world", false, false},
      {"Hello World", "WORLD", true, true},   {"wwworld", "WORLD", true, true},
      {"aAaAb", "aab", true, true},           {"aAaA", "aab", true, false},
      {"xyz", "", true, true},                {"ab", "abc", true, false},
      {"end: 42", "42", true, true},          {"4242", "243", true, false},
      {"tail Z", "z", true, true},            {"zZ", "zz", true, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(contains_text(c.haystack, c.needle, c.nocase), c.found) << c.haystack << " / " << c.needle;
}

TEST(Address, ParseTable) {
  struct Case {
    const char* text;
    FidoAddress address;
  };
  // Numbers read as decimal with leading blanks allowed, keeping the low 16 bits: 65537 is 1, -1
  // is 65535, an overflowing zone saturates to 65535, and letters read as 0.
  const Case cases[] = {
      {"2:450/12.1@testnet", {2, 450, 12, 1}},
      {"2:450/12@testnet", {2, 450, 12, 0}},
      {"/12.5", {0, 0, 12, 5}},
      {"2:450", {2, 450, 0, 0}},
      {"", {0, 0, 0, 0}},
      {"12", {12, 0, 0, 0}},
      {"450/12", {450, 0, 0, 0}},
      {"2:5020/1042.17", {2, 5020, 1042, 17}},
      {"2:450/", {2, 450, 0, 0}},
      {"2:450/.3", {2, 450, 0, 0}},
      {" 2: 450/ 12. 7", {2, 450, 12, 7}},
      {"65537:1/1", {1, 1, 1, 0}},
      {"-1:1/1", {65535, 1, 1, 0}},
      {"x:y/z.w", {0, 0, 0, 0}},
      {"99999999999999999999999:1/2", {65535, 1, 2, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_address(c.text), c.address) << c.text;
}

TEST(Address, FormatAndDomain) {
  EXPECT_EQ(format_address({2, 450, 12, 0}), "2:450/12");
  EXPECT_EQ(format_address({2, 450, 12, 7}), "2:450/12.7");
  EXPECT_EQ(format_address({65535, 65535, 65535, 65535}), "65535:65535/65535.65535");
  EXPECT_EQ(extract_domain("2:450/12@testnet"), "@testnet");
  EXPECT_EQ(extract_domain("2:450/12"), "");
  EXPECT_EQ(extract_domain("a@b@c"), "@b@c");
}

TEST(NodeIndexTest, ListedIgnoresPointAndEmptyIndexListsNothing) {
  NodeIndex index;
  EXPECT_FALSE(index.is_listed({2, 450, 12, 0}));
  index.add({2, 450, 12, 0});
  index.add({2, 450, 0, 0});
  // Point 3 of a listed node counts as listed.
  EXPECT_TRUE(index.is_listed({2, 450, 12, 3}));
  EXPECT_TRUE(index.is_listed({2, 450, 0, 0}));
  EXPECT_FALSE(index.is_listed({2, 450, 13, 0}));
  EXPECT_FALSE(index.is_listed({1, 450, 12, 0}));
  EXPECT_EQ(index.size(), 2u);
}

TEST(Aka, FirstMatchOnZoneAndNetElseMainAddress) {
  std::vector<AkaRecord> akas = {
      {"2", "450", "2:450/12@fidonet"}, {"2", "450", "2:450/99"}, {"21", "1", "21:1/100@fsxnet"}, {"65538", "1", "bad"}};
  EXPECT_EQ(aka_lookup(akas, "2:5020/1", 2, 450), "2:450/12@fidonet");
  EXPECT_EQ(aka_lookup(akas, "2:5020/1", 21, 1), "21:1/100@fsxnet");
  EXPECT_EQ(aka_lookup(akas, "2:5020/1", 2, 1), "2:5020/1");
  EXPECT_EQ(aka_lookup(akas, "2:5020/1", 21, 2), "2:5020/1");
  EXPECT_EQ(aka_lookup(akas, "2:5020/1", 2, 1), "2:5020/1");  // 65538 is no zone 2
  // With no AKAs the main address is returned, even when it is empty.
  EXPECT_EQ(aka_lookup({}, "", 1, 1), "");
}

}  // namespace
}  // namespace netmail
