/*
 * Splits template source into text, tag and output tokens for Tokenizer (or into lines inside a
 * liquid tag), and scans strict-mode markup into typed tokens for MarkupParser. The MarkupParser
 * constructor tokenizes the whole markup up front and ends it with an end_of_string token. Callers
 * then walk the tokens with look, consume_if, consume_id and consume. expression and argument
 * rebuild the text they read without spaces. Scan and walk errors both throw SyntaxFailure.
 */
#include "liquid/lexer.hpp"

#include <algorithm>
#include <cctype>

#include "liquid/errors.hpp"
#include "liquid/strings.hpp"

namespace zelvan_orvale::liquid {
namespace {

// Empty source gives no tokens. For example, "a{{x}}b{% if %}" gives "a", "{{x}}", "b" and "{% if
// %}".
std::vector<std::string_view> split_template(std::string_view source) {
  std::vector<std::string_view> tokens;
  std::size_t pos = 0;
  // The next "{%" and "{{" at or after pos, each searched again only once
  // passed, so splitting stays linear.
  std::size_t tag = source.find("{%");
  std::size_t var = source.find("{{");
  while (pos < source.size()) {
    // A failed search leaves npos, which is never below pos, so it is not repeated.
    if (tag < pos) tag = source.find("{%", pos);
    if (var < pos) var = source.find("{{", pos);
    std::size_t start = std::min(tag, var);
    if (start == std::string_view::npos) {
      tokens.push_back(source.substr(pos));
      break;
    }
    if (start > pos) tokens.push_back(source.substr(pos, start - pos));
    std::size_t end;
    // A tag runs through the first "%}" after its opening. With no "%}", only the two characters
    // "{%" become a token, and scanning resumes right after them.
    if (start == tag) {
      std::size_t close = source.find("%}", start + 2);
      end = close == std::string_view::npos ? start + 2 : close + 2;
    } else {
      // "{{" runs to the first "}", taking a second "}" when there is one.
      std::size_t close = source.find('}', start + 2);
      // For example, "{{ x }" ends at its single brace and "{{ x }}" at the second. With no "}" at
      // all, only "{{" is taken.
      if (close == std::string_view::npos) end = start + 2;
      else end = close + 1 < source.size() && source[close + 1] == '}' ? close + 2 : close + 1;
    }
    tokens.push_back(source.substr(start, end - start));
    pos = end;
  }
  return tokens;
}

// Splits on '\n' and keeps empty lines in the middle. Running to pos == size makes a trailing
// newline yield an empty last line, which is dropped with any other trailing empty lines. For
// example, "a\n\nb\n\n" gives "a", "", "b".
std::vector<std::string_view> split_lines(std::string_view source) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos <= source.size()) {
    std::size_t end = source.find('\n', pos);
    if (end == std::string_view::npos) {
      lines.push_back(source.substr(pos));
      break;
    }
    lines.push_back(source.substr(pos, end - pos));
    pos = end + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

}  // namespace

Tokenizer::Tokenizer(std::string_view source, int first_line, bool for_liquid_tag)
    : tokens_(for_liquid_tag ? split_lines(source) : split_template(source)), line_(first_line), for_liquid_tag_(for_liquid_tag) {}

std::optional<std::string_view> Tokenizer::shift() {
  if (next_ >= tokens_.size()) return std::nullopt;
  std::string_view token = tokens_[next_++];
  // The count is added as the token is taken, so line() afterwards includes it. Each liquid-tag
  // line adds one; other tokens add their newline count.
  line_ += for_liquid_tag_ ? 1 : static_cast<int>(std::count(token.begin(), token.end(), '\n'));
  return token;
}

const char* token_type_name(TokenType type) {
  switch (type) {
    case TokenType::comparison: return "comparison";
    case TokenType::string: return "string";
    case TokenType::number: return "number";
    case TokenType::id: return "id";
    case TokenType::dotdot: return "dotdot";
    case TokenType::pipe: return "pipe";
    case TokenType::dot: return "dot";
    case TokenType::colon: return "colon";
    case TokenType::comma: return "comma";
    case TokenType::open_square: return "open_square";
    case TokenType::close_square: return "close_square";
    case TokenType::open_round: return "open_round";
    case TokenType::close_round: return "close_round";
    case TokenType::question: return "question";
    case TokenType::dash: return "dash";
    case TokenType::end_of_string: return "end_of_string";
  }
  return "";
}

namespace {

// Returns the operator's length, or 0 for none. The two-character operators are tried first so
// "<=" is not read as "<". "contains" counts only when a Ruby space follows, so "contains_all" or
// a trailing "contains" is left to identifier matching.
std::size_t match_comparison(std::string_view s, std::size_t pos) {
  std::string_view rest = s.substr(pos);
  for (std::string_view op : {"==", "!=", "<>", "<=", ">="}) {
    if (rest.starts_with(op)) return op.size();
  }
  if (rest.starts_with("<") || rest.starts_with(">")) return 1;
  if (rest.starts_with("contains") && rest.size() > 8 && is_ruby_space(rest[8])) return 8;
  return 0;
}

// Returns 0 when no digit follows the optional '-', which leaves a lone "-" to become a dash. A
// '.' joins the number only before a digit, so "1..5" reads as 1, dotdot, 5.
std::size_t match_number(std::string_view s, std::size_t pos) {
  std::size_t p = pos;
  if (p < s.size() && s[p] == '-') ++p;
  std::size_t digits = p;
  while (p < s.size() && is_digit(s[p])) ++p;
  if (p == digits) return 0;
  if (p + 1 < s.size() && s[p] == '.' && is_digit(s[p + 1])) {
    p += 2;
    while (p < s.size() && is_digit(s[p])) ++p;
  }
  return p - pos;
}

// Both "empty?" and "a-b" match as one identifier.
std::size_t match_identifier(std::string_view s, std::size_t pos) {
  if (pos >= s.size() || !(std::isalpha(static_cast<unsigned char>(s[pos])) || s[pos] == '_')) return 0;
  std::size_t p = pos + 1;
  while (p < s.size() && (is_word_char(s[p]) || s[p] == '-')) ++p;
  if (p < s.size() && s[p] == '?') ++p;
  return p - pos;
}

std::optional<TokenType> special(char c) {
  switch (c) {
    case '|': return TokenType::pipe;
    case '.': return TokenType::dot;
    case ':': return TokenType::colon;
    case ',': return TokenType::comma;
    case '[': return TokenType::open_square;
    case ']': return TokenType::close_square;
    case '(': return TokenType::open_round;
    case ')': return TokenType::close_round;
    case '?': return TokenType::question;
    case '-': return TokenType::dash;
    default: return std::nullopt;
  }
}

std::string describe_token(const MarkupToken& token) {
  // The way Ruby prints a token: [:end_of_string] or [:id, "x"].
  std::string text = std::string("[:") + token_type_name(token.type);
  if (token.type != TokenType::end_of_string) {
    text += ", \"";
    text += token.text;
    text += "\"";
  }
  return text + "]";
}

}  // namespace

// The order of the tests settles overlaps: comparisons come before identifiers ("contains"),
// numbers before the dash, and ".." before the single dot. A quote starts a string only when the
// same quote appears later; a lone quote falls through to the error, which shows the whole UTF-8
// character.
MarkupParser::MarkupParser(std::string_view s) {
  std::size_t pos = 0;
  while (true) {
    while (pos < s.size() && is_ruby_space(s[pos])) ++pos;
    if (pos >= s.size()) break;
    std::size_t length = 0;
    TokenType type = TokenType::end_of_string;
    if ((length = match_comparison(s, pos))) {
      type = TokenType::comparison;
    } else if ((s[pos] == '\'' || s[pos] == '"') && s.find(s[pos], pos + 1) != std::string_view::npos) {
      type = TokenType::string;
      length = s.find(s[pos], pos + 1) + 1 - pos;
    } else if ((length = match_number(s, pos))) {
      type = TokenType::number;
    } else if ((length = match_identifier(s, pos))) {
      type = TokenType::id;
    } else if (s.substr(pos, 2) == "..") {
      type = TokenType::dotdot;
      length = 2;
    } else if (auto t = special(s[pos])) {
      type = *t;
      length = 1;
    } else {
      std::size_t char_length = char_length_at(s, pos);
      throw SyntaxFailure("Unexpected character " + std::string(s.substr(pos, char_length)));
    }
    tokens_.push_back({type, s.substr(pos, length)});
    pos += length;
  }
  // The sentinel keeps tokens_[pos_] readable once the real tokens are used up.
  tokens_.push_back({TokenType::end_of_string, {}});
}

// On a mismatch it throws, e.g. "Expected close_square but found end_of_string", and pos_ does not
// move.
std::string MarkupParser::consume(TokenType type) {
  const MarkupToken& token = tokens_[pos_];
  if (token.type != type) {
    throw SyntaxFailure(std::string("Expected ") + token_type_name(type) + " but found " + token_type_name(token.type));
  }
  ++pos_;
  return std::string(token.text);
}

// This can take the end_of_string token, whose text is empty.
std::string MarkupParser::consume() {
  if (pos_ >= tokens_.size()) throw SyntaxFailure("Unexpected end of markup");
  return std::string(tokens_[pos_++].text);
}

std::optional<std::string> MarkupParser::consume_if(TokenType type) {
  if (pos_ >= tokens_.size() || tokens_[pos_].type != type) return std::nullopt;
  return std::string(tokens_[pos_++].text);
}

bool MarkupParser::consume_id(std::string_view word) {
  if (pos_ >= tokens_.size() || tokens_[pos_].type != TokenType::id || tokens_[pos_].text != word) return false;
  ++pos_;
  return true;
}

bool MarkupParser::look(TokenType type, std::size_t ahead) const {
  return pos_ + ahead < tokens_.size() && tokens_[pos_ + ahead].type == type;
}

std::string MarkupParser::expression() {
  // Brackets and ranges nest; bound the recursion.
  if (depth_ >= 100) throw SyntaxFailure("Nesting too deep");
  // The guard lowers depth_ on every exit, exceptions included.
  struct DepthGuard {
    int& depth;
    explicit DepthGuard(int& d) : depth(d) { ++depth; }
    ~DepthGuard() { --depth; }
  } guard(depth_);
  const MarkupToken& token = tokens_[pos_];
  // Examples: "a . b" gives "a.b", "[ 'x' ] [0]" gives "['x'][0]", and "( 1 .. n )" gives
  // "(1..n)". A leading pipe throws "[:pipe, \"|\"] is not a valid expression".
  switch (token.type) {
    case TokenType::id: {
      std::string text = consume();
      return text + variable_lookups();
    }
    case TokenType::open_square: {
      std::string text = consume();
      text += expression();
      text += consume(TokenType::close_square);
      return text + variable_lookups();
    }
    case TokenType::string:
    case TokenType::number: return consume();
    case TokenType::open_round: {
      consume();
      std::string first = expression();
      consume(TokenType::dotdot);
      std::string last = expression();
      consume(TokenType::close_round);
      return "(" + first + ".." + last + ")";
    }
    default: throw SyntaxFailure(describe_token(token) + " is not a valid expression");
  }
}

// A keyword argument is an id immediately followed by a colon, so "limit:2" comes back as "limit:
// 2" while a plain "2" stays "2".
std::string MarkupParser::argument() {
  std::string text;
  if (look(TokenType::id) && look(TokenType::colon, 1)) {
    text += consume();
    text += consume();
    text += ' ';
  }
  return text + expression();
}

// A dot not followed by an id throws. Bracket contents go through expression, so nested brackets
// count toward the depth limit.
std::string MarkupParser::variable_lookups() {
  std::string text;
  while (true) {
    if (look(TokenType::open_square)) {
      text += consume();
      text += expression();
      text += consume(TokenType::close_square);
    } else if (look(TokenType::dot)) {
      text += consume();
      text += consume(TokenType::id);
    } else {
      return text;
    }
  }
}

}  // namespace zelvan_orvale::liquid
