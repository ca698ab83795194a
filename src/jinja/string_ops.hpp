// Python's str operations on UTF-8 text, shared by the string methods and
// the filters. Positions and lengths count code points, as Python's do.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvan_orvale::jinja::strings {

// str.isspace for one code point.
bool is_space(char32_t cp);

std::string upper(std::string_view s);
std::string lower(std::string_view s);
std::string swapcase(std::string_view s);
std::string capitalize(std::string_view s);
std::string title(std::string_view s);  // str.title
bool is_upper(std::string_view s);
bool is_lower(std::string_view s);
bool is_alpha(std::string_view s);
bool is_digit(std::string_view s);
bool is_alnum(std::string_view s);
bool is_space_only(std::string_view s);

enum class Side { Both, Left, Right };
// str.strip / lstrip / rstrip; `chars` null strips whitespace. The result
// is a part of `s`.
std::string_view strip(std::string_view s, std::optional<std::string_view> chars, Side side);

// str.split / rsplit; `separator` null splits on whitespace runs.
std::vector<std::string> split(std::string_view s, std::optional<std::string_view> separator, std::int64_t max_split);
std::vector<std::string> rsplit(std::string_view s, std::optional<std::string_view> separator, std::int64_t max_split);
std::vector<std::string> splitlines(std::string_view s, bool keep_ends);

std::string replace(std::string_view s, std::string_view old_text, std::string_view new_text, std::int64_t count);
// str.find / rfind over [start, end) in code points; -1 when absent.
std::int64_t find(std::string_view s, std::string_view needle, std::optional<std::int64_t> start,
                  std::optional<std::int64_t> end, bool from_right);
// str.count over [start, end) in code points.
std::int64_t count(std::string_view s, std::string_view needle, std::optional<std::int64_t> start = std::nullopt,
                   std::optional<std::int64_t> end = std::nullopt);
// str.expandtabs.
std::string expand_tabs(std::string_view s, std::int64_t tab_size);
bool is_ascii(std::string_view s);
bool is_printable_only(std::string_view s);  // str.isprintable
bool is_identifier(std::string_view s);      // str.isidentifier
bool is_title(std::string_view s);           // str.istitle

// Python's textwrap.wrap(line, width, expand_tabs=False,
// replace_whitespace=False, break_long_words, break_on_hyphens): the line cut
// into lines of at most `width` code points (`width` > 0) at whitespace and,
// when `break_on_hyphens`, after hyphens inside words; words longer than a
// line are cut when `break_long_words`.
struct WrapOptions {
  double width = 70;
  bool width_is_float = false;  // Python's float: cutting a word at a width of 1 or more fails
  bool break_long_words = true;
  bool break_on_hyphens = true;
};
std::vector<std::string> wrap(std::string_view line, const WrapOptions& options);

// Pads to `width` code points: align is '<', '>' or '^' (str.center's split).
std::string pad(std::string_view s, std::size_t width, char align, std::string_view fill);

}  // namespace zelvan_orvale::jinja::strings
