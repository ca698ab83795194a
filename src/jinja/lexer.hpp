// Template text to tokens: data between tags, and the tokens of `{{ }}` and
// `{% %}` tags. Comments and raw blocks are resolved here; whitespace control
// (`-`, `+`, trim_blocks, lstrip_blocks) is applied to the data tokens.
// Tokens refer to the template's text, which the lexer copies once into the
// parsed template's arena; making a token allocates nothing.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "jinja/arena.hpp"

namespace zelvan_orvale::jinja {

enum class TokenType : std::uint8_t {
  Data,
  VariableBegin,
  VariableEnd,
  BlockBegin,
  BlockEnd,
  Name,
  String,
  Integer,
  Float,
  Add,
  Sub,
  Div,
  FloorDiv,
  Mul,
  Mod,
  Pow,
  Tilde,
  LBracket,
  RBracket,
  LParen,
  RParen,
  LBrace,
  RBrace,
  Eq,
  Ne,
  Gt,
  GtEq,
  Lt,
  LtEq,
  Assign,
  Dot,
  Colon,
  Pipe,
  Comma,
  Semicolon,
  Eof,
};

struct Token {
  TokenType type = TokenType::Eof;
  // An integer literal beyond 64 bits: its digits, in `base`, are in `text`.
  bool big = false;
  std::uint8_t base = 10;
  int line = 1;
  // Data, name, decoded string, or the operator's spelling: text of the arena.
  std::string_view text;
  std::int64_t integer = 0;
  double number = 0.0;

  // Compares in place: `name` is nearly always a literal, whose length the
  // compiler then knows.
  bool is_name(std::string_view name) const {
    return type == TokenType::Name && text.size() == name.size() && std::memcmp(text.data(), name.data(), name.size()) == 0;
  }
};

struct LexerSettings {
  bool trim_blocks = false;
  bool lstrip_blocks = false;
  bool keep_trailing_newline = false;
};

// How Jinja2 names a token in its error messages ("end of print statement").
std::string describe_token(const Token& token);
std::string describe_token_type(TokenType type);

class Lexer;

// Tokens on demand, one tag at a time, so a large template never holds all
// its tokens at once. Throws TemplateException (Syntax) on malformed input;
// after the last token it yields Eof forever. The text of `source`, with its
// line breaks normalized, is copied into `arena`, where the tokens' text
// stays valid as long as the arena. A reference to a token stays valid only
// until the next call: keep a copy of a token that must outlive it.
class TokenStream {
 public:
  TokenStream(std::string_view source, const LexerSettings& settings, Arena& arena);
  ~TokenStream();
  TokenStream(const TokenStream&) = delete;
  TokenStream& operator=(const TokenStream&) = delete;

  const Token& current() { return next_ != end_ ? *next_ : fill(0); }
  const Token& look() { return end_ - next_ > 1 ? next_[1] : fill(1); }
  // Consumes the current token and returns it.
  Token advance() {
    Token token = current();
    if (token.type != TokenType::Eof) ++next_;
    return token;
  }

 private:
  // Lexes until the token `offset` places ahead exists (or Eof is reached).
  const Token& fill(std::size_t offset);

  std::unique_ptr<Lexer> lexer_;
  std::vector<Token> window_;  // the tags lexed and not yet consumed
  // The current token and the end of the window.
  const Token* next_ = nullptr;
  const Token* end_ = nullptr;
};

}  // namespace zelvan_orvale::jinja
