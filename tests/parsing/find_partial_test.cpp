/*
 * Tests the matchers the filter uses to find tags and tokens in pending text: find_partial over a
 * pattern list, trailing_prefix_length, TokenMatcher's find_first and scan, and GrowingSearch,
 * which reuses earlier work as the text grows. The checks show that a complete match beats an
 * earlier partial one, that partial prefixes end on UTF-8 boundaries, and that tokens are chosen
 * earliest first, then longest. They also show that the growing search agrees with
 * std::string_view::find under random growth and consumption.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "parsing/find_partial.hpp"
#include "parsing/pending_buffer.hpp"
#include "parsing/token_matcher.hpp"

namespace zelvan_orvale::parsing {
namespace {

TEST(FindPartial, FullMatchesWinOverEarlierPartials) {
  std::string_view patterns[] = {"<co>", "</co: "};
  struct Case {
    std::string_view text;
    PartialMatch::Kind kind;
    std::size_t position;
    std::size_t pattern;
  };
  // In "a </co: x <co>" the earliest full match is pattern 1 at 2. A trailing "</c" or "<" is only
  // a partial match at its own position, and pattern_index is checked only for full matches.
  const Case cases[] = {
      {"a <co>b</co: 1>", PartialMatch::Kind::Full, 2, 0},
      {"a </co: x <co>", PartialMatch::Kind::Full, 2, 1},
      {"abc </c", PartialMatch::Kind::Partial, 4, 0},
      {"abc <", PartialMatch::Kind::Partial, 4, 0},
      {"abc", PartialMatch::Kind::None, 0, 0},
      {"", PartialMatch::Kind::None, 0, 0},
  };
  for (const auto& c : cases) {
    PartialMatch match = find_partial(patterns, c.text);
    EXPECT_EQ(match.kind, c.kind) << c.text;
    EXPECT_EQ(match.position, c.position) << c.text;
    if (match.is_full()) {
      EXPECT_EQ(match.pattern_index, c.pattern) << c.text;
    }
  }
  // An empty pattern list never matches.
  EXPECT_EQ(find_partial(std::span<const std::string_view>{}, "x").kind, PartialMatch::Kind::None);
}

TEST(FindPartial, PartialPrefixesEndOnCharacterBoundaries) {
  // "é" is two bytes; its first byte alone is not a prefix worth waiting for.
  EXPECT_EQ(trailing_prefix_length("\xC3\xA9tape", "x\xC3"), 0u);
  EXPECT_EQ(trailing_prefix_length("\xC3\xA9tape", "x\xC3\xA9t"), 3u);
  EXPECT_EQ(trailing_prefix_length("abc", "xab"), 2u);
  EXPECT_EQ(trailing_prefix_length("abc", "abc"), 0u);  // a whole match is not a partial one
}

TEST(TokenMatcher, EarliestTokenWinsThenTheLongest) {
  TokenMatcher matcher({{"<|A|>", FilterMode::Reasoning}, {"<|A|><|B|>", FilterMode::Ignore}, {"B", FilterMode::Answer}});
  // Both tokens start at 2, and the longer "<|A|><|B|>" wins.
  auto match = matcher.find_first("xx<|A|><|B|>B", 0, false);
  ASSERT_TRUE(match);
  EXPECT_EQ(match->position, 2u);
  EXPECT_EQ(match->token, "<|A|><|B|>");
  // Answer tokens can be skipped.
  auto skipping = matcher.find_first("B <|A|>", 0, true);
  ASSERT_TRUE(skipping);
  EXPECT_EQ(skipping->token, "<|A|>");
  // "<|A" could still grow into a token, so the next scan resumes at 5, where it starts; with "<x"
  // there is no prefix, and resume is the end, 7.
  TokenScan partial = matcher.scan("text <|A", 0, false);
  EXPECT_FALSE(partial.match);
  EXPECT_TRUE(partial.ends_with_partial);
  EXPECT_EQ(partial.resume, 5u);
  TokenScan none = matcher.scan("text <x", 0, false);
  EXPECT_FALSE(none.ends_with_partial);
  EXPECT_EQ(none.resume, 7u);
}

TEST(TokenMatcher, EmptyTokensNeverMatch) {
  // An empty token is discarded, so the matcher holds nothing.
  TokenMatcher matcher({{"", FilterMode::ExclusiveStop}});
  EXPECT_TRUE(matcher.empty());
  EXPECT_FALSE(matcher.find_first("abc", 0, false));
}

// The remembered search must answer exactly as a fresh search of the whole
// pending text, however the text grows and is consumed.
TEST(GrowingSearch, AgreesWithAFreshSearchOnGrowingText) {
  // A fixed seed makes every failure reproducible.
  std::mt19937 rng(7);
  const std::string alphabet = "<co>/: x";
  for (int round = 0; round < 300; ++round) {
    GrowingSearch search("</co: ");
    std::string stream;
    std::uint64_t start = 0;
    for (int step = 0; step < 40; ++step) {
      int grow = static_cast<int>(rng() % 5);
      for (int i = 0; i < grow; ++i) stream.push_back(alphabet[rng() % alphabet.size()]);
      // Advancing start by up to the remaining length simulates consumed text; the search is told
      // the new absolute start alongside the shortened view.
      if (rng() % 4 == 0) start += rng() % (stream.size() - start + 1);
      std::string_view text = std::string_view(stream).substr(start);
      std::size_t from = rng() % 3 == 0 ? rng() % (text.size() + 1) : 0;
      ASSERT_EQ(search.find(text, start, from), text.find("</co: ", from)) << stream << " from " << from;
    }
  }
}

}  // namespace
}  // namespace zelvan_orvale::parsing
