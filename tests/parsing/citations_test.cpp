/*
 * Tests how a filter lifts citation markup out of model output. Bracket and legacy tags are
 * removed from the emitted text and become citation records with start and end positions, the
 * cited text and source lists. Small helpers build the options for the two tag formats, build
 * expected citation values, and run one write through a fresh filter before aggregating its
 * outputs. The tests cover position counting in code points or UTF-16 units within each section,
 * citations that are still open while streaming, partial tags that are held back, malformed source
 * lists and their logged warnings, document id lookup, and citations inside reasoning.
 */
#include <gtest/gtest.h>

#include "filter_test_support.hpp"
#include "log_capture.hpp"

namespace zelvan_orvale::parsing {
namespace {

using zelvan_orvale::testing::LogCapture;

// Bracket format: end tags carry groups such as "0:[1,2]", a tool index followed by its result
// indices.
FilterOptions bracket_answer() { return FilterOptions().fmt3(); }
// Legacy format: the filter starts in answer mode, and end tags list bare result indices that are
// filed under tool 0.
FilterOptions legacy_answer() { return FilterOptions().start_in_answer(); }

// Each expected source is {tool index, result indices, document ids}; the ids stay empty unless
// the options carry a lookup table.
FilterCitation citation(std::size_t start, std::size_t end, std::string text, std::vector<Source> sources,
                        bool thinking = false) {
  return FilterCitation{start, end, std::move(text), std::move(sources), thinking};
}

// There is no flush_partials call, so text still held back at the end of the write is not in the
// result.
FilterAggregatedResult write_once(const FilterOptions& options, const std::string& text) {
  Filter filter(options);
  return aggregate(filter.write_text(text));
}

TEST(Citations, BracketFormatWithGroupedSources) {
  // "The sky is " is 11 code points, so "blue" spans 11 to 15.
  FilterAggregatedResult result = write_once(bracket_answer(), "The sky is <co>blue</co: 0:[1,2],1:[0]>.");
  EXPECT_EQ(result.content, "The sky is blue.");
  ASSERT_EQ(result.citations.size(), 1u);
  EXPECT_EQ(result.citations[0], citation(11, 15, "blue", {{0, {1, 2}, {}}, {1, {0}, {}}}));
}

TEST(Citations, LegacyFormatCitesResultsOfToolCallZero) {
  FilterAggregatedResult result = write_once(legacy_answer(), "Hi <co: 0>there</co: 0,2>!");
  EXPECT_EQ(result.content, "Hi there!");
  ASSERT_EQ(result.citations.size(), 1u);
  // Only the end tag's numbers become sources; the number in the start tag does not appear.
  EXPECT_EQ(result.citations[0], citation(3, 8, "there", {{0, {0, 2}, {}}}));
  // An element with a blank is not a number; nothing valid means no source.
  EXPECT_EQ(write_once(legacy_answer(), "<co: 1>a</co: 1, 2>").citations[0].sources, (std::vector<Source>{{0, {1}, {}}}));
  // "x" parses to no index at all, which leaves the list empty rather than holding a tool-0 source
  // with no results.
  EXPECT_TRUE(write_once(legacy_answer(), "<co: 1>a</co: x>").citations[0].sources.empty());
}

TEST(Citations, PositionsCountCodePointsFromTheSectionStart) {
  // "été " is six bytes but four code points, so the citation starts at 4.
  FilterAggregatedResult accented = write_once(bracket_answer(), "\xC3\xA9t\xC3\xA9 <co>x</co: 0:[0]>");
  EXPECT_EQ(accented.citations[0].start_index, 4u);

  // fmt4 starts in reasoning, and positions restart at zero after END_THINKING: "long reasoning "
  // puts "r" at 15, while "a then " puts "b" at 7.
  Filter filter(FilterOptions().fmt4());
  FilterAggregatedResult result =
      filter.process_full_text("long reasoning <co>r</co: 0:[0]><|END_THINKING|><co>a</co: 1:[0]> then <co>b</co: 1:[1]>");
  EXPECT_EQ(result.reasoning, "long reasoning r");
  EXPECT_EQ(result.content, "a then b");
  ASSERT_EQ(result.citations.size(), 3u);
  EXPECT_EQ(result.citations[0], citation(15, 16, "r", {{0, {0}, {}}}, true));
  EXPECT_EQ(result.citations[1], citation(0, 1, "a", {{1, {0}, {}}}));
  EXPECT_EQ(result.citations[2], citation(7, 8, "b", {{1, {1}, {}}}));
}

TEST(Citations, PositionsCanCountUtf16CodeUnits) {
  // Characters beyond the BMP take two units, before and inside the cited
  // text, in each section; other characters take one.
  const std::string output =
      "\xF0\x9F\x98\x80 <co>\xC3\xA9\xF0\x9F\x90\x88</co: 0:[0]><|END_THINKING|>\xF0\x9F\x90\x88<co>a</co: 1:[0]> "
      "\xF0\x9F\x98\x80 <co>b</co: 1:[1]> <co>unfinished \xF0\x9F\x98\x80";
  // Both runs leave the trailing "<co>unfinished …" open, so each yields only three citations.
  FilterAggregatedResult points = Filter(FilterOptions().fmt4()).process_full_text(output);
  FilterAggregatedResult units = Filter(FilterOptions().fmt4().with_utf16_indices()).process_full_text(output);
  auto positions = [](const FilterAggregatedResult& result) {
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    for (const auto& c : result.citations) spans.emplace_back(c.start_index, c.end_index);
    return spans;
  };
  using Spans = std::vector<std::pair<std::size_t, std::size_t>>;
  // Code points: "😀 " is 2, so "é🐈" spans 2 to 4; in the answer "🐈" puts "a" at 1, and "🐈a 😀 "
  // puts "b" at 5. UTF-16: the same prefixes take 3, 2 and 7 units, and "é🐈" takes 3 units, giving
  // 3 to 6.
  EXPECT_EQ(positions(points), (Spans{{2, 4}, {1, 2}, {5, 6}}));
  EXPECT_EQ(positions(units), (Spans{{3, 6}, {2, 3}, {7, 8}}));
  // The choice of counting changes only positions, never the text.
  EXPECT_EQ(units.content, points.content);
}

TEST(Citations, UnfinishedCitationStreamsOrWaits) {
  // The first write emits "A b" with no citation yet; the second emits "cd", and the citation then
  // covers all of "bcd" from 2 to 5.
  Filter streaming(bracket_answer());
  auto first = testing::write_each(streaming, {"A <co>b", "cd</co: 0:[0]>"});
  EXPECT_EQ(first[0].content, "A b");
  EXPECT_TRUE(first[0].citations.empty());
  EXPECT_EQ(first[1].content, "cd");
  ASSERT_EQ(first[1].citations.size(), 1u);
  EXPECT_EQ(first[1].citations[0], citation(2, 5, "bcd", {{0, {0}, {}}}));

  // With this option the first write emits no content at all, and the whole "A bcd" arrives with
  // the same citation once the end tag completes it.
  Filter waiting(FilterOptions().fmt3().with_stream_non_grounded_answer());
  auto second = testing::write_each(waiting, {"A <co>b", "cd</co: 0:[0]>"});
  EXPECT_FALSE(second[0].content);
  EXPECT_EQ(second[1].content, "A bcd");
  EXPECT_EQ(second[1].citations, first[1].citations);
}

TEST(Citations, HeldTagsAreReleasedUnchangedAtTheEnd) {
  // Each text ends in a partial or unclosed tag, so the write emits nothing and the flush returns
  // the text exactly as written, markup included.
  for (const char* text : {"x <co", "Hi <c", "y <co>never closed"}) {
    Filter filter(FilterOptions().fmt3().with_stream_non_grounded_answer());
    EXPECT_TRUE(aggregate(filter.write_text(text)).content == std::nullopt) << text;
    EXPECT_EQ(filter.flush_partials().content, text);
  }
}

TEST(Citations, TextHeldBehindACompletedCitationIsReleasedAtTheEndOfTheSection) {
  Filter filter(FilterOptions().fmt4());
  // The held "<c" is released when END_RESPONSE closes the section, not only at flush.
  FilterAggregatedResult result = filter.process_full_text("<|START_RESPONSE|>x <co>a</co: 0:[1]> y <c<|END_RESPONSE|>");
  EXPECT_EQ(result.content, "x a y <c");
  EXPECT_EQ(result.citations.size(), 1u);
}

TEST(Citations, APartialEndTagThatTurnsOutToBeTextIsNotLost) {
  // "</co" followed by "w" is no end tag, so the held "</co" goes back into both the content and
  // the cited text.
  testing::StreamTotal total = testing::stream_total(bracket_answer(), {"<co>abc</co", "w more</co: 0:[1]>!"});
  EXPECT_EQ(total.content, "abc</cow more!");
  ASSERT_EQ(total.citations.size(), 1u);
  EXPECT_EQ(total.citations[0].text, "abc</cow more");
  // Cut off at the end of the output: what was held back comes out.
  EXPECT_EQ(testing::stream_total(bracket_answer(), {"<co>abc</co", ": 0:[1"}).content, "abc</co: 0:[1");
}

// The flush token releases what is held back only to look ahead; a citation
// whose start tag was read is not such text. Wherever the write with the
// flush token ends inside the citation, its text comes out once and its end
// tag still completes it.
TEST(Citations, AnUnfinishedCitationSurvivesTheFlushToken) {
  const std::string thinking = "<|START_THINKING|>t<|END_THINKING|>";
  const std::string answer = "x <co>y z</co: 0:[1]>";
  for (const FilterOptions& options :
       {FilterOptions().fmt4().no_tools(), FilterOptions().fmt4().no_tools().with_stream_non_grounded_answer()}) {
    testing::StreamTotal processed;
    // The reference is one process_full_text call; each two-piece stream plus its flush must equal
    // it in content and citations.
    testing::add_to(processed, Filter(options).process_full_text(thinking + answer));
    EXPECT_EQ(processed.content, "x y z");
    EXPECT_EQ(processed.citations, std::vector{citation(2, 5, "y z", {{0, {1}, {}}})});
    // After "<co>", "y", "y ", "</co" and "</co: 0".
    for (std::size_t cut : {6, 7, 8, 13, 16}) {
      testing::StreamTotal total = testing::stream_total(options, {thinking + answer.substr(0, cut), answer.substr(cut)});
      EXPECT_EQ(total, processed) << "cut after " << answer.substr(0, cut);
    }
  }
  // The text ahead of a citation that waits for its end tag is released.
  Filter waiting(FilterOptions().fmt4().no_tools().with_stream_non_grounded_answer());
  // Only the text before "<co>" comes out; "y" waits for the end tag.
  EXPECT_EQ(testing::write_each(waiting, {thinking + "x <co>y"})[0].content, "x ");
}

TEST(Citations, MalformedSourcesAreSkippedWithWarnings) {
  // Each malformed group logs one warning, in order. "x" as a result index leaves tool 0 with no
  // results. "0[1]" has no colon, so the group is dropped. "t" as a tool index drops its group,
  // while "+3" still parses as 3.
  LogCapture log;
  FilterAggregatedResult bad_result = write_once(bracket_answer(), "<co>a</co: 0:[x]>");
  EXPECT_EQ(bad_result.citations[0].sources, (std::vector<Source>{{0, {}, {}}}));
  FilterAggregatedResult no_colon = write_once(bracket_answer(), "<co>a</co: 0[1]>");
  EXPECT_TRUE(no_colon.citations[0].sources.empty());
  FilterAggregatedResult bad_tool = write_once(bracket_answer(), "<co>a</co: t:[1],2:[+3]>");
  EXPECT_EQ(bad_tool.citations[0].sources, (std::vector<Source>{{2, {3}, {}}}));
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"Invalid citation result index",
                                                      "Invalid citation, not 2 elements after split on ':': len=1",
                                                      "Invalid citation tool index"}));
  // Every warning is logged under the citations filter's target.
  for (const auto& record : log.records) EXPECT_EQ(record.target, "zelvan_orvale::parsing::citations_filter");
}

TEST(Citations, AnEndTagBeforeAnyStartTagIsText) {
  LogCapture log;
  // An end tag with no open citation stays in the content and logs nothing; it counts toward
  // positions, so "a</co: 1>b" puts "c" at 10.
  FilterAggregatedResult result = write_once(bracket_answer(), "a</co: 1>b<co>c</co: 0:[2]>d");
  EXPECT_EQ(result.content, "a</co: 1>bcd");
  ASSERT_EQ(result.citations.size(), 1u);
  EXPECT_EQ(result.citations[0], citation(10, 11, "c", {{0, {2}, {}}}));
  EXPECT_TRUE(log.records.empty());
}

TEST(Citations, DocumentIdsComeFromTheLookupTable) {
  // The table is indexed by tool, then by result. Tool 0 result 1 gives "doc-b", result 5 is past
  // the end and gives "", and tool 3 has no row, so its id list stays empty.
  FilterOptions options = bracket_answer().with_document_id_table({{"doc-a", "doc-b"}, {"doc-c"}});
  FilterAggregatedResult result = write_once(options, "<co>x</co: 0:[1,5],3:[0]>");
  EXPECT_EQ(result.citations[0].sources,
            (std::vector<Source>{{0, {1, 5}, {"doc-b", ""}}, {3, {0}, {}}}));
}

TEST(Citations, ManyCitationsInOneWrite) {
  std::string text;
  // Each repeat emits "x " (two code points), so the last citation starts at 2 × 99999.
  for (int i = 0; i < 100000; ++i) text += "<co>x</co: 0:[0]> ";
  FilterAggregatedResult result = write_once(bracket_answer(), text);
  EXPECT_EQ(result.citations.size(), 100000u);
  EXPECT_EQ(result.citations.back().start_index, 2u * 99999);
}

TEST(Citations, ReasoningCitationsAreMarked) {
  // fmt4 starts in reasoning, so this citation is marked is_thinking.
  FilterAggregatedResult result = write_once(FilterOptions().fmt4(), "think <co>t</co: 2:[0]>");
  EXPECT_EQ(result.reasoning, "think t");
  ASSERT_EQ(result.citations.size(), 1u);
  EXPECT_TRUE(result.citations[0].is_thinking);
  // Without streamed tool actions, reasoning and its citations are not emitted.
  FilterOptions quiet = FilterOptions().handle_multi_hop();
  // bracket_citations is set directly here because no preset call is used.
  quiet.bracket_citations = true;
  FilterAggregatedResult later = Filter(quiet).process_full_text("Plan: ab <co>c</co: 0:[0]>");
  EXPECT_FALSE(later.reasoning);
  EXPECT_TRUE(later.citations.empty());
}

}  // namespace
}  // namespace zelvan_orvale::parsing
