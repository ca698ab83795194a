// Template text to tokens: data between tags, and the tokens of `{{ }}` and
// `{% %}` tags. Comments and raw blocks are resolved here; whitespace control
// (`-`, `+`, trim_blocks, lstrip_blocks) is applied to the data tokens.
#pragma once

#include <cstdint>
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

// Throws TemplateException (Syntax) on malformed input. The last token is Eof.
std::vector<Token> tokenize(std::string_view source, const LexerSettings& settings);

}  // namespace zelvan_orvale::jinja
