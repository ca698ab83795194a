/*
 * Applies the special-token table to plain text and to JSON. escape_special_tokens copies the text
 * and runs each entry over the result of the one before, through replace_all for a key or
 * insert_between_characters for the empty key. escaped_text and escaped_document skip that copy
 * when nothing can change and borrow the caller's value instead. The two JSON functions call each
 * other: objects are rebuilt through OrderedObjectBuilder so escaped keys keep their order, arrays
 * are rebuilt item by item, and strings go through escape_special_tokens.
 */
#include "templating/escaping.hpp"

#include <algorithm>

#include "templating/json_build.hpp"
#include "text/utf8.hpp"

namespace zelvan_orvale::templating {
namespace {

using json = nlohmann::ordered_json;

// Searching resumes after each replaced key, so a replacement that contains the key is never
// rescanned. For example, key "<|" with "< |" on "a<|b" appends "a" and "< |", sets copied to 3,
// and then appends "b".
void replace_all(std::string& text, std::string_view key, std::string_view replacement) {
  std::size_t found = text.find(key);
  if (found == std::string::npos) return;
  // A one-byte key and replacement cannot change the length, so bytes are swapped in place from
  // the first hit, with no new buffer.
  if (key.size() == 1 && replacement.size() == 1) {
    std::replace(text.begin() + static_cast<std::ptrdiff_t>(found), text.end(), key[0], replacement[0]);
    return;
  }
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  while (found != std::string::npos) {
    out.append(text, copied, found - copied).append(replacement);
    copied = found + key.size();
    found = text.find(key, copied);
  }
  out.append(text, copied);
  text = std::move(out);
}

// The replacement before every character (a whole UTF-8 sequence; an invalid
// byte counts as one) and once at the end.
void insert_between_characters(std::string& text, std::string_view replacement) {
  std::string out;
  // Every character is at least one byte, so this reservation is an upper bound on the output
  // size.
  out.reserve(text.size() * (replacement.size() + 1) + replacement.size());
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t length = std::max<std::size_t>(text::valid_sequence_length(text, pos), 1);
    out.append(replacement).append(text, pos, length);
    pos += length;
  }
  out.append(replacement);
  text = std::move(out);
}

}  // namespace

std::string escape_special_tokens(std::string_view text, const SpecialTokenEscapes& table) {
  std::string escaped(text);
  for (const auto& [key, replacement] : table) {
    if (key.empty()) insert_between_characters(escaped, replacement);
    else replace_all(escaped, key, replacement);
  }
  return escaped;
}

Held<std::string> escaped_text(const std::string& text, const SpecialTokenEscapes& table) {
  // Entries apply in turn to the output of the one before: when no key occurs
  // in the text, none changes it.
  bool applies = std::any_of(table.begin(), table.end(), [&](const auto& entry) {
    // An empty key counts as applying even to empty text, since its replacement is always appended
    // at the end.
    return entry.first.empty() || text.find(entry.first) != std::string::npos;
  });
  return applies ? Held<std::string>::made(escape_special_tokens(text, table)) : Held<std::string>::borrowed(text);
}

Held<json> escaped_document(const json& document, const SpecialTokenEscapes& table) {
  return table.empty() ? Held<json>::borrowed(document) : Held<json>::made(escape_document_special_tokens(document, table));
}

json escape_value_special_tokens(const json& value, const SpecialTokenEscapes& table) {
  if (table.empty()) return value;
  switch (value.type()) {
    case json::value_t::string: return escape_special_tokens(value.get_ref<const std::string&>(), table);
    case json::value_t::object: return escape_document_special_tokens(value, table);
    case json::value_t::array: {
      json escaped = json::array();
      escaped.get_ref<json::array_t&>().reserve(value.size());
      for (const json& item : value) escaped.push_back(escape_value_special_tokens(item, table));
      return escaped;
    }
    default: return value;
  }
}

json escape_document_special_tokens(const json& document, const SpecialTokenEscapes& table) {
  if (table.empty()) return document;
  OrderedObjectBuilder escaped;
  escaped.reserve(document.size());
  for (auto it = document.begin(); it != document.end(); ++it) {
    escaped.set(escape_special_tokens(it.key(), table), escape_value_special_tokens(it.value(), table));
  }
  return escaped.take();
}

}  // namespace zelvan_orvale::templating
