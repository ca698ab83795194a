/*
 * Finds the earliest special token in text. Tokens are indexed by their first byte and, within
 * each byte, tried longest first. The scan is one pass over the bytes from `from`. It returns at
 * the first complete match. Otherwise it records the first position where the rest of the text is
 * a proper prefix of a token, so later scans of grown text can start there.
 */
#include "parsing/token_matcher.hpp"

#include <algorithm>

#include "text/utf8.hpp"

namespace zelvan_orvale::parsing {
namespace {

unsigned char byte_at(std::string_view text, std::size_t pos) { return static_cast<unsigned char>(text[pos]); }

}  // namespace

TokenMatcher::TokenMatcher(const std::map<std::string, FilterMode>& tokens) {
  for (const auto& [token, mode] : tokens) {
    if (token.empty()) continue;
    tokens_.push_back({token, mode});
    longest_ = std::max(longest_, token.size());
  }
  for (std::size_t i = 0; i < tokens_.size(); ++i) {
    unsigned char first = byte_at(tokens_[i].text, 0);
    first_byte_table_[first] = true;
    by_first_byte_[first].push_back(i);
  }
  for (auto& bucket : by_first_byte_) {
    // A stable sort keeps the map's lexicographic order among tokens of equal length.
    std::stable_sort(bucket.begin(), bucket.end(),
                     [&](std::size_t a, std::size_t b) { return tokens_[a].text.size() > tokens_[b].text.size(); });
  }
}

TokenScan TokenMatcher::scan(std::string_view text, std::size_t from, bool skip_answer_tokens) const {
  std::optional<std::size_t> partial;
  for (std::size_t pos = from; pos < text.size(); ++pos) {
    unsigned char byte = byte_at(text, pos);
    if (!first_byte_table_[byte]) continue;
    std::string_view rest = text.substr(pos);
    for (std::size_t index : by_first_byte_[byte]) {
      const Entry& entry = tokens_[index];
      if (skipped(entry, skip_answer_tokens)) continue;
      if (rest.size() >= entry.text.size()) {
        // Because each bucket is sorted longest first, the first token that matches at a position
        // is the longest one there.
        if (rest.starts_with(entry.text)) return {TokenMatch{pos, entry.text, entry.mode}, false, pos};
      } else if (!partial && std::string_view(entry.text).starts_with(rest) && text::is_char_boundary(entry.text, rest.size())) {
        partial = pos;
      }
    }
  }
  // Without a partial match, resume is the text size, so nothing already scanned is looked at
  // again.
  return {std::nullopt, partial.has_value(), partial.value_or(text.size())};
}

}  // namespace zelvan_orvale::parsing
