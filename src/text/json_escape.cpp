/*
 * Escapes text for use between the quotes of a JSON string. needs_escape picks out control bytes,
 * quote and backslash, append_escape writes one escape, and the public functions scan the text for
 * such bytes.
 */
#include "text/json_escape.hpp"

namespace zelvan_orvale::text {

namespace {

bool needs_escape(char ch) { return static_cast<unsigned char>(ch) < 0x20 || ch == '"' || ch == '\\'; }

void append_escape(std::string& out, char ch) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (ch) {
    case '\b': out += "\\b"; break;
    case '\t': out += "\\t"; break;
    case '\n': out += "\\n"; break;
    case '\f': out += "\\f"; break;
    case '\r': out += "\\r"; break;
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    default:
      out += "\\u00";
      out += kHex[(ch >> 4) & 0xF];
      out += kHex[ch & 0xF];
  }
}

}  // namespace

// Runs of characters that need no escape are appended at once.
void append_json_escaped(std::string& out, std::string_view text) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!needs_escape(text[i])) continue;
    out.append(text, run, i - run);
    append_escape(out, text[i]);
    // run marks where the pending unescaped span starts; for a"b the "a" is appended, then \", and
    // run moves past the quote.
    run = i + 1;
  }
  out.append(text, run, text.size() - run);
}

bool has_json_escapes(std::string_view text) {
  for (char ch : text) {
    if (needs_escape(ch)) return true;
  }
  return false;
}

std::string json_escape_string(std::string_view text) {
  std::string out;
  // The output is at least as long as the input, since escaping only ever lengthens it.
  out.reserve(text.size());
  append_json_escaped(out, text);
  return out;
}

}  // namespace zelvan_orvale::text
