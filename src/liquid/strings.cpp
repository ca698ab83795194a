/*
 * Ruby-style string helpers over UTF-8 held as bytes, where each valid sequence is one character
 * and each invalid byte is a character of its own. Case mapping handles ASCII inline and hands
 * other code points to ICU one at a time. Counting, offsets and slicing all step through
 * char_length_at, so they agree on character boundaries. Split and the replace functions search
 * for the pattern as plain bytes.
 */
#include "liquid/strings.hpp"

#include <unicode/casemap.h>
#include <unicode/stringoptions.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include "text/utf8.hpp"

namespace zelvan_orvale::liquid {

// Returns a view into s, so it must not outlive that buffer; text of only whitespace and NUL bytes
// gives an empty view.
std::string_view lstrip(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size() && is_strippable(s[begin])) ++begin;
  return s.substr(begin);
}

std::string_view rstrip(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0 && is_strippable(s[end - 1])) --end;
  return s.substr(0, end);
}

std::string_view strip(std::string_view s) { return rstrip(lstrip(s)); }

namespace {

enum class CaseMapping { upper, lower, title };

// Full case mapping of one code point, without context across characters
// (Ruby maps each character on its own: "ΑΣ" lowers to "ασ").
void append_mapped(std::string& out, char32_t cp, CaseMapping mapping) {
  UChar source[2];
  int32_t source_length = 0;
  U16_APPEND_UNSAFE(source, source_length, static_cast<UChar32>(cp));
  // One code point can map to several (ß upcases to "SS"); a result longer than eight units fails
  // and falls back below.
  UChar mapped[8];
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  switch (mapping) {
    case CaseMapping::upper: length = u_strToUpper(mapped, 8, source, source_length, "", &status); break;
    case CaseMapping::lower: length = u_strToLower(mapped, 8, source, source_length, "", &status); break;
    // One code point titled as a whole string: the same mapping as titling
    // it as a word, without loading word-break rules (a build of ICU without
    // its data file has none).
    case CaseMapping::title:
      length = icu::CaseMap::toTitle("", U_TITLECASE_WHOLE_STRING, nullptr, source, source_length, mapped, 8, nullptr, status);
      break;
  }
  // On any ICU failure the code point is written unchanged.
  if (U_FAILURE(status)) {
    text::append_code_point(out, cp);
    return;
  }
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U16_NEXT_UNSAFE(mapped, i, c);
    text::append_code_point(out, static_cast<char32_t>(c));
  }
}

std::string map_case(std::string_view s, CaseMapping first, CaseMapping rest) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  bool at_first = true;
  while (pos < s.size()) {
    // The first character, not the first letter, takes the first mapping: capitalize turns "
    // hELLO" into " hello".
    CaseMapping mapping = at_first ? first : rest;
    at_first = false;
    auto byte = static_cast<unsigned char>(s[pos]);
    if (byte < 0x80) {
      char c = s[pos++];
      // Title shares the uppercase branch for ASCII, so "hELLO" capitalizes to "Hello".
      if (mapping == CaseMapping::lower) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
      else out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
      continue;
    }
    std::size_t length = text::valid_sequence_length(s, pos);
    // An invalid byte is copied through and counts as one character, as in char_length_at.
    if (length == 0) {
      out.push_back(s[pos++]);
      continue;
    }
    // Nothing else advances the loop, so decode_at must move pos past the sequence.
    char32_t cp = text::decode_at(s, pos);
    append_mapped(out, cp, mapping);
  }
  return out;
}

}  // namespace

std::string upcase(std::string_view s) { return map_case(s, CaseMapping::upper, CaseMapping::upper); }
std::string downcase(std::string_view s) { return map_case(s, CaseMapping::lower, CaseMapping::lower); }
std::string capitalize(std::string_view s) { return map_case(s, CaseMapping::title, CaseMapping::lower); }

std::size_t char_length_at(std::string_view s, std::size_t pos) {
  auto byte = static_cast<unsigned char>(s[pos]);
  if (byte < 0x80) return 1;
  std::size_t length = text::valid_sequence_length(s, pos);
  return length == 0 ? 1 : length;
}

std::size_t char_count(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < s.size(); pos += char_length_at(s, pos)) ++count;
  return count;
}

std::size_t byte_offset_of_char(std::string_view s, std::size_t index) {
  std::size_t pos = 0;
  // An index past the last character stops at s.size().
  while (index > 0 && pos < s.size()) {
    pos += char_length_at(s, pos);
    --index;
  }
  return pos;
}

std::optional<std::string> slice_chars(std::string_view s, long long start, long long length) {
  long long count = static_cast<long long>(char_count(s));
  // A negative start counts from the end: over 5 characters, -2 becomes 3; a start equal to the
  // count gives an empty string, and one beyond it gives nullopt.
  if (length < 0) return std::nullopt;
  if (start < 0) start += count;
  if (start < 0 || start > count) return std::nullopt;
  // Clamped without computing start + length, which could overflow: start 3 and length 10 over 5
  // characters give end 5, the last two characters.
  long long end = length > count - start ? count : start + length;
  std::size_t begin_byte = byte_offset_of_char(s, static_cast<std::size_t>(start));
  std::size_t end_byte = begin_byte + byte_offset_of_char(s.substr(begin_byte), static_cast<std::size_t>(end - start));
  return std::string(s.substr(begin_byte, end_byte - begin_byte));
}

std::vector<std::string> ruby_split(std::string_view s, std::string_view pattern) {
  std::vector<std::string> parts;
  // Runs of whitespace separate pieces and the edges produce none: "  a b " gives ["a", "b"].
  if (pattern == " ") {
    std::size_t pos = 0;
    while (true) {
      while (pos < s.size() && is_ruby_space(s[pos])) ++pos;
      if (pos >= s.size()) break;
      std::size_t end = pos;
      while (end < s.size() && !is_ruby_space(s[end])) ++end;
      parts.emplace_back(s.substr(pos, end - pos));
      pos = end;
    }
    return parts;
  }
  if (pattern.empty()) {
    for (std::size_t pos = 0; pos < s.size();) {
      std::size_t length = char_length_at(s, pos);
      parts.emplace_back(s.substr(pos, length));
      pos += length;
    }
    return parts;
  }
  std::size_t pos = 0;
  while (true) {
    std::size_t found = s.find(pattern, pos);
    if (found == std::string_view::npos) {
      parts.emplace_back(s.substr(pos));
      break;
    }
    parts.emplace_back(s.substr(pos, found - pos));
    pos = found + pattern.size();
  }
  while (!parts.empty() && parts.back().empty()) parts.pop_back();
  return parts;
}

namespace {

// Ruby expands backslash sequences in a sub/gsub replacement even when the
// pattern is a plain string: \0 and \& the match, \` and \' the text before
// and after it, \\ a backslash, \1..\9 the (absent) groups.
void append_replacement(std::string& out, std::string_view replacement, std::string_view s, std::size_t begin, std::size_t end) {
  for (std::size_t i = 0; i < replacement.size(); ++i) {
    char c = replacement[i];
    // A final lone backslash has nothing to escape and is copied.
    if (c != '\\' || i + 1 == replacement.size()) {
      out.push_back(c);
      continue;
    }
    char next = replacement[++i];
    switch (next) {
      case '0':
      // With a match "b", the replacement "<\0>" becomes "<b>".
      case '&': out.append(s.substr(begin, end - begin)); break;
      case '`': out.append(s.substr(0, begin)); break;
      case '\'': out.append(s.substr(end)); break;
      case '\\': out.push_back('\\'); break;
      default:
        // Group references vanish since a string pattern has none; any other escape keeps its
        // backslash, so "\x" stays "\x".
        if (next >= '1' && next <= '9') break;
        out.push_back('\\');
        out.push_back(next);
    }
  }
}

}  // namespace

std::string replace_all(std::string_view s, std::string_view pattern, std::string_view replacement) {
  std::string out;
  // The empty match sits before each character and at the end: "ab" with "-" gives "-a-b-".
  if (pattern.empty()) {
    for (std::size_t pos = 0; pos < s.size();) {
      append_replacement(out, replacement, s, pos, pos);
      std::size_t length = char_length_at(s, pos);
      out.append(s.substr(pos, length));
      pos += length;
    }
    append_replacement(out, replacement, s, s.size(), s.size());
    return out;
  }
  std::size_t pos = 0;
  while (true) {
    std::size_t found = s.find(pattern, pos);
    if (found == std::string_view::npos) break;
    out.append(s.substr(pos, found - pos));
    append_replacement(out, replacement, s, found, found + pattern.size());
    // The search resumes after the match, so matches never overlap: "aaa" with "aa" replaced keeps
    // the last "a".
    pos = found + pattern.size();
  }
  out.append(s.substr(pos));
  return out;
}

std::string replace_first(std::string_view s, std::string_view pattern, std::string_view replacement) {
  // An empty pattern is found at 0, putting the replacement in front.
  std::size_t found = s.find(pattern);
  if (found == std::string_view::npos) return std::string(s);
  std::string out(s.substr(0, found));
  append_replacement(out, replacement, s, found, found + pattern.size());
  out.append(s.substr(found + pattern.size()));
  return out;
}

std::string replace_last(std::string_view s, std::string_view pattern, std::string_view replacement) {
  // An empty pattern is found at s.size(), so the replacement is appended.
  std::size_t found = s.rfind(pattern);
  if (found == std::string_view::npos) return std::string(s);
  std::string out(s.substr(0, found));
  // The replacement goes in as is, with no backslash expansion as in replace_all and
  // replace_first.
  out += replacement;
  out.append(s.substr(found + pattern.size()));
  return out;
}

}  // namespace zelvan_orvale::liquid
