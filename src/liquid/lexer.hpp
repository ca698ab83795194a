// Splitting a template into text, tag and output tokens, and the token reader
// behind strict-mode markup parsing.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvan_orvale::liquid {

// Template source as a sequence of tokens: text, "{% ... %}", "{{ ... }}" (or
// a lone "{%" / "{{" that was never closed). Inside {% liquid %} the source is
// split into lines instead. Counts lines as tokens are taken.
class Tokenizer {
 public:
  Tokenizer(std::string_view source, int first_line, bool for_liquid_tag);
  std::optional<std::string_view> shift();
  int line() const { return line_; }
  bool for_liquid_tag() const { return for_liquid_tag_; }

 private:
  std::vector<std::string_view> tokens_;
  std::size_t next_ = 0;
  int line_;
  bool for_liquid_tag_;
};

// Tokens of strict-mode markup.
enum class TokenType : unsigned char {
  comparison, string, number, id, dotdot, pipe, dot, colon, comma, open_square, close_square, open_round,
  close_round, question, dash, end_of_string
};

struct MarkupToken {
  TokenType type;
  std::string_view text;
};

// Strict-mode reader of tag and output markup. Its methods return the text of
// what they read, normalised (spaces dropped), which is then parsed as an
// expression the same way lax markup is; errors throw SyntaxFailure.
class MarkupParser {
 public:
  explicit MarkupParser(std::string_view markup);

  std::string consume(TokenType type);
  std::string consume();
  std::optional<std::string> consume_if(TokenType type);
  bool consume_id(std::string_view word);
  bool look(TokenType type, std::size_t ahead = 0) const;

  std::string expression();
  std::string argument();

 private:
  std::string variable_lookups();
  std::vector<MarkupToken> tokens_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

const char* token_type_name(TokenType type);

}  // namespace zelvan_orvale::liquid
