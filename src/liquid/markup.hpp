// Scanners for tag markup in lax mode. Lax parsing reads markup with a few
// fixed patterns; these functions match them exactly, including how they
// behave on malformed input: a "quoted fragment" is a quoted string, or a run
// of characters other than whitespace, ',', '|' and quotes, in which complete
// quoted strings may appear.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace zelvan_orvale::liquid::markup {

inline constexpr std::size_t npos = std::string_view::npos;

// "..." or '...' starting at pos; returns the end, or npos.
std::size_t match_quoted_string(std::string_view s, std::size_t pos);
// One quoted fragment starting at pos (a lone quoted string stops there).
std::size_t match_fragment(std::string_view s, std::size_t pos);
// Several quoted fragments in a row starting at pos: the longest run.
std::size_t match_fragment_run(std::string_view s, std::size_t pos);
// First position at or after `from` where a fragment starts.
struct Span {
  std::size_t begin = npos;
  std::size_t end = npos;
  bool found() const { return begin != npos; }
  std::string_view in(std::string_view s) const { return s.substr(begin, end - begin); }
};
Span search_fragment(std::string_view s, std::size_t from = 0);

std::size_t skip_spaces(std::string_view s, std::size_t pos);

// Every "name: fragment" pair in the markup, in order.
std::vector<std::pair<std::string_view, std::string_view>> scan_attributes(std::string_view s);

// The target of assign: the variable-name run followed by "=", and the text
// after "=" (spaces skipped). False when the markup has no such shape.
bool match_assign(std::string_view s, std::string_view& target, std::string_view& source);
// The first variable-name run, as capture reads its target.
Span search_variable_signature(std::string_view s);

// The pieces of an if condition in lax mode: operands with their comparison,
// and the "and"/"or" words between them.
std::vector<std::string_view> split_condition(std::string_view s);

// One comparison "left op right" (op and right optional), searched anywhere
// in the text; false when no fragment is found.
struct Comparison {
  std::string_view left, op, right;
};
bool match_comparison(std::string_view s, Comparison& out);

}  // namespace zelvan_orvale::liquid::markup
