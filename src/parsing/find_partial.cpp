/*
 * Locates special tokens in text that may still be growing: trailing_prefix_length measures how
 * much of a pattern the text already ends with, and find_partial reports the earliest full match
 * or, failing that, the earliest start of such a trailing prefix.
 */
#include "parsing/find_partial.hpp"

#include <algorithm>

#include "text/utf8.hpp"

namespace zelvan_orvale::parsing {

std::size_t trailing_prefix_length(std::string_view pattern, std::string_view text) {
  if (pattern.empty()) return 0;
  // Only proper prefixes count, so at most the pattern size minus one; with text "abc<c" and
  // pattern "<co>", n=3 fails and n=2 matches "<c", so the partial position is 5-2=3.
  std::size_t longest = std::min(pattern.size() - 1, text.size());
  for (std::size_t n = longest; n >= 1; --n) {
    if (!text::is_char_boundary(pattern, n)) continue;
    if (text.substr(text.size() - n) == pattern.substr(0, n)) return n;
  }
  return 0;
}

PartialMatch find_partial(std::span<const std::string_view> patterns, std::string_view text) {
  PartialMatch full;
  std::size_t partial_position = text.size() + 1;
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    std::size_t at = text.find(patterns[i]);
    if (at != std::string_view::npos) {
      // Strict less-than keeps the earlier pattern when two full matches start at the same
      // position.
      if (!full.is_full() || at < full.position) full = {PartialMatch::Kind::Full, at, i};
      continue;
    }
    if (std::size_t n = trailing_prefix_length(patterns[i], text); n > 0) {
      partial_position = std::min(partial_position, text.size() - n);
    }
  }
  if (full.is_full()) return full;
  if (partial_position <= text.size()) return {PartialMatch::Kind::Partial, partial_position, 0};
  return {};
}

PartialMatch find_partial(std::string_view pattern, std::string_view text) {
  return find_partial(std::span<const std::string_view>(&pattern, 1), text);
}

}  // namespace zelvan_orvale::parsing
