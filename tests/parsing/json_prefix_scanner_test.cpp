/*
 * Tests JsonPrefixScanner, which is fed text piece by piece and reports where the first complete
 * JSON value ends. A brute-force reference finds the shortest prefix that nlohmann::json::accept
 * takes. Random texts built from JSON fragments are fed in random pieces and must agree with that
 * reference. Fixed cases check real values, escapes, surrogates, invalid input and deep nesting.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>

#include "parsing/json_prefix_scanner.hpp"

namespace zelvan_orvale::parsing {
namespace {

// The reference: the shortest prefix that a full JSON parser accepts.
std::optional<std::size_t> first_complete_prefix(const std::string& text) {
  // Trying every length k from 1 up returns the smallest accepted one; the cost is quadratic,
  // which suits these short texts.
  for (std::size_t k = 1; k <= text.size(); ++k) {
    if (nlohmann::json::accept(text.substr(0, k))) return k;
  }
  return std::nullopt;
}

std::optional<std::size_t> scan_in_pieces(const std::string& text, std::mt19937& rng) {
  // Pieces of 1 to 4 bytes exercise tokens split at every point. feed returns an offset within the
  // current piece, so pos is added to turn it into an offset in the whole text.
  JsonPrefixScanner scanner;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t piece = 1 + rng() % 4;
    if (auto end = scanner.feed(std::string_view(text).substr(pos, piece))) return pos + *end;
    pos += piece;
  }
  return std::nullopt;
}

TEST(JsonPrefixScanner, AgreesWithAFullParserOnRandomPrefixes) {
  const std::vector<std::string> atoms = {"{", "}", "[", "]", "\"", ":", ",", "0", "1", "9", "-", "+", ".", "e", "E",
                                          "true", "fals", "null", "\\", "\\u", "d83d", "de00", "00e9", "/", "b", "n",
                                          " ", "\n", "\t", "x", "\xC3\xA9", "\"a\"", "\\\"", "12", "\x01"};
  std::mt19937 rng(11);
  for (int round = 0; round < 60000; ++round) {
    std::string text;
    // Each text has 1 to 10 fragments, so many are invalid or unfinished and both sides must
    // return nullopt.
    std::size_t length = 1 + rng() % 10;
    for (std::size_t i = 0; i < length; ++i) text += atoms[rng() % atoms.size()];
    ASSERT_EQ(scan_in_pieces(text, rng), first_complete_prefix(text)) << text;
  }
}

TEST(JsonPrefixScanner, FindsTheEndOfRealValues) {
  struct Case {
    std::string text;
    std::optional<std::size_t> end;
  };
  // A number counts as complete once a prefix is accepted. "12345" ends at 1, and "-0.5" ends at
  // 2, because "-" alone is not a value but "-0" is. "true]" ends at 4.
  const Case cases[] = {
      {R"({"a": [1, 2.5e-3, "x}", {"b": null}]} tail)", 37},
      {R"("caf\u00e9 \"q\"", 1)", 17},
      {"  [ ]", 5},
      {"12345", 1},      // a number is a whole document after its first digit
      {"-0.5", 2},
      {"true]", 4},
      {R"("\ud83d\ude00")", 14},
      {R"("\ude00")", std::nullopt},  // a low surrogate alone
      {R"({"a" 1})", std::nullopt},
      {"[01]", std::nullopt},
      {"\"line\nbreak\"", std::nullopt},  // control characters must be escaped
      {std::string(100000, '[') + std::string(100000, ']'), 200000},  // deep nesting, no recursion
  };
  for (const auto& c : cases) {
    JsonPrefixScanner scanner;
    EXPECT_EQ(scanner.feed(c.text), c.end) << c.text.substr(0, 40);
  }
}

}  // namespace
}  // namespace zelvan_orvale::parsing
