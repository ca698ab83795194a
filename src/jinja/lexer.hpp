// Template text to tokens: data between tags, and the tokens of `{{ }}` and
// `{% %}` tags. Comments and raw blocks are resolved here; whitespace control
// (`-`, `+`, trim_blocks, lstrip_blocks) is applied to the data tokens.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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
  int line = 1;
  std::string text;  // data, name, decoded string, or the operator's spelling
  std::int64_t integer = 0;
  double number = 0.0;
  // An integer literal beyond 64 bits: its digits, in `base`, are in `text`.
  bool big = false;
  int base = 10;

  bool is_name(std::string_view name) const { return type == TokenType::Name && text == name; }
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
// after the last token it yields Eof forever. A reference to a token stays
// valid until several more tokens have been consumed.
class TokenStream {
 public:
  TokenStream(std::string_view source, const LexerSettings& settings);
  ~TokenStream();
  TokenStream(const TokenStream&) = delete;
  TokenStream& operator=(const TokenStream&) = delete;

  const Token& current() { return current_ ? *current_ : fill(0); }
  const Token& look() { return cursor_ + 1 < window_.size() ? window_[cursor_ + 1] : fill(1); }
  const Token& advance();

 private:
  // Lexes until the token `offset` places ahead exists (or Eof is reached).
  const Token& fill(std::size_t offset);

  std::unique_ptr<Lexer> lexer_;
  std::deque<Token> window_;
  std::size_t cursor_ = 0;
  const Token* current_ = nullptr;  // window_[cursor_] once lexed
};

}  // namespace zelvan_orvale::jinja
