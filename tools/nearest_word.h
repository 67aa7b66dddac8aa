// Spelling help for the setup utility: the known word nearest to a word that
// is not known, for "did you mean" hints on configuration keywords and
// script command words.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tools {

// The edit distance (insertions, deletions, substitutions) of two words,
// ASCII case ignored.
std::size_t edit_distance(std::string_view a, std::string_view b);

// The candidate nearest to `word` (the first of equals, in the order given),
// or an empty text when none is near enough to be a likely misspelling: at
// most one edit for words up to five characters, a third of the word's
// length for longer ones.
std::string nearest_word(std::string_view word, std::span<const std::string_view> candidates);

}  // namespace tools
