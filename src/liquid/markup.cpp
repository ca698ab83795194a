/*
 * Hand-written matchers for the lax markup patterns. Each takes the markup as a string_view and
 * returns an end position (npos for no match), a Span, or views into that same text, so every
 * result lives only as long as the caller's markup. Where a pattern would backtrack, the code
 * tries the alternatives in the order a greedy regular expression would. match_logical_word tries
 * a space before its absence, and signature_ends lists every end of a name run so that
 * match_assign can try the longest first. Attributes, conditions and comparisons all read their
 * values through match_fragment.
 */
#include "liquid/markup.hpp"

#include "liquid/strings.hpp"

namespace zelvan_orvale::liquid::markup {
namespace {

// '=' and '<' are fragment characters, so "a==b" written without spaces is a single fragment.
bool is_plain_fragment_char(char c) { return !is_ruby_space(c) && c != ',' && c != '|' && c != '\'' && c != '"'; }
bool is_signature_char(char c) { return is_word_char(c) || c == '-' || c == '.' || c == '[' || c == ']'; }
bool is_operator_char(char c) { return c == '=' || c == '!' || c == '<' || c == '>' || (c >= 'a' && c <= 'z') || c == '_'; }

bool word_boundary(std::string_view s, std::size_t pos) {
  bool before = pos > 0 && is_word_char(s[pos - 1]);
  bool after = pos < s.size() && is_word_char(s[pos]);
  return before != after;
}

// \b(?:\s?and\s?|\s?or\s?)\b at pos; returns the end or npos.
std::size_t match_logical_word(std::string_view s, std::size_t pos) {
  if (!word_boundary(s, pos)) return npos;
  for (std::string_view word : {std::string_view("and"), std::string_view("or")}) {
    // A leading space is tried before its absence, and a trailing one before its absence. For "a
    // and b" at 1, the boundary holds, " and" matches, and the trailing space is taken because a
    // word follows, giving 6.
    for (int leading = 1; leading >= 0; --leading) {
      std::size_t p = pos;
      if (leading) {
        if (p < s.size() && is_ruby_space(s[p])) ++p;
        else continue;
      }
      if (s.substr(p, word.size()) != word) continue;
      p += word.size();
      // A trailing space counts only when a word character comes after it. Otherwise the word must
      // end on a boundary, so "orb" never matches.
      if (p < s.size() && is_ruby_space(s[p]) && word_boundary(s, p + 1)) return p + 1;
      if (word_boundary(s, p)) return p;
    }
  }
  return npos;
}

}  // namespace

std::size_t skip_spaces(std::string_view s, std::size_t pos) {
  while (pos < s.size() && is_ruby_space(s[pos])) ++pos;
  return pos;
}

std::size_t match_quoted_string(std::string_view s, std::size_t pos) {
  if (pos >= s.size() || (s[pos] != '"' && s[pos] != '\'')) return npos;
  std::size_t close = s.find(s[pos], pos + 1);
  return close == npos ? npos : close + 1;
}

std::size_t match_fragment(std::string_view s, std::size_t pos) {
  // A quoted string wins even when fragment characters follow it. At "'a'b" this returns 3, where
  // the run would reach 4.
  if (std::size_t end = match_quoted_string(s, pos); end != npos) return end;
  return match_fragment_run(s, pos);
}

std::size_t match_fragment_run(std::string_view s, std::size_t pos) {
  std::size_t p = pos;
  while (p < s.size()) {
    if (is_plain_fragment_char(s[p])) {
      ++p;
    } else if (std::size_t end = match_quoted_string(s, p); end != npos) {
      p = end;
    } else {
      break;
    }
  }
  return p == pos ? npos : p;
}

Span search_fragment(std::string_view s, std::size_t from) {
  for (std::size_t pos = from; pos < s.size(); ++pos) {
    if (std::size_t end = match_fragment(s, pos); end != npos) return {pos, end};
  }
  return {};
}

std::vector<std::pair<std::string_view, std::string_view>> scan_attributes(std::string_view s) {
  std::vector<std::pair<std::string_view, std::string_view>> found;
  std::size_t pos = 0;
  while (pos < s.size()) {
    if (!is_word_char(s[pos])) {
      ++pos;
      continue;
    }
    std::size_t name_end = pos + 1;
    while (name_end < s.size() && (is_word_char(s[name_end]) || s[name_end] == '-')) ++name_end;
    // The name is greedy but may give back characters: "a-b:" never needs it,
    // since ':' cannot follow a shorter name directly. A start inside the
    // name fails the same way, so the scan resumes after it.
    std::size_t p = skip_spaces(s, name_end);
    if (p < s.size() && s[p] == ':') {
      p = skip_spaces(s, p + 1);
      // On success the scan resumes after the value, so a value such as "x:y", which itself holds
      // a colon, is never scanned for pairs.
      if (std::size_t end = match_fragment(s, p); end != npos) {
        found.emplace_back(s.substr(pos, name_end - pos), s.substr(p, end - p));
        pos = end;
        continue;
      }
    }
    pos = name_end;
  }
  return found;
}

namespace {

// All positions where a run of variable-signature units starting at pos can
// end (a unit is an optional '(', one name character, an optional ')').
std::vector<std::size_t> signature_ends(std::string_view s, std::size_t pos) {
  // Units never cross a character outside names and parentheses.
  std::size_t region = pos;
  while (region < s.size() && (is_signature_char(s[region]) || s[region] == '(' || s[region] == ')')) ++region;
  std::vector<char> reachable(region - pos + 2, 0);
  auto at = [&](std::size_t p) -> char& { return reachable[p - pos]; };
  at(pos) = 1;
  for (std::size_t p = pos; p < region; ++p) {
    if (!at(p)) continue;
    // A unit starts at p, or just after a '(' at p. Either way it needs a name character there and
    // may then take one ')'. For "(x)" from 0, this marks ends 2 and 3.
    for (std::size_t start : {p, s[p] == '(' ? p + 1 : npos}) {
      if (start == npos || start >= region || !is_signature_char(s[start])) continue;
      at(start + 1) = 1;
      if (start + 1 < region && s[start + 1] == ')') at(start + 2) = 1;
    }
  }
  std::vector<std::size_t> ends;
  // Ends are listed longest first, the order greedy backtracking tries them. pos itself is never
  // an end.
  for (std::size_t p = std::min(region + 1, s.size()); p > pos; --p) {
    if (at(p)) ends.push_back(p);
  }
  return ends;
}

}  // namespace

bool match_assign(std::string_view s, std::string_view& target, std::string_view& source) {
  for (std::size_t pos = 0; pos < s.size(); ++pos) {
    std::vector<std::size_t> ends = signature_ends(s, pos);
    for (std::size_t end : ends) {
      // The first end that is followed by spaces and '=' wins. "a.b = c" gives target "a.b" and
      // source "c"; "x == y" gives target "x" and source "= y".
      std::size_t p = skip_spaces(s, end);
      if (p < s.size() && s[p] == '=') {
        target = s.substr(pos, end - pos);
        source = s.substr(skip_spaces(s, p + 1));
        return true;
      }
    }
    // A start inside the run just tried reaches no end it did not.
    if (!ends.empty()) pos = ends.front() - 1;
  }
  return false;
}

Span search_variable_signature(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size(); ++pos) {
    std::size_t p = pos;
    while (p < s.size()) {
      std::size_t start = p;
      if (s[start] == '(' && start + 1 < s.size() && is_signature_char(s[start + 1])) ++start;
      if (!is_signature_char(s[start])) break;
      p = start + 1;
      if (p < s.size() && s[p] == ')') ++p;
    }
    if (p > pos) return {pos, p};
  }
  return {};
}

std::vector<std::string_view> split_condition(std::string_view s) {
  std::vector<std::string_view> pieces;
  std::size_t pos = 0;
  while (pos < s.size()) {
    // Either a logical word is taken at pos, or a run of operands with their surrounding spaces.
    // For "a and b" the pieces are "a ", "and " and "b".
    if (std::size_t end = match_logical_word(s, pos); end != npos) {
      pieces.push_back(s.substr(pos, end - pos));
      pos = end;
      continue;
    }
    // A run of operands: each is a fragment (or any non-space text) with the
    // spaces around it, up to the next "and"/"or".
    std::size_t p = pos;
    while (true) {
      std::size_t q = skip_spaces(s, p);
      if (q >= s.size() || match_logical_word(s, q) != npos) break;
      std::size_t end = match_fragment(s, q);
      if (end == npos) {
        end = q;
        while (end < s.size() && !is_ruby_space(s[end])) ++end;
      }
      p = skip_spaces(s, end);
    }
    // This happens at whitespace before a logical word or at trailing whitespace. That text lands
    // in no piece, so "  and x" gives "and " and "x".
    if (p == pos) {
      ++pos;  // nothing matches here; the scan moves on
      continue;
    }
    pieces.push_back(s.substr(pos, p - pos));
    pos = p;
  }
  return pieces;
}

bool match_comparison(std::string_view s, Comparison& out) {
  Span left = search_fragment(s);
  if (!left.found()) return false;
  out.left = left.in(s);
  std::size_t p = skip_spaces(s, left.end);
  std::size_t op_end = p;
  while (op_end < s.size() && is_operator_char(s[op_end])) ++op_end;
  out.op = s.substr(p, op_end - p);
  // A run of letters counts as an operator, so "a b" gives op "b" and an empty right operand.
  if (out.op.empty()) p = left.end;
  else p = op_end;
  p = skip_spaces(s, p);
  std::size_t right_end = match_fragment(s, p);
  out.right = right_end == npos ? std::string_view() : s.substr(p, right_end - p);
  return true;
}

}  // namespace zelvan_orvale::liquid::markup
