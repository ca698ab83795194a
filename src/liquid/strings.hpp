// Ruby's String methods that the filters and the parser rely on. Text is
// UTF-8; characters are code points (an invalid byte counts as one).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvan_orvale::liquid {

// Ruby's whitespace for strip and \s: space, \t, \n, \v, \f, \r.
inline bool is_ruby_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// strip/lstrip/rstrip also remove NUL bytes.
inline bool is_strippable(char c) { return is_ruby_space(c) || c == '\0'; }
inline bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view strip(std::string_view s);
std::string_view lstrip(std::string_view s);
std::string_view rstrip(std::string_view s);

std::string upcase(std::string_view s);
std::string downcase(std::string_view s);
std::string capitalize(std::string_view s);

// Length of the character starting at `pos` (1 for an invalid byte).
std::size_t char_length_at(std::string_view s, std::size_t pos);
std::size_t char_count(std::string_view s);
// Byte offset of character number `index` (s.size() past the end).
std::size_t byte_offset_of_char(std::string_view s, std::size_t index);
// Ruby's String#slice(start, length) on characters; nullopt where Ruby gives nil.
std::optional<std::string> slice_chars(std::string_view s, long long start, long long length);

// Ruby's String#split(pattern) with a string pattern: " " splits on runs of
// whitespace, "" into characters; trailing empty pieces are dropped.
std::vector<std::string> ruby_split(std::string_view s, std::string_view pattern);

// Replaces every (or the first) occurrence of `pattern`; an empty pattern
// matches before every character and at the end, as Ruby's gsub does.
std::string replace_all(std::string_view s, std::string_view pattern, std::string_view replacement);
std::string replace_first(std::string_view s, std::string_view pattern, std::string_view replacement);
std::string replace_last(std::string_view s, std::string_view pattern, std::string_view replacement);

}  // namespace zelvan_orvale::liquid
