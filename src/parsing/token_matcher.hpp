// The filter's special tokens and stop sequences, indexed by first byte so that
// one pass over new bytes finds the earliest token.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelvan_orvale/parsing/types.hpp"

namespace zelvan_orvale::parsing {

struct TokenMatch {
  std::size_t position = 0;
  std::string_view token;
  FilterMode mode = FilterMode::Plain;
};

// The outcome of scanning text for tokens: the earliest complete one, or else
// whether the text ends with the beginning of one and where that begins (a
// later scan of the grown text need not look before it).
struct TokenScan {
  std::optional<TokenMatch> match;
  bool ends_with_partial = false;
  std::size_t resume = 0;
};

class TokenMatcher {
 public:
  TokenMatcher() = default;
  // Empty tokens can never match and are left out.
  explicit TokenMatcher(const std::map<std::string, FilterMode>& tokens);

  bool empty() const { return tokens_.empty(); }
  std::size_t longest_token() const { return longest_; }

  // Scans from `from` for the earliest token; at one position the longest
  // token wins. Tokens mapped to `Answer` are skipped when
  // `skip_answer_tokens` is set (they are ordinary text in answer modes).
  TokenScan scan(std::string_view text, std::size_t from, bool skip_answer_tokens) const;

  std::optional<TokenMatch> find_first(std::string_view text, std::size_t from, bool skip_answer_tokens) const {
    return scan(text, from, skip_answer_tokens).match;
  }

 private:
  struct Entry {
    std::string text;
    FilterMode mode;
  };
  bool skipped(const Entry& entry, bool skip_answer_tokens) const {
    return skip_answer_tokens && entry.mode == FilterMode::Answer;
  }

  std::vector<Entry> tokens_;
  // Indices into tokens_ per first byte, longest token first.
  std::array<std::vector<std::size_t>, 256> by_first_byte_{};
  std::array<bool, 256> first_byte_table_{};
  std::size_t longest_ = 0;
};

}  // namespace zelvan_orvale::parsing
