/*
 * Turns template source into tokens on demand, for a parser that looks ahead through
 * TokenStream::fill. The Lexer first copies the source into the arena with line breaks normalized;
 * token texts are views into that copy, or arena copies of decoded text. Each produce call finds
 * the next tag opener, emits the text before it with whitespace control applied, then consumes the
 * tag. Comments and raw blocks are consumed whole, while variable and block tags yield a begin
 * token, their inner tokens and an end token. pos_, line_ and line_starting_ carry the position,
 * the source line and line-start state from one tag to the next.
 */
#include "jinja/lexer.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <unicode/uchar.h>

#include "jinja/error.hpp"
#include "text/utf8.hpp"

namespace zelvan_orvale::jinja {
namespace {

// Pairs a spelling with its token type; describe_token_type also searches this table to name
// operator types.
struct OperatorSpelling {
  std::string_view text;
  TokenType type;
};

// Longest spellings first, so "**" wins over "*".
constexpr std::array<OperatorSpelling, 26> kOperators{{
    {"//", TokenType::FloorDiv}, {"**", TokenType::Pow},      {"==", TokenType::Eq},
    {"!=", TokenType::Ne},       {">=", TokenType::GtEq},     {"<=", TokenType::LtEq},
    {"+", TokenType::Add},       {"-", TokenType::Sub},       {"/", TokenType::Div},
    {"*", TokenType::Mul},       {"%", TokenType::Mod},       {"~", TokenType::Tilde},
    {"[", TokenType::LBracket},  {"]", TokenType::RBracket},  {"(", TokenType::LParen},
    {")", TokenType::RParen},    {"{", TokenType::LBrace},    {"}", TokenType::RBrace},
    {">", TokenType::Gt},        {"<", TokenType::Lt},        {"=", TokenType::Assign},
    {".", TokenType::Dot},       {":", TokenType::Colon},     {"|", TokenType::Pipe},
    {",", TokenType::Comma},     {";", TokenType::Semicolon},
}};

// The operators each ASCII character starts: the index + 1 in the table
// above of the two-character spelling and of the one-character one, or 0.
struct OperatorStart {
  std::uint8_t pair = 0;
  std::uint8_t single = 0;
};
// Built at compile time from kOperators. For example '*' gets pair 2 (index 1, "**") and single 10
// (index 9, "*"), and '!' gets only pair 4, so a lone "!" matches nothing.
constexpr auto kOperatorStart = [] {
  std::array<OperatorStart, 128> table{};
  for (std::size_t i = 0; i < kOperators.size(); ++i) {
    OperatorStart& start = table[static_cast<unsigned char>(kOperators[i].text[0])];
    (kOperators[i].text.size() == 2 ? start.pair : start.single) = static_cast<std::uint8_t>(i + 1);
  }
  return table;
}();

// Every lexing error goes through here, so callers rely on it never returning.
[[noreturn]] void syntax_error(std::string message, int line) {
  throw TemplateException(ErrorKind::Syntax, std::move(message), line);
}

// Classes of ASCII characters, by table: a lexer asks about every byte.
enum CharClass : std::uint8_t { kWord = 1, kSpace = 2 };
// 256 entries so any unsigned byte can index the table; bytes 0x80 and above stay 0, so they are
// neither word nor space. Space covers tab through carriage return, the space character, and the
// separators 0x1C to 0x1F.
constexpr auto kCharClass = [] {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 128; ++c) {
    bool word = c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool space = c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1C && c <= 0x1F);
    table[c] = static_cast<std::uint8_t>((word ? kWord : 0) | (space ? kSpace : 0));
  }
  return table;
}();

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// The range check comes first so a code point never indexes past the table.
bool is_ascii_word(char32_t c) { return c < 0x80 && (kCharClass[c] & kWord); }
bool is_ascii_whitespace(unsigned char c) { return kCharClass[c] & kSpace; }

// Jinja2 reads a name as a run of Python's \w characters (letters and
// numbers of any script) and the other characters Python allows inside
// identifiers (combining marks, connectors); the run must then be a Python
// identifier.
bool is_name_character(char32_t c) {
  if (c < 0x80) return is_ascii_word(c);
  auto category = static_cast<UCharCategory>(u_charType(static_cast<UChar32>(c)));
  // Letters (L*) and numbers (N*) of any script; connector punctuation and XID_Continue characters
  // are accepted as well.
  bool word = (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
  return word || category == U_CONNECTOR_PUNCTUATION || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_XID_CONTINUE);
}

// The first character must be XID_Start and every later one XID_Continue, with ASCII decided by
// the table (a leading digit fails). decode_at advances pos by one whole character. An empty name
// returns true.
bool is_identifier(std::string_view name) {
  std::size_t pos = 0;
  bool first = true;
  while (pos < name.size()) {
    auto c = static_cast<UChar32>(text::decode_at(name, pos));
    // ASCII, what nearly every name is made of, is decided without ICU.
    bool ok = c < 0x80 ? is_ascii_word(static_cast<char32_t>(c)) && !(first && is_digit(static_cast<char>(c)))
                       : u_hasBinaryProperty(c, first ? UCHAR_XID_START : UCHAR_XID_CONTINUE);
    if (!ok) return false;
    first = false;
  }
  return true;
}

// The name character at `pos`, or 0.
char32_t name_character_at(std::string_view s, std::size_t pos) {
  // Precondition: pos < s.size(). A byte that does not begin a valid UTF-8 sequence gives 0, so
  // invalid bytes end a name rather than joining it.
  auto c = static_cast<unsigned char>(s[pos]);
  if (c < 0x80) return is_ascii_word(c) ? c : 0;
  if (text::valid_sequence_length(s, pos) == 0) return 0;
  char32_t cp = text::decode_at(s, pos);
  return is_name_character(cp) ? cp : 0;
}

// Jinja2 reads templates with every line break turned into "\n", and drops
// one final line break unless told to keep it. The text is copied into the
// arena, normalized on the way when it has carriage returns.
std::string_view normalized_copy(std::string_view source, bool keep_trailing_newline, Arena& arena) {
  // The output is never longer than the input, because "\r" and "\r\n" each become one "\n".
  // Example: "a\r\nb\rc\n" becomes "a\nb\nc\n", then "a\nb\nc" when the final break is dropped.
  auto* out = static_cast<char*>(arena.allocate(source.size() + 1, 1));
  std::size_t size = 0;
  std::size_t start = 0;
  for (std::size_t cr = source.find('\r'); cr != std::string_view::npos; cr = source.find('\r', start)) {
    std::memcpy(out + size, source.data() + start, cr - start);
    size += cr - start;
    out[size++] = '\n';
    start = cr + 1;
    // A "\r" followed by "\n" is one line break, so the "\n" is skipped rather than giving a
    // second one.
    if (start < source.size() && source[start] == '\n') ++start;
  }
  std::memcpy(out + size, source.data() + start, source.size() - start);
  size += source.size() - start;
  // At most one final "\n" is removed; "x\n\n" becomes "x\n".
  if (!keep_trailing_newline && size > 0 && out[size - 1] == '\n') --size;
  return {out, size};
}

// The operator spelled at the start of `text`, or null.
const OperatorSpelling* match_operator(std::string_view text) {
  // Precondition: text is not empty. The two-character spelling is tried first, so "**=" yields
  // "**" and leaves "=" for the next token.
  auto c = static_cast<unsigned char>(text[0]);
  if (c >= 0x80) return nullptr;
  OperatorStart start = kOperatorStart[c];
  if (start.pair && text.size() > 1 && kOperators[start.pair - 1].text[1] == text[1]) return &kOperators[start.pair - 1];
  return start.single ? &kOperators[start.single - 1] : nullptr;
}

// Length of the Unicode whitespace run at `pos` (Python's \s).
std::size_t whitespace_run(std::string_view s, std::size_t pos) {
  std::size_t start = pos;
  while (pos < s.size()) {
    auto c = static_cast<unsigned char>(s[pos]);
    if (c < 0x80) {
      if (!is_ascii_whitespace(c)) break;
      ++pos;
      continue;
    }
    std::size_t len = text::valid_sequence_length(s, pos);
    if (len == 0) break;
    std::size_t next = pos;
    if (!text::is_whitespace(text::decode_at(s, next))) break;
    pos = next;
  }
  return pos - start;
}

// An empty string gives false, which strip_before_tag relies on when the tag begins its line.
bool all_whitespace(std::string_view s) { return !s.empty() && whitespace_run(s, 0) == s.size(); }

// The scan moves back over whole characters.
std::string_view rstrip_whitespace(std::string_view s) {
  // Walk back over whole characters; whitespace_run decides for each that
  // is not ASCII.
  std::size_t end = s.size();
  while (end > 0) {
    auto c = static_cast<unsigned char>(s[end - 1]);
    if (c < 0x80) {
      if (!is_ascii_whitespace(c)) break;
      --end;
      continue;
    }
    // For a non-ASCII final byte, this backs up over continuation bytes to the lead byte.
    // whitespace_run is limited to s.substr(0, end), so it judges exactly that one character.
    std::size_t start = end - 1;
    while (start > 0 && text::is_continuation_byte(static_cast<unsigned char>(s[start]))) --start;
    if (whitespace_run(s.substr(0, end), start) != end - start) break;
    end = start;
  }
  return s.substr(0, end);
}

// Used to keep line_ counting source lines across text that is skipped or stripped.
int count_newlines(std::string_view s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

void append_utf8(std::string& out, std::uint32_t cp, int line) {
  // Code points above U+10FFFF, such as from "\U00110000", are a syntax error.
  if (cp > 0x10FFFF) syntax_error("illegal Unicode character", line);
  text::append_code_point(out, static_cast<char32_t>(cp));
}

// Decodes a quoted string literal the way Python's "unicode-escape" codec
// does, into `out`.
void decode_string_literal(std::string_view body, int line, std::string& out) {
  // out is cleared first because callers reuse the same scratch string for every literal.
  out.clear();
  for (std::size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    // A backslash as the last character of the body is kept as is.
    if (c != '\\' || i + 1 >= body.size()) {
      out += c;
      continue;
    }
    char e = body[++i];
    // Reads exactly `digits` hex digits after the escape letter; a short or non-hex run throws.
    // Example: "\x41" gives 0x41, appended as "A".
    auto hex_escape = [&](std::size_t digits, const char* what) {
      std::uint32_t cp = 0;
      for (std::size_t k = 1; k <= digits; ++k) {
        char h = i + k < body.size() ? body[i + k] : '\0';
        int v = is_digit(h) ? h - '0' : (h >= 'a' && h <= 'f') ? h - 'a' + 10 : (h >= 'A' && h <= 'F') ? h - 'A' + 10 : -1;
        if (v < 0) syntax_error(std::string("truncated ") + what + " escape", line);
        cp = cp * 16 + static_cast<std::uint32_t>(v);
      }
      i += digits;
      append_utf8(out, cp, line);
    };
    switch (e) {
      // Backslash followed by a line break is a line continuation and adds nothing.
      case '\n': break;
      case '\\': out += '\\'; break;
      case '\'': out += '\''; break;
      case '"': out += '"'; break;
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      case 'x': hex_escape(2, "\\xXX"); break;
      case 'u': hex_escape(4, "\\uXXXX"); break;
      case 'U': hex_escape(8, "\\UXXXXXXXX"); break;
      // The throw ends the case, so control never falls into the default branch.
      case 'N': syntax_error("named Unicode escapes are not supported", line);
      default:
        // One to three octal digits: "\101" gives 65 ("A"), and "\777" gives 511, appended as
        // U+01FF.
        if (e >= '0' && e <= '7') {
          std::uint32_t cp = static_cast<std::uint32_t>(e - '0');
          for (int k = 0; k < 2 && i + 1 < body.size() && body[i + 1] >= '0' && body[i + 1] <= '7'; ++k) {
            cp = cp * 8 + static_cast<std::uint32_t>(body[++i] - '0');
          }
          append_utf8(out, cp, line);
        } else {
          // Unknown escapes keep their backslash: "\q" stays "\q".
          out += '\\';
          out += e;
        }
    }
  }
}

}  // namespace

// Holds the lexing position between produce calls. Each call lexes only up to the end of the next
// tag, so tokens are made as the parser asks for them.
class Lexer {
 public:
  // source_ lives in the arena, and Data, Name and String tokens view it, so the arena must
  // outlive the tokens.
  Lexer(std::string_view source, const LexerSettings& settings, Arena& arena)
      : settings_(settings), arena_(arena), source_(normalized_copy(source, settings.keep_trailing_newline, arena)) {}

  // Appends the tokens of the next piece of text and tag to `out`.
  void produce(std::vector<Token>& out) {
    // The token vector is given anew on each call. Once pos_ reaches the end, a call appends only
    // Eof, so an empty source gives Eof on the first call.
    tokens_ = &out;
    if (pos_ < source_.size()) {
      lex_data_and_tag();
    } else {
      push(TokenType::Eof, {});
    }
  }

 private:
  enum class TagKind { Variable, Block, Comment, Raw };

  // at stays npos when find_tag finds no opener.
  struct TagStart {
    std::size_t at = std::string::npos;  // position of the opening brace
    std::size_t body = 0;                // first position after the opener and its sign
    TagKind kind = TagKind::Variable;
    char sign = 0;                       // '-', '+' or 0
  };

  // The token takes the current line_, so callers push before counting the newlines they consume.
  // The returned reference lets callers set number fields, and it lasts until the next push.
  Token& push(TokenType type, std::string_view text) {
    Token& t = tokens_->emplace_back();
    t.type = type;
    t.line = line_;
    t.text = text;
    return t;
  }

  // The pos <= size check lets callers probe past the end without reading out of bounds.
  bool starts_with(std::size_t pos, std::string_view text) const {
    return pos <= source_.size() && source_.size() - pos >= text.size() && std::memcmp(source_.data() + pos, text.data(), text.size()) == 0;
  }

  // `{% raw %}` (with optional signs): the position after it, or npos.
  std::size_t match_raw_begin(std::size_t at) const {
    // Accepts "{%", an optional sign, "raw", then "%}" or "-%}", with any whitespace between;
    // "-%}" also swallows the whitespace after it. "{% rawx %}" fails because "x" is neither
    // whitespace nor a closer.
    std::size_t p = at + 2;
    if (p < source_.size() && (source_[p] == '-' || source_[p] == '+')) ++p;
    p += whitespace_run(source_, p);
    if (!starts_with(p, "raw")) return std::string::npos;
    p += 3;
    p += whitespace_run(source_, p);
    if (starts_with(p, "-%}")) return p + 3 + whitespace_run(source_, p + 3);
    if (starts_with(p, "%}")) return p + 2;
    return std::string::npos;
  }

  // Only "{{", "{%" and "{#" open a tag; any other "{" is data. A "{" as the last character ends
  // the search. The sign after the opener is recorded for whitespace control, and body skips it.
  TagStart find_tag(std::size_t from) const {
    TagStart tag;
    for (std::size_t p = source_.find('{', from); p != std::string::npos; p = source_.find('{', p + 1)) {
      if (p + 1 >= source_.size()) break;
      char next = source_[p + 1];
      if (next != '{' && next != '%' && next != '#') continue;
      tag.at = p;
      tag.kind = next == '{' ? TagKind::Variable : next == '%' ? TagKind::Block : TagKind::Comment;
      if (tag.kind == TagKind::Block && match_raw_begin(p) != std::string::npos) tag.kind = TagKind::Raw;
      std::size_t after = p + 2;
      if (after < source_.size() && (source_[after] == '-' || source_[after] == '+')) {
        tag.sign = source_[after];
        ++after;
      }
      tag.body = after;
      return tag;
    }
    return tag;
  }

  // Whitespace control on the text before a tag.
  std::string_view strip_before_tag(std::string_view text, char sign, bool is_variable) const {
    if (sign == '-') return rstrip_whitespace(text);
    if (sign == '+' || !settings_.lstrip_blocks || is_variable) return text;
    std::size_t line_start = text.rfind('\n');
    line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
    if ((line_start > 0 || line_starting_) && all_whitespace(text.substr(line_start))) return text.substr(0, line_start);
    return text;
  }

  // Empty text gives no token. The newlines are counted after the push so the Data token carries
  // the line where it starts.
  void emit_data(std::string_view text, std::size_t consumed_until) {
    if (!text.empty()) push(TokenType::Data, text);
    // Line numbers count the source, including any whitespace stripped away.
    line_ += count_newlines(source_.substr(pos_, consumed_until - pos_));
  }

  void lex_data_and_tag() {
    TagStart tag = find_tag(pos_);
    // With no opener left, the rest of the source is one Data token and the next produce gives
    // Eof.
    if (tag.at == std::string::npos) {
      emit_data(source_.substr(pos_), source_.size());
      pos_ = source_.size();
      return;
    }
    std::string_view text = source_.substr(pos_, tag.at - pos_);
    emit_data(strip_before_tag(text, tag.sign, tag.kind == TagKind::Variable), tag.at);
    pos_ = tag.at;
    // Cleared once the text before the tag is handled; finish_tag_end sets it again for the text
    // after this tag.
    line_starting_ = false;
    switch (tag.kind) {
      case TagKind::Comment: lex_comment(tag); break;
      case TagKind::Raw: lex_raw(tag); break;
      case TagKind::Variable:
      case TagKind::Block: lex_tag(tag); break;
    }
  }

  // Consumes a tag end such as "-%}" plus what it swallows; sets line_starting_.
  void finish_tag_end(std::size_t end_pos, bool strip_after, bool trim_newline) {
    std::size_t p = end_pos;
    if (strip_after) {
      p += whitespace_run(source_, p);
    } else if (trim_newline && p < source_.size() && source_[p] == '\n') {
      ++p;
    }
    line_ += count_newlines(source_.substr(pos_, p - pos_));
    line_starting_ = p > 0 && source_[p - 1] == '\n';
    pos_ = p;
  }

  // Comments produce no tokens. The first "#}" closes the comment, and the character before it is
  // the closing sign: "-#}" strips what follows, while "+#}" turns off trim_blocks.
  void lex_comment(const TagStart& tag) {
    std::size_t close = source_.find("#}", tag.body);
    if (close == std::string::npos) syntax_error("Missing end of comment tag", line_);
    // The close > tag.body check keeps an opener's sign from being read as the closing sign, as in
    // "{#-#}".
    char sign = close > tag.body ? source_[close - 1] : 0;
    finish_tag_end(close + 2, sign == '-', sign != '+' && settings_.trim_blocks);
  }

  // The position of `{% endraw %}` and the data before it, honouring signs.
  void lex_raw(const TagStart& tag) {
    // The opener is matched again to find where the raw body begins, and the newlines inside the
    // opener are counted before the body.
    std::size_t body = match_raw_begin(tag.at);
    line_ += count_newlines(source_.substr(pos_, body - pos_));
    pos_ = body;
    // Each "{%" is tried as "{% endraw %}" with optional signs. One that does not match, such as
    // "{% endrawx %}", is skipped, so the body may contain any tag text and becomes a single Data
    // token.
    for (std::size_t p = source_.find("{%", body); p != std::string::npos; p = source_.find("{%", p + 1)) {
      std::size_t q = p + 2;
      char sign = 0;
      if (q < source_.size() && (source_[q] == '-' || source_[q] == '+')) sign = source_[q++];
      q += whitespace_run(source_, q);
      if (!starts_with(q, "endraw")) continue;
      q += 6;
      q += whitespace_run(source_, q);
      bool strip_after = starts_with(q, "-%}");
      bool keep = starts_with(q, "+%}");
      if (!strip_after && !keep && !starts_with(q, "%}")) continue;
      std::string_view text = source_.substr(body, p - body);
      emit_data(strip_before_tag(text, sign, false), p);
      pos_ = p;
      std::size_t end = q + (strip_after || keep ? 3 : 2);
      finish_tag_end(end, strip_after, !strip_after && !keep && settings_.trim_blocks);
      return;
    }
    // Reported at the line of the raw opener, since line_ has not moved past it.
    syntax_error("Missing end of raw directive", line_);
  }

  // balancing_ is reset for each tag. A closer is only tried when every bracket opened in the tag
  // is closed, so in "{{ {'a': 1} }}" the inner "}" closes the dict. Running out of source leaves
  // the tag unclosed without an error here.
  void lex_tag(const TagStart& tag) {
    bool is_block = tag.kind == TagKind::Block;
    push(is_block ? TokenType::BlockBegin : TokenType::VariableBegin, is_block ? "{%" : "{{");
    pos_ = tag.body;
    balancing_.clear();
    while (pos_ < source_.size()) {
      auto c = static_cast<unsigned char>(source_[pos_]);
      // Whitespace never starts a tag's end, so it may go first.
      if (c == ' ') {
        ++pos_;
        continue;
      }
      // Non-ASCII bytes always go to whitespace_run; if that finds no whitespace, the byte is
      // lexed as a token.
      std::size_t ws = c < 0x80 && !is_ascii_whitespace(c) ? 0 : whitespace_run(source_, pos_);
      if (ws > 0) {
        line_ += count_newlines(source_.substr(pos_, ws));
        pos_ += ws;
        continue;
      }
      bool may_end = c == '%' || c == '}' || c == '-' || c == '+';
      // When no closer matches, the character is lexed as an operator, for example "-" as
      // subtraction.
      if (may_end && balancing_.empty() && lex_tag_end(is_block)) return;
      lex_tag_token();
    }
    // Jinja2 lets the token stream end inside a tag; the parser reports it.
  }

  // Block tags accept "+%}", "-%}" and "%}", and only the plain "%}" applies trim_blocks. Variable
  // tags accept "-}}" and "}}"; in "+}}" the "+" is lexed as an operator.
  bool lex_tag_end(bool is_block) {
    if (is_block) {
      if (starts_with(pos_, "+%}")) return close_tag(TokenType::BlockEnd, 3, false, false);
      if (starts_with(pos_, "-%}")) return close_tag(TokenType::BlockEnd, 3, true, false);
      if (starts_with(pos_, "%}")) return close_tag(TokenType::BlockEnd, 2, false, settings_.trim_blocks);
      return false;
    }
    if (starts_with(pos_, "-}}")) return close_tag(TokenType::VariableEnd, 3, true, false);
    if (starts_with(pos_, "}}")) return close_tag(TokenType::VariableEnd, 2, false, false);
    return false;
  }

  // The end token is pushed before finish_tag_end advances line_, so it carries the line of the
  // closer.
  bool close_tag(TokenType type, std::size_t length, bool strip_after, bool trim_newline) {
    push(type, type == TokenType::BlockEnd ? "%}" : "}}");
    finish_tag_end(pos_ + length, strip_after, trim_newline);
    return true;
  }

  void lex_tag_token() {
    auto c = static_cast<unsigned char>(source_[pos_]);
    // The digit test comes before the word test because digits are also word characters.
    if (is_digit(static_cast<char>(c))) return lex_number();
    if (c < 0x80 ? is_ascii_word(c) : name_character_at(source_, pos_) != 0) return lex_name();
    if (c == '\'' || c == '"') return lex_string();
    if (const OperatorSpelling* op = match_operator(source_.substr(pos_))) {
      track_brackets(op->type);
      push(op->type, op->text);
      pos_ += op->text.size();
      return;
    }
    fail_unexpected_char();
  }

  [[noreturn]] void fail_unexpected_char() const {
    // The quoted character is a whole UTF-8 character when valid, else one byte. The position is a
    // byte offset into the normalized source.
    std::size_t len = std::max<std::size_t>(1, text::valid_sequence_length(source_, pos_));
    syntax_error("unexpected char '" + std::string(source_.substr(pos_, len)) + "' at " + std::to_string(pos_), line_);
  }

  // Openers push the closer they expect, and a closer must match the innermost one. Example: "(]"
  // gives "unexpected ']', expected ')'". The closer is read from source_[pos_], so this runs
  // before pos_ advances.
  void track_brackets(TokenType type) {
    switch (type) {
      case TokenType::LBrace: balancing_.push_back('}'); return;
      case TokenType::LParen: balancing_.push_back(')'); return;
      case TokenType::LBracket: balancing_.push_back(']'); return;
      case TokenType::RBrace:
      case TokenType::RParen:
      case TokenType::RBracket: {
        char got = source_[pos_];
        if (balancing_.empty()) syntax_error(std::string("unexpected '") + got + "'", line_);
        char expected = balancing_.back();
        balancing_.pop_back();
        if (expected != got) syntax_error(std::string("unexpected '") + got + "', expected '" + expected + "'", line_);
        return;
      }
      default: return;
    }
  }

  // Digits with single underscores between them; returns the end.
  std::size_t digit_run(std::size_t p) const {
    if (p >= source_.size() || !is_digit(source_[p])) return p;
    while (p < source_.size()) {
      if (is_digit(source_[p])) {
        ++p;
      } else if (source_[p] == '_' && p + 1 < source_.size() && is_digit(source_[p + 1])) {
        ++p;
      } else {
        break;
      }
    }
    return p;
  }

  // Returns start when there is no float. A float needs digits then "." and a digit, or an
  // exponent with digits. Example: "2.5e-3" is taken whole, while in "1.5e" the "e" is left out.
  // Digits right after "." are never a float, so "a.1.2" lexes 1 and 2 as integers.
  std::size_t float_end(std::size_t start) const {
    if (start > 0 && source_[start - 1] == '.') return start;
    std::size_t p = digit_run(start);
    std::size_t fraction_end = p;
    if (p + 1 < source_.size() && source_[p] == '.' && is_digit(source_[p + 1])) fraction_end = digit_run(p + 1);
    std::size_t q = fraction_end;
    if (q < source_.size() && (source_[q] == 'e' || source_[q] == 'E')) {
      ++q;
      if (q < source_.size() && (source_[q] == '+' || source_[q] == '-')) ++q;
      std::size_t exp_end = digit_run(q);
      if (exp_end > q) return exp_end;
    }
    return fraction_end > p ? fraction_end : start;
  }

  // The characters of source_[from, to) without underscores, in scratch_.
  const std::string& digits_of(std::size_t from, std::size_t to) {
    scratch_.clear();
    for (std::size_t i = from; i < to; ++i) {
      if (source_[i] != '_') scratch_ += source_[i];
    }
    return scratch_;
  }

  void lex_number() {
    std::size_t start = pos_;
    std::size_t end = float_end(start);
    if (end > start) {
      // The token text keeps the source spelling, underscores included; number holds the parsed
      // value.
      push(TokenType::Float, source_.substr(start, end - start)).number = std::strtod(digits_of(start, end).c_str(), nullptr);
      pos_ = end;
      return;
    }
    int base = 10;
    std::size_t p = start;
    // OR-ing with 0x20 lowercases the prefix letter, so "0X1F" is read like "0x1f".
    char prefix = p + 1 < source_.size() && source_[p] == '0' ? static_cast<char>(source_[p + 1] | 0x20) : 0;
    if (prefix == 'b' || prefix == 'o' || prefix == 'x') {
      base = prefix == 'b' ? 2 : prefix == 'o' ? 8 : 16;
      std::size_t q = p + 2;
      auto valid = [&](char ch) {
        ch = static_cast<char>(ch | 0x20);
        int v = is_digit(ch) ? ch - '0' : (ch >= 'a' && ch <= 'f') ? ch - 'a' + 10 : 99;
        return v < base;
      };
      while (q < source_.size() && (valid(source_[q]) || (source_[q] == '_' && q + 1 < source_.size() && valid(source_[q + 1])))) ++q;
      if (q > p + 2) {
        end = q;
        p += 2;
      } else {
        // A prefix with no valid digit after it is not taken: "0x" lexes as integer 0, then the
        // name "x".
        base = 10;
      }
    }
    if (base == 10) {
      // Decimal numbers starting with "0" take only zeros: "007" gives "00" (value 0), and "7"
      // becomes the next token.
      if (source_[start] == '0') {
        end = start + 1;
        while (end < source_.size() && (source_[end] == '0' || (source_[end] == '_' && end + 1 < source_.size() && source_[end + 1] == '0'))) ++end;
      } else {
        end = digit_run(start);
      }
    }
    const std::string& digits = digits_of(p, end);
    errno = 0;
    unsigned long long value = std::strtoull(digits.c_str(), nullptr, base);
    // Values above INT64_MAX, or beyond unsigned long long, are kept as text. The text is the
    // cleaned digits without the prefix, copied to the arena, together with the base. Example:
    // "0xFFFF_FFFF_FFFF_FFFF" gives "FFFFFFFFFFFFFFFF" in base 16.
    if (errno == ERANGE || value > static_cast<unsigned long long>(INT64_MAX)) {
      Token& token = push(TokenType::Integer, arena_.copy(digits));
      token.big = true;
      token.base = static_cast<std::uint8_t>(base);
    } else {
      push(TokenType::Integer, source_.substr(start, end - start)).integer = static_cast<std::int64_t>(value);
    }
    pos_ = end;
  }

  // ASCII word characters and Unicode name characters extend the name, and an invalid UTF-8 byte
  // ends it. Only names with non-ASCII characters need the full identifier check.
  void lex_name() {
    std::size_t end = pos_;
    bool ascii = true;
    while (end < source_.size()) {
      auto c = static_cast<unsigned char>(source_[end]);
      if (c < 0x80) {
        if (!is_ascii_word(c)) break;
        ++end;
      } else {
        if (!name_character_at(source_, end)) break;
        ascii = false;
        end += text::valid_sequence_length(source_, end);
      }
    }
    std::string_view name = source_.substr(pos_, end - pos_);
    // An ASCII name starts with a letter or an underscore (digits start
    // numbers), which makes it an identifier.
    if (!ascii && !is_identifier(name)) syntax_error("Invalid character in identifier", line_);
    push(TokenType::Name, name);
    pos_ = end;
  }

  void lex_string() {
    char quote = source_[pos_];
    // Fast path: when no backslash comes before the next matching quote, the body is a view into
    // source_ and needs no decoding.
    std::size_t p = source_.find(quote, pos_ + 1);
    bool escaped = p != std::string_view::npos && source_.substr(pos_ + 1, p - pos_ - 1).find('\\') != std::string_view::npos;
    if (escaped) {
      // A backslash may escape the quote: walk the literal.
      for (p = pos_ + 1; p < source_.size() && source_[p] != quote; ++p) {
        if (source_[p] == '\\') ++p;
      }
    }
    // An unterminated literal is reported at its opening quote, because pos_ has not moved.
    if (p >= source_.size()) fail_unexpected_char();
    std::string_view body = source_.substr(pos_ + 1, p - pos_ - 1);
    if (escaped) {
      decode_string_literal(body, line_, scratch_);
      // Decoded text is copied out of scratch_ into the arena, because scratch_ is overwritten by
      // the next literal or number.
      push(TokenType::String, arena_.copy(scratch_));
    } else {
      push(TokenType::String, body);
    }
    // Literal line breaks may appear inside strings, so line_ counts them.
    line_ += count_newlines(body);
    pos_ = p + 1;
  }

  LexerSettings settings_;
  Arena& arena_;
  std::string_view source_;  // the normalized text, in the arena
  std::size_t pos_ = 0;
  int line_ = 1;
  // True at the start of the source and after a tag that consumed a line break; strip_before_tag
  // uses it for lstrip_blocks.
  bool line_starting_ = true;
  std::vector<Token>* tokens_ = nullptr;
  // Closing brackets still expected, innermost last.
  std::string balancing_;  // the closing brackets the tag still needs, innermost last
  std::string scratch_;          // decoded text on its way to the arena
};


// Operator types are named by their spelling, such as "**" for Pow; the other types get fixed
// phrases.
std::string describe_token_type(TokenType type) {
  for (const auto& op : kOperators) {
    if (op.type == type) return std::string(op.text);
  }
  switch (type) {
    case TokenType::Data: return "template data / text";
    case TokenType::VariableBegin: return "begin of print statement";
    case TokenType::VariableEnd: return "end of print statement";
    case TokenType::BlockBegin: return "begin of statement block";
    case TokenType::BlockEnd: return "end of statement block";
    case TokenType::Name: return "name";
    case TokenType::String: return "string";
    case TokenType::Integer: return "integer";
    case TokenType::Float: return "float";
    case TokenType::Eof: return "end of template";
    default: return "token";
  }
}

// Names are described by their own text rather than "name".
std::string describe_token(const Token& token) {
  if (token.type == TokenType::Name) return std::string(token.text);
  return describe_token_type(token.type);
}

// next_ and end_ point into window_, so they are reset after each change to the vector, since
// erase and push can move its storage.
TokenStream::TokenStream(std::string_view source, const LexerSettings& settings, Arena& arena)
    : lexer_(std::make_unique<Lexer>(source, settings, arena)) {
  window_.reserve(64);
  next_ = end_ = window_.data();
}

TokenStream::~TokenStream() = default;

// Returns the token `offset` places after next_, lexing more tags until enough are present. Once
// Eof is in the window, no more tokens are lexed, and any further offset returns that final Eof.
const Token& TokenStream::fill(std::size_t offset) {
  while (static_cast<std::size_t>(end_ - next_) <= offset) {
    // Stops after Eof, because produce would append another Eof on each call.
    if (!window_.empty() && window_.back().type == TokenType::Eof) break;
    // Consumed tokens go before the next tag comes in; the window then holds
    // at most one tag and the rest of the one before.
    window_.erase(window_.begin(), window_.begin() + (next_ - window_.data()));
    lexer_->produce(window_);
    next_ = window_.data();
    end_ = next_ + window_.size();
  }
  return static_cast<std::size_t>(end_ - next_) > offset ? next_[offset] : window_.back();
}

}  // namespace zelvan_orvale::jinja
