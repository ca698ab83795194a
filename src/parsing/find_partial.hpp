// Finding special tokens and tags in text that may still be growing.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace zelvan_orvale::parsing {

// The earliest full match of several patterns, else the earliest position from
// which the text ends with a proper prefix of one of them, else nothing.
struct PartialMatch {
  enum class Kind { None, Full, Partial };
  Kind kind = Kind::None;
  std::size_t position = 0;       // byte offset in the text
  std::size_t pattern_index = 0;  // the matching pattern (full matches only)

  bool is_full() const { return kind == Kind::Full; }
  bool is_partial() const { return kind == Kind::Partial; }
};

// Full matches win over partial ones even when they start later; among full
// matches the earlier position wins, then the earlier pattern. A partial match
// only counts lengths that end on a character boundary of the pattern.
PartialMatch find_partial(std::span<const std::string_view> patterns, std::string_view text);
PartialMatch find_partial(std::string_view pattern, std::string_view text);

// Length of the longest proper prefix of `pattern` that `text` ends with
// (0 when none), counting only prefixes that end on a character boundary.
std::size_t trailing_prefix_length(std::string_view pattern, std::string_view text);

}  // namespace zelvan_orvale::parsing
