/*
 * Python-compatible string methods over UTF-8 text: case mapping and case tests, strip, split and
 * rsplit, splitlines, replace, find and count over code point windows, tab expansion, padding, and
 * textwrap-style line wrapping. Nearly every operation walks the text through for_each_code_point,
 * which decodes valid sequences and hands each invalid byte over alone with the marker value
 * 0xFFFFFFFF. Case mapping goes ASCII first, then through the shared locale from utf8_locale, then
 * through the special-case table for mappings that expand to several characters. Byte offsets are
 * turned back into the code point indexes Python reports by counting bytes that are not
 * continuation bytes.
 */
#include "jinja/string_ops.hpp"

#include <algorithm>
#include <clocale>
#include <cwctype>
#include <locale.h>

#include "jinja/error.hpp"
#include "jinja/operators.hpp"
#include "text/utf8.hpp"

namespace zelvan_orvale::jinja::strings {
namespace {

// Unicode case mapping comes from the C library's UTF-8 locale, used through
// a locale object of our own so the process-wide locale is left alone.
locale_t utf8_locale() {
  // Built once on first use; if neither locale name can be loaded this holds null, and every
  // caller then treats non-ASCII code points as unchanged, uncased, non-letters and non-digits.
  static locale_t locale = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (!l) l = newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(nullptr));
    return l;
  }();
  return locale;
}

// ASCII never reaches the locale: 'a' (0x61) minus 32 gives 'A' (0x41), and any other ASCII code
// point comes back as it is.
char32_t to_upper(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') ? cp - 32 : cp;
  locale_t l = utf8_locale();
  return l ? static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), l)) : cp;
}

char32_t to_lower(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  locale_t l = utf8_locale();
  return l ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), l)) : cp;
}

// A code point counts as upper case exactly when lowering changes it ('A' lowers to 'a'), and as
// lower case when raising changes it; one that neither mapping changes, a digit or space for
// example, is uncased.
bool is_cased_upper(char32_t cp) { return to_lower(cp) != cp; }
bool is_cased_lower(char32_t cp) { return to_upper(cp) != cp; }
bool is_cased(char32_t cp) { return is_cased_upper(cp) || is_cased_lower(cp); }

// Only ASCII letters count below 0x80; above it the locale's classification decides, and without a
// locale the answer is false.
bool is_alpha_cp(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  locale_t l = utf8_locale();
  return l && iswalpha_l(static_cast<wint_t>(cp), l);
}

bool is_digit_cp(char32_t cp) {
  if (cp < 0x80) return cp >= '0' && cp <= '9';
  locale_t l = utf8_locale();
  return l && iswdigit_l(static_cast<wint_t>(cp), l);
}

// Text that is not valid UTF-8 is handled by code points of its valid parts;
// invalid bytes pass through unchanged.
template <class Fn>
void for_each_code_point(std::string_view s, Fn&& fn) {
  // Each valid sequence is decoded and handed over with its own bytes; decode_at advances `pos`
  // past the sequence, so `pos - start` is its byte length.
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t len = text::valid_sequence_length(s, pos);
    // A byte that starts no valid sequence is reported alone with the marker 0xFFFFFFFF, so the
    // walk always moves forward by at least one byte.
    if (len == 0) {
      fn(static_cast<char32_t>(0xFFFFFFFF), s.substr(pos, 1));
      ++pos;
      continue;
    }
    std::size_t start = pos;
    char32_t cp = text::decode_at(s, pos);
    fn(cp, s.substr(start, pos - start));
  }
}

// `map(cp, out)` appends the mapping of each code point to `out`.
template <class Map>
std::string map_code_points(std::string_view s, Map&& map) {
  // The reserve is only a starting size; expanding mappings such as the special cases can make the
  // output longer than the input.
  std::string out;
  out.reserve(s.size());
  for_each_code_point(s, [&](char32_t cp, std::string_view raw) {
    if (cp == 0xFFFFFFFF) {
      out += raw;
    } else {
      map(cp, out);
    }
  });
  return out;
}

// The case mappings of Unicode's SpecialCasing that Python applies and the
// C library's one-to-one mappings miss: they expand to several characters.
struct SpecialCase {
  char32_t cp;
  const char* upper;
  const char* title;
};
constexpr SpecialCase kSpecialCases[] = {
    {0x00DF, "SS", "Ss"},   {0xFB00, "FF", "Ff"},   {0xFB01, "FI", "Fi"}, {0xFB02, "FL", "Fl"},
    {0xFB03, "FFI", "Ffi"}, {0xFB04, "FFL", "Ffl"}, {0xFB05, "ST", "St"}, {0xFB06, "ST", "St"},
    {0x0149, "\u02BCN", "\u02BCN"}, {0x01F0, "J\u030C", "J\u030C"},
};

const SpecialCase* special_case(char32_t cp) {
  // The smallest entry in the table is 0x00DF, so lower code points skip the linear search.
  if (cp < 0xDF) return nullptr;
  for (const auto& c : kSpecialCases) {
    if (c.cp == cp) return &c;
  }
  return nullptr;
}

// Title case differs from upper case for the Latin digraphs (DŽ, LJ, NJ, DZ).
char32_t to_title(char32_t cp) {
  // Each digraph comes in groups of three consecutive code points and the middle one is the title
  // form: 0x01C6 gives 0x01C5 + (2 / 3) * 3 = 0x01C5, and 0x01C7 gives 0x01C5 + (3 / 3) * 3 =
  // 0x01C8. A return of 0 means no title form of its own.
  if (cp >= 0x01C4 && cp <= 0x01CC) return 0x01C5 + (cp - 0x01C4) / 3 * 3;
  if (cp >= 0x01F1 && cp <= 0x01F3) return 0x01F2;
  return 0;
}

void append_upper(char32_t cp, std::string& out) {
  // Expanding special cases take precedence over the one-to-one locale mapping, which would leave
  // them unchanged.
  if (const SpecialCase* special = special_case(cp)) {
    out += special->upper;
    return;
  }
  text::append_code_point(out, to_upper(cp));
}

// Order: the expanding special case, then the digraph title form, then plain upper case for
// everything else.
void append_title(char32_t cp, std::string& out) {
  if (const SpecialCase* special = special_case(cp)) {
    out += special->title;
  } else if (char32_t title = to_title(cp)) {
    text::append_code_point(out, title);
  } else {
    text::append_code_point(out, to_upper(cp));
  }
}

void append_lower(char32_t cp, std::string& out) {
  if (cp == 0x0130) {  // İ lowers to i and a combining dot
    out += "i\u0307";
    return;
  }
  text::append_code_point(out, to_lower(cp));
}

template <class Pred>
bool all_code_points(std::string_view s, Pred&& pred) {
  // An empty text fails every such test, as Python's isalpha and isdigit do; the predicate also
  // sees the marker value for each invalid byte.
  if (s.empty()) return false;
  bool ok = true;
  for_each_code_point(s, [&](char32_t cp, std::string_view) { ok = ok && pred(cp); });
  return ok;
}

// Invalid bytes appear as the marker value, one entry per byte, so the result has one element per
// step of for_each_code_point.
std::vector<char32_t> decode(std::string_view s) {
  std::vector<char32_t> out;
  for_each_code_point(s, [&](char32_t cp, std::string_view) { out.push_back(cp); });
  return out;
}

bool in_set(char32_t cp, const std::vector<char32_t>& set) {
  for (char32_t c : set) {
    if (c == cp) return true;
  }
  return false;
}

// Counts the bytes before `byte_pos` that are not continuation bytes, which is the code point
// index of `byte_pos` when it starts a sequence; a position past the end is limited to the text's
// size.
std::size_t code_points_before(std::string_view s, std::size_t byte_pos) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < byte_pos && i < s.size(); ++i) {
    if (!text::is_continuation_byte(static_cast<unsigned char>(s[i]))) ++n;
  }
  return n;
}

}  // namespace

// Extends text::is_whitespace with 0x1C through 0x1F, which Python's isspace also accepts.
bool is_space(char32_t cp) { return text::is_whitespace(cp) || (cp >= 0x1C && cp <= 0x1F); }

std::string upper(std::string_view s) { return map_code_points(s, append_upper); }

std::string lower(std::string_view s) {
  std::string out = map_code_points(s, append_lower);
  // A capital sigma ending a word becomes the final sigma, as Python does.
  if (s.find("\u03A3") == std::string_view::npos) return out;
  // Both texts are decoded again so that each lowered code point can be compared with its original
  // neighbours.
  std::vector<char32_t> cps = decode(out);
  std::vector<char32_t> original = decode(s);
  std::string fixed;
  for (std::size_t i = 0; i < cps.size(); ++i) {
    // Only applied when the lowered text has as many code points as the original, so index i means
    // the same character in both; an expanding mapping such as the İ case leaves every sigma in
    // its ordinary lower form.
    bool word_final = original.size() == cps.size() && original[i] == 0x03A3 && i > 0 && is_cased(original[i - 1]) &&
                      (i + 1 == cps.size() || !is_cased(original[i + 1]));
    text::append_code_point(fixed, word_final ? 0x03C2 : cps[i]);
  }
  return fixed;
}

std::string swapcase(std::string_view s) {
  // Upper case code points are lowered, and every other one goes through append_upper, which
  // raises lower case and leaves uncased code points as they are, apart from the expanding special
  // cases.
  return map_code_points(s, [](char32_t cp, std::string& out) {
    if (is_cased_upper(cp)) {
      append_lower(cp, out);
    } else {
      append_upper(cp, out);
    }
  });
}

std::string capitalize(std::string_view s) {
  bool first = true;
  // Only the first code point gets the title form, so a leading digraph becomes its title letter
  // rather than its full capital; every later one is lowered.
  return map_code_points(s, [&](char32_t cp, std::string& out) {
    if (first) {
      append_title(cp, out);
    } else {
      append_lower(cp, out);
    }
    first = false;
  });
}

std::string title(std::string_view s) {
  bool previous_cased = false;
  // A code point is title-cased whenever the one before it is uncased, so "hello wORLD" gives
  // "Hello World" and "3rd" gives "3Rd", since the digit is uncased.
  return map_code_points(s, [&](char32_t cp, std::string& out) {
    if (previous_cased) {
      append_lower(cp, out);
    } else {
      append_title(cp, out);
    }
    previous_cased = is_cased(cp);
  });
}

// Fails on any lower case code point and needs at least one upper case one, so "ABC1" passes while
// "123" and "" do not.
bool is_upper(std::string_view s) {
  bool any_cased = false, ok = true;
  for_each_code_point(s, [&](char32_t cp, std::string_view) {
    if (is_cased_lower(cp)) ok = false;
    if (is_cased_upper(cp)) any_cased = true;
  });
  return ok && any_cased;
}

bool is_lower(std::string_view s) {
  bool any_cased = false, ok = true;
  for_each_code_point(s, [&](char32_t cp, std::string_view) {
    if (is_cased_upper(cp)) ok = false;
    if (is_cased_lower(cp)) any_cased = true;
  });
  return ok && any_cased;
}

bool is_alpha(std::string_view s) { return all_code_points(s, is_alpha_cp); }
bool is_digit(std::string_view s) { return all_code_points(s, is_digit_cp); }
bool is_alnum(std::string_view s) { return all_code_points(s, [](char32_t cp) { return is_alpha_cp(cp) || is_digit_cp(cp); }); }
bool is_space_only(std::string_view s) { return all_code_points(s, is_space); }

std::string_view strip(std::string_view s, std::optional<std::string_view> chars, Side side) {
  // With `chars` given, only code points decoded from it are stripped; without it, the whitespace
  // of is_space is stripped.
  std::vector<char32_t> set;
  if (chars) set = decode(*chars);
  auto strippable = [&](char32_t cp) { return chars ? in_set(cp, set) : is_space(cp); };
  std::size_t begin = 0, end = s.size();
  if (side != Side::Right) {
    while (begin < end) {
      auto c = static_cast<unsigned char>(s[begin]);
      // An ASCII byte is tested directly; otherwise the sequence is decoded, and an invalid byte
      // or a code point that may not be stripped stops the left side.
      if (c < 0x80) {
        if (!strippable(c)) break;
        ++begin;
        continue;
      }
      std::size_t next = begin;
      if (text::valid_sequence_length(s, begin) == 0 || !strippable(text::decode_at(s, next))) break;
      begin = next;
    }
  }
  if (side != Side::Left) {
    while (end > begin) {
      auto c = static_cast<unsigned char>(s[end - 1]);
      if (c < 0x80) {
        if (!strippable(c)) break;
        --end;
        continue;
      }
      // Walks back from the last byte over continuation bytes to the sequence's lead byte, but
      // never below `begin`.
      std::size_t start = end - 1;
      while (start > begin && text::is_continuation_byte(static_cast<unsigned char>(s[start]))) --start;
      std::size_t next = start;
      // The sequence from `start` must be valid and end exactly at `end`; a stray continuation
      // byte or a truncated sequence stops the right side.
      if (text::valid_sequence_length(s, start) != end - start || !strippable(text::decode_at(s, next))) break;
      end = start;
    }
  }
  return s.substr(begin, end - begin);
}

std::vector<std::string> split(std::string_view s, std::optional<std::string_view> separator, std::int64_t max_split) {
  std::vector<std::string> parts;
  // Splitting on an explicit separator keeps empty parts: "a,,b" on "," gives "a", "" and "b", and
  // a negative max_split means no limit.
  if (separator) {
    std::size_t start = 0;
    while (max_split < 0 || static_cast<std::int64_t>(parts.size()) < max_split) {
      std::size_t at = s.find(*separator, start);
      if (at == std::string_view::npos) break;
      parts.emplace_back(s.substr(start, at - start));
      start = at + separator->size();
    }
    parts.emplace_back(s.substr(start));
    return parts;
  }
  // Without a separator, runs of whitespace separate the parts and leading and trailing whitespace
  // yields no empty part, so "  a  b " gives "a" and "b".
  std::size_t pos = 0;
  auto skip_space = [&]() {
    while (pos < s.size()) {
      std::size_t next = pos;
      if (text::valid_sequence_length(s, pos) == 0 || !is_space(text::decode_at(s, next))) break;
      pos = next;
    }
  };
  skip_space();
  while (pos < s.size()) {
    if (max_split >= 0 && static_cast<std::int64_t>(parts.size()) >= max_split) {
      // Python keeps the remainder as it stands, trailing whitespace included.
      parts.emplace_back(s.substr(pos));
      return parts;
    }
    std::size_t start = pos;
    while (pos < s.size()) {
      std::size_t next = pos;
      // An invalid byte never counts as whitespace, so it stays inside the word it appears in.
      if (text::valid_sequence_length(s, pos) == 0) {
        ++pos;
        continue;
      }
      if (is_space(text::decode_at(s, next))) break;
      pos = next;
    }
    parts.emplace_back(s.substr(start, pos - start));
    skip_space();
  }
  return parts;
}

std::vector<std::string> rsplit(std::string_view s, std::optional<std::string_view> separator, std::int64_t max_split) {
  // With no limit, splitting from the right gives the same parts as from the left.
  if (max_split < 0) return split(s, separator, max_split);
  std::vector<std::string> parts;
  if (separator) {
    std::size_t end = s.size();
    while (static_cast<std::int64_t>(parts.size()) < max_split) {
      if (end < separator->size()) break;
      // Each search looks for a separator that ends by `end`; for "a,b,c" on "," with max_split 1,
      // the match at 3 gives "c", then "a,b" is the rest, and reversing yields "a,b" and "c".
      std::size_t at = s.rfind(*separator, end - separator->size());
      if (at == std::string_view::npos) break;
      parts.emplace_back(s.substr(at + separator->size(), end - at - separator->size()));
      end = at;
    }
    parts.emplace_back(s.substr(0, end));
    return {parts.rbegin(), parts.rend()};
  }
  // Works on decoded code points and uses the offsets to cut the original bytes, so each part
  // keeps its own UTF-8 text.
  std::vector<char32_t> cps = decode(s);
  std::vector<std::size_t> offsets = code_point_offsets(s);
  // When the offsets do not line up one per decoded code point, splitting from the left is used
  // instead.
  if (offsets.size() != cps.size() + 1) return split(s, separator, max_split);
  std::size_t end = cps.size();
  while (end > 0 && is_space(cps[end - 1])) --end;
  while (end > 0) {
    if (static_cast<std::int64_t>(parts.size()) >= max_split) {
      parts.emplace_back(s.substr(0, offsets[end]));  // leading whitespace included
      return {parts.rbegin(), parts.rend()};
    }
    std::size_t start = end;
    while (start > 0 && !is_space(cps[start - 1])) --start;
    parts.emplace_back(s.substr(offsets[start], offsets[end] - offsets[start]));
    end = start;
    while (end > 0 && is_space(cps[end - 1])) --end;
  }
  return {parts.rbegin(), parts.rend()};
}

std::vector<std::string> splitlines(std::string_view s, bool keep_ends) {
  std::vector<std::string> lines;
  std::size_t start = 0, pos = 0;
  // Invalid bytes are skipped over and stay inside the current line.
  while (pos < s.size()) {
    std::size_t len = text::valid_sequence_length(s, pos);
    if (len == 0) {
      ++pos;
      continue;
    }
    std::size_t next = pos;
    char32_t cp = text::decode_at(s, next);
    bool is_break = cp == '\n' || cp == '\r' || cp == 0x0B || cp == 0x0C || (cp >= 0x1C && cp <= 0x1E) || cp == 0x85 ||
                    cp == 0x2028 || cp == 0x2029;
    if (!is_break) {
      pos = next;
      continue;
    }
    // A "\r\n" pair counts as one break; with keep_ends the break's bytes stay on the line, so
    // "a\r\nb" gives "a\r\n" and "b".
    if (cp == '\r' && next < s.size() && s[next] == '\n') ++next;
    lines.emplace_back(s.substr(start, (keep_ends ? next : pos) - start));
    start = pos = next;
  }
  // Text after the last break forms a final line, but a text that ends in a break gets no empty
  // final line.
  if (start < s.size()) lines.emplace_back(s.substr(start));
  return lines;
}

std::string replace(std::string_view s, std::string_view old_text, std::string_view new_text, std::int64_t count) {
  std::string out;
  if (old_text.empty()) {
    // Python inserts the replacement between every code point and at both ends.
    std::int64_t done = 0;
    // With `count` -1, "ab" and "-" give "-a-b-"; with `count` 2 the limit stops at "-a-b".
    for_each_code_point(s, [&](char32_t, std::string_view raw) {
      if (count < 0 || done < count) {
        out += new_text;
        ++done;
      }
      out += raw;
    });
    if (count < 0 || done < count) out += new_text;
    return out;
  }
  std::size_t start = 0;
  std::int64_t done = 0;
  // Matches do not overlap, because the search resumes after each replaced occurrence; a negative
  // `count` replaces them all.
  while (count < 0 || done < count) {
    std::size_t at = s.find(old_text, start);
    if (at == std::string_view::npos) break;
    out.append(s.substr(start, at - start));
    out.append(new_text);
    start = at + old_text.size();
    ++done;
  }
  out.append(s.substr(start));
  return out;
}

namespace {

// The part of `s` between code point indexes `start` and `end`, adjusted as
// Python adjusts them (negative from the end, clamped to the text, except a
// start past the end); nothing when the start lies past the end.
struct Window {
  std::int64_t first;  // code point index where the window starts
  std::string_view text;
};

std::optional<Window> window_of(std::string_view s, std::optional<std::int64_t> start, std::optional<std::int64_t> end) {
  std::vector<std::size_t> offsets = code_point_offsets(s);
  // `n` is the number of code points, since the offsets end with one extra entry for the end of
  // the text.
  auto n = static_cast<std::int64_t>(offsets.size() - 1);
  auto from_end = [n](std::int64_t i) { return i < 0 ? std::max<std::int64_t>(0, i + n) : i; };
  std::int64_t lo = start ? from_end(*start) : 0;
  std::int64_t hi = end ? std::min(from_end(*end), n) : n;
  // For a text of 3 code points, start -5 becomes 0 and end 10 becomes 3; start 4 stays 4, above
  // hi 3, so there is no window.
  if (lo > hi) return std::nullopt;
  auto begin = offsets[static_cast<std::size_t>(lo)];
  return Window{lo, s.substr(begin, offsets[static_cast<std::size_t>(hi)] - begin)};
}

}  // namespace

std::int64_t find(std::string_view s, std::string_view needle, std::optional<std::int64_t> start,
                  std::optional<std::int64_t> end, bool from_right) {
  std::optional<Window> window = window_of(s, start, end);
  if (!window) return -1;
  std::size_t at = from_right ? window->text.rfind(needle) : window->text.find(needle);
  if (at == std::string_view::npos) return -1;
  // The byte position of the match inside the window becomes a code point index and is shifted by
  // the window's first index, so it counts from the start of `s`.
  return window->first + static_cast<std::int64_t>(code_points_before(window->text, at));
}

std::int64_t count(std::string_view s, std::string_view needle, std::optional<std::int64_t> start, std::optional<std::int64_t> end) {
  std::optional<Window> window = window_of(s, start, end);
  if (!window) return 0;
  std::string_view text = window->text;
  // An empty needle matches before each code point and once at the end, so a window of 3 code
  // points gives 4.
  if (needle.empty()) return static_cast<std::int64_t>(code_points_before(text, text.size())) + 1;
  std::int64_t n = 0;
  // Counting resumes after each match, so occurrences do not overlap: "aaaa" holds "aa" twice.
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

std::string expand_tabs(std::string_view s, std::int64_t tab_size) {
  std::string out;
  std::int64_t column = 0;
  for_each_code_point(s, [&](char32_t cp, std::string_view bytes) {
    if (cp == '\t') {
      // A tab size of zero or less removes tabs altogether.
      if (tab_size <= 0) return;
      // A tab moves to the next multiple of the tab size: at column 6 with size 4 it adds 4 - 6 %
      // 4 = 2 spaces.
      std::int64_t spaces = tab_size - column % tab_size;
      out.append(checked_text_size(static_cast<std::uint64_t>(spaces)), ' ');
      column += spaces;
      return;
    }
    out += bytes;
    // A line break resets the column; every other code point, and each invalid byte, advances it
    // by one.
    column = cp == '\n' || cp == '\r' ? 0 : column + 1;
  });
  return out;
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Unlike the other tests, the empty text counts as printable.
bool is_printable_only(std::string_view s) { return s.empty() || all_code_points(s, is_printable); }

// Letters or '_' first, then letters, digits or '_' (Python also accepts the
// rarer identifier characters of Unicode's XID classes).
bool is_identifier(std::string_view s) {
  bool first = true;
  bool ok = !s.empty();
  for_each_code_point(s, [&](char32_t cp, std::string_view) {
    // A digit may appear anywhere but first, so "_a1" passes and "1a" and "" do not.
    ok = ok && (cp == '_' || is_alpha_cp(cp) || (!first && is_digit_cp(cp)));
    first = false;
  });
  return ok;
}

// Upper and title case letters only after uncased characters, lower case
// ones only after cased ones, and at least one cased letter.
bool is_title(std::string_view s) {
  bool cased = false, previous_cased = false, ok = true;
  for_each_code_point(s, [&](char32_t cp, std::string_view) {
    // "Hello World" passes: each upper case letter follows a space or the start, and each lower
    // case letter follows a cased one; "HeLLo" fails at its second 'L'.
    if (is_cased_upper(cp)) {
      ok = ok && !previous_cased;
      previous_cased = cased = true;
    } else if (is_cased_lower(cp)) {
      ok = ok && previous_cased;
      previous_cased = cased = true;
    } else {
      previous_cased = false;
    }
  });
  return ok && cased;
}

std::string pad(std::string_view s, std::size_t width, char align, std::string_view fill) {
  checked_text_size(width);
  // The width is compared with the text's length as string_length measures it, and a text already
  // that long comes back unchanged.
  std::size_t length = string_length(std::string(s));
  if (length >= width) return std::string(s);
  std::size_t missing = width - length;
  // For '^', a width of 5 and 2 characters of text leave 3 missing, so left = 3 / 2 + (3 & 5 & 1)
  // = 2 and right = 1; '>' puts it all on the left, and any other alignment all on the right.
  std::size_t left = align == '>' ? missing : align == '^' ? missing / 2 + (missing & width & 1) : 0;
  std::size_t right = missing - left;
  std::string out;
  // The fill is appended once per missing character, whatever its own length in bytes.
  for (std::size_t i = 0; i < left; ++i) out += fill;
  out += s;
  for (std::size_t i = 0; i < right; ++i) out += fill;
  return out;
}

// ------------------------------------------------------------ textwrap

namespace {

// A line as code points, with where each one starts in the UTF-8 text.
class CodePoints {
 public:
  // Offsets hold one entry per code point plus the end of the text, so slice(begin, end) works for
  // any 0 <= begin <= end <= size().
  explicit CodePoints(std::string_view text) : text_(text) {
    for_each_code_point(text, [&](char32_t cp, std::string_view bytes) {
      points_.push_back(cp);
      offsets_.push_back(static_cast<std::size_t>(bytes.data() - text.data()));
    });
    offsets_.push_back(text.size());
  }
  std::size_t size() const { return points_.size(); }
  // Past the end this gives 0, which no class below treats as a letter, hyphen or space, so the
  // lookahead of the hyphen tests may read beyond the line.
  char32_t operator[](std::size_t i) const { return i < points_.size() ? points_[i] : 0; }
  std::string_view slice(std::size_t begin, std::size_t end) const {
    return text_.substr(offsets_[begin], offsets_[end] - offsets_[begin]);
  }

 private:
  std::string_view text_;
  std::vector<char32_t> points_;
  std::vector<std::size_t> offsets_;
};

// The character classes of textwrap's word-splitting expression.
bool is_wrap_space(char32_t cp) { return cp == ' ' || (cp >= '\t' && cp <= '\r'); }
// Word characters are '_', letters and digits; is_word_punct also accepts the listed ASCII
// punctuation that may come before an em-dash.
bool is_word(char32_t cp) { return cp == '_' || is_alpha_cp(cp) || is_digit_cp(cp); }
bool is_letter(char32_t cp) { return is_word(cp) && !is_digit_cp(cp); }
bool is_word_punct(char32_t cp) { return is_word(cp) || (cp < 0x80 && std::string_view("!\"'&.,?").find(static_cast<char>(cp)) != std::string_view::npos); }

// A run of two or more hyphens at `at` followed by a word character: its end, or 0.
std::size_t em_dash_end(const CodePoints& t, std::size_t at) {
  // In "a--b", from position 1 the run of two hyphens ends at 3 and 'b' follows, so this gives 3;
  // a single hyphen or a run at the end of the line gives 0.
  std::size_t end = at;
  while (end < t.size() && t[end] == '-') ++end;
  return end - at >= 2 && end < t.size() && is_word(t[end]) ? end : 0;
}

// A hyphen at `at` that textwrap breaks after: letters before it ("ab-" or
// "a-b-") and after it ("cd" or "c-d").
bool is_break_hyphen(const CodePoints& t, std::size_t at) {
  // In "well-known", the hyphen at 4 has the letters 'l' and 'l' before it and 'k' and 'n' after
  // it, so the line may break after it.
  if (t[at] != '-') return false;
  bool before = (at >= 2 && is_letter(t[at - 2]) && is_letter(t[at - 1])) ||
                (at >= 3 && is_letter(t[at - 3]) && t[at - 2] == '-' && is_letter(t[at - 1]));
  bool after = is_letter(t[at + 1]) && (is_letter(t[at + 2]) || (t[at + 2] == '-' && is_letter(t[at + 3])));
  return before && after;
}

// The end of the chunk that starts at `at`: a whitespace run, an em-dash
// between words, or a word up to its end, a break hyphen or an em-dash.
std::size_t chunk_end(const CodePoints& t, std::size_t at, bool break_on_hyphens) {
  std::size_t end = at;
  // A whitespace run is a chunk of its own; without hyphen breaking, a word runs to the next
  // whitespace.
  if (is_wrap_space(t[at])) {
    while (end < t.size() && is_wrap_space(t[end])) ++end;
    return end;
  }
  if (!break_on_hyphens) {
    while (end < t.size() && !is_wrap_space(t[end])) ++end;
    return end;
  }
  // An em-dash that follows a word character or punctuation is a chunk by itself.
  if (at > 0 && is_word_punct(t[at - 1])) {
    if (std::size_t dash_end = em_dash_end(t, at)) return dash_end;
  }
  // The word grows one code point at a time: it ends after a break hyphen, which it keeps, at
  // whitespace or the end of the line, or before an em-dash.
  for (end = at + 1;; ++end) {
    if (end < t.size() && is_break_hyphen(t, end)) return end + 1;
    if (end == t.size() || is_wrap_space(t[end])) return end;
    if (is_word_punct(t[end - 1]) && em_dash_end(t, end)) return end;
  }
}

struct Chunk {
  std::size_t begin, end;
  std::size_t size() const { return end - begin; }
};

bool is_blank(const CodePoints& t, const Chunk& c) {
  for (std::size_t i = c.begin; i < c.end; ++i) {
    if (!is_space(t[i])) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> wrap(std::string_view line, const WrapOptions& options) {
  const double width = options.width;
  const bool break_on_hyphens = options.break_on_hyphens;
  CodePoints t(line);
  std::vector<Chunk> chunks;  // last chunk first, as textwrap pops them
  for (std::size_t at = 0; at < t.size();) {
    std::size_t end = chunk_end(t, at, break_on_hyphens);
    chunks.push_back({at, end});
    at = end;
  }
  // Reversing puts the first chunk at the back, so each pop_back takes the next chunk in the
  // line's order.
  std::reverse(chunks.begin(), chunks.end());
  std::vector<std::string> lines;
  while (!chunks.empty()) {
    std::vector<Chunk> current;
    std::size_t length = 0;
    // A line after the first does not begin with the whitespace that followed the previous line.
    if (!lines.empty() && is_blank(t, chunks.back())) chunks.pop_back();
    // Chunks are added while the running length in code points stays within the width: at width
    // 10, "hello big world" takes "hello", " ", "big" and " ", a length of 10, before "world" no
    // longer fits.
    while (!chunks.empty() && static_cast<double>(length + chunks.back().size()) <= width) {
      length += chunks.back().size();
      current.push_back(chunks.back());
      chunks.pop_back();
    }
    // Only a chunk that alone exceeds the width is cut or given a line; one that merely does not
    // fit after `current` waits for the next line.
    if (!chunks.empty() && static_cast<double>(chunks.back().size()) > width) {
      // A word longer than a line: cut it (after its last hyphen that fits,
      // when that leaves more than hyphens), or give it a line of its own.
      Chunk& word = chunks.back();
      // With long words to break and a float width of 1 or more, wrapping fails with the TypeError
      // text that Python's slicing raises.
      if (options.break_long_words && options.width_is_float && width >= 1) {
        fail(ErrorKind::Type, "slice indices must be integers or None or have an __index__ method");
      }
      // A width below 1 still takes one code point per line, so the loop keeps consuming the word.
      std::size_t space_left = width < 1 ? 1 : static_cast<std::size_t>(width) - length;
      if (options.break_long_words) {
        std::size_t cut = space_left;
        if (break_on_hyphens) {
          // Width 5 and the chunk "a-bcdefgh": the last hyphen within the first 5 code points is
          // at 1, with 'a' before it, so the cut is 2 and "a-" ends the line; without such a
          // hyphen the cut is the whole space left.
          std::size_t hyphen = 0;
          for (std::size_t i = 0; i < space_left; ++i) {
            if (t[word.begin + i] == '-') hyphen = i;
          }
          bool text_before = false;
          for (std::size_t i = 0; i < hyphen; ++i) text_before = text_before || t[word.begin + i] != '-';
          if (hyphen > 0 && text_before) cut = hyphen + 1;
        }
        current.push_back({word.begin, word.begin + cut});
        word.begin += cut;
      } else if (current.empty()) {
        current.push_back(word);
        chunks.pop_back();
      }
    }
    // Trailing whitespace is dropped, and a line left with no chunks adds nothing.
    if (!current.empty() && is_blank(t, current.back())) current.pop_back();
    if (!current.empty()) lines.emplace_back(t.slice(current.front().begin, current.back().end));
  }
  return lines;
}

}  // namespace zelvan_orvale::jinja::strings
