/*
 * Checks FilterOptions: the plain defaults, how the fmt3, fmt4 and fmt5 presets replace one
 * another's tool markup when chained, how further presets such as handle_rag add tokens on top of
 * earlier settings, and how no_tools, the stop-list setters and remove_token change the token
 * table and flush token. Builder calls chain left to right, and a later preset wins where two of
 * them clash.
 */
#include <gtest/gtest.h>

#include "zelvan_orvale/parsing/options.hpp"

namespace zelvan_orvale::parsing {
namespace {

TEST(FilterOptions, DefaultsAreThoseOfAPlainFilter) {
  FilterOptions options;
  EXPECT_EQ(options.chunk_size, 1u);
  EXPECT_TRUE(options.zorl_decode_xml_text);
  EXPECT_FALSE(options.right_trimmed || options.left_trimmed || options.stream_tool_actions || options.zorl_nested_xml);
  EXPECT_TRUE(options.special_tokens.empty());
  EXPECT_EQ(options.initial_mode, FilterMode::Plain);
  EXPECT_FALSE(options.flush_token);
}

TEST(FilterOptions, GenerationPresetsSwapTheirToolMarkup) {
  // fmt3 strips the zorl tool-call tags and flag that fmt5 set, then installs its own action token
  // and its GroundedAnswer start mode.
  FilterOptions fmt3_after_fmt5 = FilterOptions().fmt5().fmt3();
  EXPECT_FALSE(fmt3_after_fmt5.special_tokens.contains("<zorl:tool_calls>"));
  EXPECT_FALSE(fmt3_after_fmt5.special_tokens.contains("</zorl:tool_calls>"));
  EXPECT_FALSE(fmt3_after_fmt5.zorl_tool_calls);
  EXPECT_EQ(fmt3_after_fmt5.special_tokens.at("<|START_ACTION|>"), FilterMode::ToolAction);
  EXPECT_EQ(fmt3_after_fmt5.initial_mode, FilterMode::GroundedAnswer);
  // fmt3 does not know the text tokens; fmt5's stay.
  EXPECT_TRUE(fmt3_after_fmt5.special_tokens.contains("<|START_TEXT|>"));

  // In the reverse order, fmt5 drops fmt3's action tokens and turns off zorl decoding of XML text,
  // which is on by default.
  FilterOptions fmt5_after_fmt3 = FilterOptions().fmt3().fmt5();
  EXPECT_FALSE(fmt5_after_fmt3.special_tokens.contains("<|START_ACTION|>"));
  EXPECT_FALSE(fmt5_after_fmt3.special_tokens.contains("<|END_ACTION|>"));
  EXPECT_TRUE(fmt5_after_fmt3.zorl_tool_calls && fmt5_after_fmt3.zorl_nested_xml);
  EXPECT_FALSE(fmt5_after_fmt3.zorl_decode_xml_text);
  EXPECT_EQ(fmt5_after_fmt3.initial_mode, FilterMode::Reasoning);
}

TEST(FilterOptions, PresetsAddToWhatIsThere) {
  // After fmt3 and handle_rag there are eight entries in total. handle_rag moves the start mode to
  // Ignore, tool actions are streamed, and the earlier left trim and chunk size survive.
  FilterOptions options = FilterOptions().with_left_trimmed().with_chunk_size(4).fmt3().handle_rag();
  EXPECT_EQ(options.initial_mode, FilterMode::Ignore);
  EXPECT_EQ(options.special_tokens.size(), 8u);
  EXPECT_EQ(options.special_tokens.at("Answer:"), FilterMode::Answer);
  EXPECT_EQ(options.special_tokens.at("<|END_RESPONSE|>"), FilterMode::Ignore);
  EXPECT_TRUE(options.left_trimmed);
  EXPECT_EQ(options.chunk_size, 4u);
  EXPECT_TRUE(options.stream_tool_actions);

  FilterOptions search = FilterOptions().handle_search_query();
  EXPECT_EQ(search.special_tokens.at("\n"), FilterMode::SearchQuerySeparator);
  EXPECT_EQ(FilterOptions().handle_multi_hop().special_tokens.at("Cited Documents:"), FilterMode::Ignore);
}

TEST(FilterOptions, NoToolsRemovesToolMarkupAndFlushesAtEndOfThinking) {
  // Without a generation preset there is no end-of-thinking token, so no_tools leaves flush_token
  // empty. After fmt4 it flushes at fmt4's end-of-thinking token.
  EXPECT_FALSE(FilterOptions().no_tools().flush_token);
  FilterOptions options = FilterOptions().fmt4().no_tools();
  EXPECT_EQ(options.flush_token, "<|END_THINKING|>");
  EXPECT_FALSE(options.special_tokens.contains("<|START_ACTION|>"));
  EXPECT_FALSE(FilterOptions().fmt5().no_tools().special_tokens.contains("<zorl:tool_calls>"));
}

TEST(FilterOptions, StopListsAreReplacedAndRemoveTokenLeavesStops) {
  // A second call to a stop setter replaces the list rather than appending to it. remove_token
  // leaves the stop list alone, and removing a token that is absent is not an error.
  FilterOptions options = FilterOptions().with_inclusive_stops({"a"}).with_inclusive_stops({"b"});
  EXPECT_EQ(options.inclusive_stops, std::vector<std::string>{"b"});
  options.with_exclusive_stops({"STOP"}).remove_token("STOP").remove_token("absent");
  EXPECT_EQ(options.exclusive_stops, std::vector<std::string>{"STOP"});
}

}  // namespace
}  // namespace zelvan_orvale::parsing
