/*
 * Finds the known word closest to a given word by an edit distance that ignores ASCII case, and
 * rejects any candidate farther than a bound set by the word's length.
 */
#include "nearest_word.h"

#include <algorithm>
#include <vector>

#include "netmail/fido_address.h"

namespace tools {

std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // The diagonal holds the previous row's value at j-1 before the loop overwrites it, so the
    // table needs only one row.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t above = row[j];
      bool same = netmail::ascii_upper(a[i - 1]) == netmail::ascii_upper(b[j - 1]);
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string nearest_word(std::string_view word, std::span<const std::string_view> candidates) {
  if (word.empty()) return {};
  // The limit is a third of the length, but never below one: 9 characters give 3, and 5 give 1.
  const std::size_t limit = std::max<std::size_t>(1, word.size() / 3);
  std::string_view best;
  // Starting one above the limit means only candidates within it can win. The strict comparison
  // keeps the first of equals, and when no candidate is near enough `best` stays empty.
  std::size_t best_distance = limit + 1;
  for (std::string_view candidate : candidates) {
    std::size_t d = edit_distance(word, candidate);
    if (d < best_distance) {
      best = candidate;
      best_distance = d;
    }
  }
  return std::string(best);
}

}  // namespace tools
