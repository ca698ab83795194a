/*
 * Turns one operand's markup into an Expression node. parse_expression strips the markup and tries
 * each form in a fixed order: quoted string, integer, parenthesised range, float, keyword, and
 * otherwise a variable lookup cut into name and bracket pieces. Bracketed pieces and range bounds
 * are parsed by calling parse_expression again, so a thread-local depth counter caps that
 * recursion at 100 levels. A range whose two bounds are both literals is folded into a constant
 * Range value here, while a range with any dynamic bound becomes a RangeLookup that is evaluated
 * later.
 */
#include "liquid/expression.hpp"

#include "integers/int64.hpp"
#include "liquid/errors.hpp"
#include "liquid/number.hpp"
#include "liquid/strings.hpp"

namespace zelvan_orvale::liquid {
namespace {

ExpressionPtr literal(Value value) { return std::make_unique<const Expression>(Expression{std::move(value)}); }

// An optional leading '-' must be followed by at least one character, and every character after it
// must be a digit, so "" and "-" both fail.
bool is_integer_literal(std::string_view s) {
  std::size_t pos = !s.empty() && s[0] == '-' ? 1 : 0;
  if (pos >= s.size()) return false;
  for (; pos < s.size(); ++pos) {
    if (!is_digit(s[pos])) return false;
  }
  return true;
}

// This only checks the rough shape: a digit first, at least two characters after the sign, and
// after that only digits and dots. "1.5" and "1." pass, and so does "1.2.3"; string_to_f decides
// the value. One-digit text never reaches here, because the integer check runs first.
bool is_float_literal(std::string_view s) {
  std::size_t pos = !s.empty() && s[0] == '-' ? 1 : 0;
  if (pos >= s.size() || !is_digit(s[pos])) return false;
  if (s.size() - pos < 2) return false;
  for (++pos; pos < s.size(); ++pos) {
    if (!is_digit(s[pos]) && s[pos] != '.') return false;
  }
  return true;
}

// "(start..end)" with the exact leniency of the range pattern: the start is
// the longest non-space run followed by "..", the end everything up to ")".
bool split_range(std::string_view s, std::string_view& first, std::string_view& last) {
  // The markup must start with '(' and end with ')'; anything else is not a range.
  if (s.size() < 2 || s.front() != '(' || s.back() != ')') return false;
  std::size_t q = 1;
  while (q < s.size() && is_ruby_space(s[q])) ++q;
  std::size_t run_end = q;
  while (run_end < s.size() && !is_ruby_space(s[run_end])) ++run_end;
  std::size_t after_dots = std::string_view::npos;
  // End positions are tried from the end of the first non-space run backwards, so the start bound
  // is the longest prefix of that run that is followed by "..". Spaces before the dots are skipped
  // only when the whole run is the start. For "(1..5)" the run is "1..5": positions 5, 4 and 3
  // fail, and position 2 finds ".." with first = "1". For "(1 .. 5)" the run is "1", and the dots
  // are found after the space.
  for (std::size_t e = run_end; e > q; --e) {
    std::size_t p = e;
    if (e == run_end) {
      while (p < s.size() && is_ruby_space(s[p])) ++p;
    }
    if (s.substr(p, 2) == "..") {
      first = s.substr(q, e - q);
      after_dots = p + 2;
      break;
    }
  }
  // There was no "..", so this is not a range.
  if (after_dots == std::string_view::npos) return false;
  std::size_t p = after_dots;
  while (p < s.size() && is_ruby_space(s[p])) ++p;
  std::size_t end = s.size() - 1;  // the closing ')'
  while (end > p && is_ruby_space(s[end - 1])) --end;
  // An empty end bound, as in "(1..)", does not make a range.
  if (end <= p) return false;
  // The end bound is trimmed at both ends but must not contain inner whitespace.
  for (std::size_t i = p; i < end; ++i) {
    if (is_ruby_space(s[i])) return false;
  }
  last = s.substr(p, end - p);
  return true;
}

// Ruby's to_i on a literal range bound.
std::int64_t literal_bound(const Value& value) {
  // Each literal type is converted the way to_i would convert it. Integers keep their exact value,
  // floats are truncated by the mpz conversion, strings go through string_to_i, and nil becomes 0.
  // Any other type throws a syntax error. Bounds that do not fit 64 bits are rejected.
  mpz_class bound;
  switch (value.type()) {
    case Value::Type::integer:
    case Value::Type::big_integer: bound = value.as_mpz(); break;
    case Value::Type::floating: bound = mpz_class(value.as_double()); break;
    case Value::Type::string: bound = string_to_i(value.as_string()); break;
    case Value::Type::nil: bound = 0; break;
    default: throw SyntaxFailure(std::string("undefined method `to_i' for ") + (value.truthy() ? "true:TrueClass" : "false:FalseClass"));
  }
  if (!integers::fits_int64(bound)) throw SyntaxFailure("range bound out of range");
  return integers::int64_of(bound);
}

// Both bounds are parsed as full expressions. If either one is not a plain Value node, the range
// is kept as a RangeLookup and resolved at render time. Otherwise it is built once here.
ExpressionPtr parse_range(std::string_view first_markup, std::string_view last_markup) {
  ExpressionPtr first = parse_expression(first_markup);
  ExpressionPtr last = parse_expression(last_markup);
  auto is_dynamic = [](const ExpressionPtr& e) { return !std::holds_alternative<Value>(e->node); };
  if (is_dynamic(first) || is_dynamic(last)) {
    return std::make_unique<const Expression>(Expression{RangeLookup{std::move(first), std::move(last)}});
  }
  return literal(Range{literal_bound(std::get<Value>(first->node)), literal_bound(std::get<Value>(last->node))});
}

// The pieces of a lookup: "[...]" groups (no nesting) and name runs.
std::vector<std::string_view> lookup_pieces(std::string_view s) {
  // For example, a.b[0]["c"].size gives "a", "b", "[0]", "[\"c\"]" and "size". Dots and any other
  // separators are skipped one character at a time.
  std::vector<std::string_view> pieces;
  std::size_t pos = 0;
  while (pos < s.size()) {
    char c = s[pos];
    if (c == '[') {
      // A group ends at the first ']', so "a[b[0]]" yields "[b[0]" and the stray ']' is dropped.
      // An empty "[]" is not a group; its '[' is skipped as a separator.
      std::size_t close = s.find(']', pos + 1);
      if (close != std::string_view::npos && close > pos + 1) {
        pieces.push_back(s.substr(pos, close + 1 - pos));
        pos = close + 1;
        continue;
      }
    }
    if (is_word_char(c) || c == '-') {
      std::size_t end = pos;
      while (end < s.size() && (is_word_char(s[end]) || s[end] == '-')) ++end;
      // A single trailing '?' belongs to the name, as in "empty?".
      if (end < s.size() && s[end] == '?') ++end;
      pieces.push_back(s.substr(pos, end - pos));
      pos = end;
      continue;
    }
    ++pos;
  }
  return pieces;
}

bool is_bracketed(std::string_view piece) { return piece.size() >= 2 && piece.front() == '[' && piece.back() == ']'; }

// The first piece becomes the root name, which is dynamic when bracketed. Each later piece becomes
// a step. If there are no pieces at all, the lookup has no name.
ExpressionPtr parse_lookup(std::string_view markup) {
  VariableLookup lookup;
  std::vector<std::string_view> pieces = lookup_pieces(markup);
  if (!pieces.empty()) {
    lookup.has_name = true;
    if (is_bracketed(pieces[0])) lookup.name_expression = parse_expression(pieces[0].substr(1, pieces[0].size() - 2));
    else lookup.name = Value(pieces[0]);
  }
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    LookupStep step;
    if (is_bracketed(pieces[i])) {
      step.key_expression = parse_expression(pieces[i].substr(1, pieces[i].size() - 2));
    } else {
      step.key = Value(pieces[i]);
      // Only bare size, first and last are marked as commands. Quoted forms such as ["size"] stay
      // plain key steps.
      step.command = pieces[i] == "size" || pieces[i] == "first" || pieces[i] == "last";
    }
    lookup.steps.push_back(std::move(step));
  }
  return std::make_unique<const Expression>(Expression{std::move(lookup)});
}

}  // namespace

ExpressionPtr parse_expression(std::string_view markup) {
  // Ranges and brackets nest; keep the recursion shallow.
  thread_local int depth = 0;
  // The check runs before the guard is built, so a throw here leaves the depth count unchanged.
  // The guard's destructor undoes the increment on every exit, including exits by exception.
  if (depth >= 100) throw SyntaxFailure("Nesting too deep");
  struct DepthGuard {
    DepthGuard() { ++depth; }
    ~DepthGuard() { --depth; }
  } guard;
  std::string_view s = strip(markup);
  // A lone quote character counts as a quoted string because its front and back match, and it
  // yields "". Quoted text is tested first, so '1' and 'nil' stay strings.
  if (!s.empty() && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) {
    return literal(s.size() >= 2 ? Value(s.substr(1, s.size() - 2)) : Value(""));
  }
  // The digits are parsed by GMP, so integers of any length keep their exact value.
  if (is_integer_literal(s)) return literal(Value::integer(mpz_class(std::string(s), 10)));
  std::string_view first, last;
  if (split_range(s, first, last)) return parse_range(first, last);
  if (is_float_literal(s)) return literal(string_to_f(s));
  // Empty markup evaluates to nil.
  if (s.empty() || s == "nil" || s == "null") return literal(Value());
  if (s == "true") return literal(true);
  if (s == "false") return literal(false);
  // Used as a plain operand, blank and empty are simply the empty string. parse_condition_operand
  // keeps them special.
  if (s == "blank" || s == "empty") return literal(Value(""));
  return parse_lookup(s);
}

// The markup is compared before any stripping, so only the exact, unpadded word becomes a method
// literal. " blank " goes on to parse_expression and becomes "".
ExpressionPtr parse_condition_operand(std::string_view markup) {
  if (markup == "blank") return std::make_unique<const Expression>(Expression{MethodLiteral::blank});
  if (markup == "empty") return std::make_unique<const Expression>(Expression{MethodLiteral::empty});
  return parse_expression(markup);
}

}  // namespace zelvan_orvale::liquid
