/*
 * Table-driven and standalone tests of the filter's streaming engine: mode-switching tokens, stop
 * strings, chunking, trimming, UTF-8 repair, search queries and answer handling. Each table case
 * builds fresh options and writes its pieces one at a time. It compares a one-line summary of each
 * write's aggregate with the expected line, then checks the flush, that the filter has stopped,
 * that a second flush is empty, and that later writes yield nothing. The standalone tests cover
 * mode transitions, the invalid-byte warning, full-text processing against streaming and stops,
 * independence across threads, and chunk classification.
 */
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "filter_test_support.hpp"
#include "log_capture.hpp"
#include "text/utf8.hpp"

namespace zelvan_orvale::parsing {
namespace {

// One line per result: "C:content R:reasoning Q0:query", empty when nothing.
std::string brief(const FilterAggregatedResult& result) {
  // Parts come in a fixed order (content, reasoning, then each query), separated by spaces. An
  // unset optional adds nothing, so "" means nothing was emitted, while set but empty content
  // still shows as "C:". For example, content "Hi" plus query 0 "x" gives "C:Hi Q0:x".
  std::string line;
  auto add = [&](const std::string& part) { line += (line.empty() ? "" : " ") + part; };
  if (result.content) add("C:" + *result.content);
  if (result.reasoning) add("R:" + *result.reasoning);
  for (const auto& query : result.search_queries) add("Q" + std::to_string(query.index) + ":" + query.text);
  return line;
}

// options is a function so that every run builds its own FilterOptions. expected holds one summary
// per write, and expected_flush is the summary of the first flush_partials.
struct EngineCase {
  const char* name;
  std::function<FilterOptions()> options;
  std::vector<std::string> writes;
  std::vector<std::string> expected;  // one per write
  std::string expected_flush;
};

FilterOptions fmt3() { return FilterOptions().fmt3(); }

// Chunking counts only writes that do not end in a partial token. With size 2, "b<|" is not
// counted, so "a" and "c" complete a chunk and "ab<|c" is handed over at the third write. Text
// before a partial token waits until the token is settled.
const EngineCase kCases[] = {
    {"token split across writes", fmt3, {"<|START", "_THINK", "ING|>", "plan"}, {"", "", "", "R:plan"}, ""},
    {"text before a partial token waits", fmt3, {"a<", "b"}, {"", "C:a<b"}, ""},
    {"exclusive stop trims and stops",
     [] { return FilterOptions().with_right_trimmed().with_exclusive_stops({"STOP"}); },
     {"Hello STOP more", "later"}, {"C:Hello", ""}, ""},
    {"inclusive stop keeps the stop, untrimmed",
     [] { return FilterOptions().with_right_trimmed().with_inclusive_stops({"END"}); },
     {"abc END", "x"}, {"C:abc END", ""}, ""},
    {"inclusive stop after held whitespace brings it back",
     [] { return FilterOptions().with_right_trimmed().with_inclusive_stops({"END"}); },
     {"abc ", "END"}, {"C:abc", "C: END"}, ""},
    {"exclusive stop at the very start", [] { return FilterOptions().with_exclusive_stops({"STOP"}); },
     {"STOPabc", "x"}, {"", ""}, ""},
    {"a stop in Ignore emits the ignored text", [] { return FilterOptions().handle_rag().with_exclusive_stops({"STOP"}); },
     {"ignored text STOP"}, {"C:ignored text"}, ""},
    {"a stop equal to a token ends the output", [] { return FilterOptions().fmt3().with_exclusive_stops({"<|END_RESPONSE|>"}); },
     {"Hi<|END_RESPONSE|>", "more"}, {"C:Hi", ""}, ""},
    {"chunk size 2 hands over every second write", [] { return FilterOptions().with_chunk_size(2); },
     {"ab", "cd", "ef"}, {"", "C:abcd", ""}, "C:ef"},
    {"a write ending in a partial token is not counted",
     [] { return FilterOptions().fmt3().with_chunk_size(2); }, {"a", "b<|", "c", "d"}, {"", "", "C:ab<|c", ""}, "C:d"},
    {"chunk size 5 is flushed at the end", [] { return FilterOptions().with_chunk_size(5); }, {"abc"}, {""}, "C:abc"},
    {"Answer: inside an answer is text, later tokens still count",
     [] { return FilterOptions().handle_rag(); },
     {"Grounded answer: x Answer: y <|>", "Grounded answer: z"}, {"C: x Answer: y <|>", "C: z"}, ""},
    {"no_tools flushes held text at the end of thinking",
     [] { return FilterOptions().fmt4().no_tools(); }, {"think<|END_THINKING|>ans <"}, {"C:ans < R:think"}, ""},
    {"the longest token wins a tie",
     [] { return FilterOptions().fmt3().with_exclusive_stops({"<|END"}); },
     {"Hi<|END_RESPONSE|>ignored", "<|ENDx"}, {"C:Hi", "C:ignored"}, ""},
    {"tokens after invalid bytes are found where they are", fmt3,
     {"\xFF<|START_THINKING|>x<|END_THINKING|>y"}, {"C:\xEF\xBF\xBDy R:x"}, ""},
    {"a stop after a streamed citation does not repeat it",
     [] { return FilterOptions().fmt3().with_exclusive_stops({"STOP"}); }, {"<co>abc", "deSTOP"}, {"C:abc", "C:de"}, ""},
    {"split character waits for its bytes", [] { return FilterOptions(); }, {"Hi \xE2\x82", "\xAC!"}, {"C:Hi ", "C:\xE2\x82\xAC!"}, ""},
    {"a character cut off by the end becomes U+FFFD", [] { return FilterOptions(); }, {"a\xE2\x82"}, {"C:a"}, "C:\xEF\xBF\xBD"},
    {"NUL bytes and empty writes pass", [] { return FilterOptions(); }, {"", std::string("a\0b", 3)}, {"", std::string("C:a\0b", 5)}, ""},
    {"search queries in pieces",
     [] { return FilterOptions().handle_search_query(); },
     {"Search:", " first", " query", "|||", "second", "\n"}, {"", "Q0:first", "Q0: query", "", "Q1:second", ""}, ""},
    {"a separator ends the query ahead of it in the same write",
     [] { return FilterOptions().handle_search_query(); }, {"Search: a|||b\nc"}, {"Q0:a Q1:b Q2:c"}, ""},
    {"a separator's left trim applies to the next query",
     [] { return FilterOptions().handle_search_query(); }, {"Search: a |||  b"}, {"Q0:a Q1:b"}, ""},
    {"an Answer token's left trim applies to the answer",
     [] { return FilterOptions().handle_multi_hop().with_stream_non_grounded_answer(); },
     {"Plan: think Answer:  hi"}, {"C:hi"}, ""},
    {"right trim holds whitespace and drops it at the end", [] { return FilterOptions().with_right_trimmed(); },
     {"Hello ", "world", " \n "}, {"C:Hello", "C: world", ""}, ""},
    {"left trim waits for non-whitespace", [] { return FilterOptions().with_left_trimmed(); },
     {"  ", " Hi", " there"}, {"", "C:Hi", "C: there"}, ""},
    {"non-grounded answers are dropped unless streamed", [] { return FilterOptions().handle_rag(); },
     {"Answer: no <co>x</co: 0:[0]>"}, {""}, ""},
    {"non-grounded answers stream without citation parsing",
     [] { return FilterOptions().handle_rag().with_stream_non_grounded_answer(); },
     {"Answer: yes <co>x</co: 0:[0]>"}, {"C:yes <co>x</co: 0:[0]>"}, ""},
    {"reasoning is emitted only when tool actions stream",
     [] { return FilterOptions().handle_multi_hop(); }, {"Plan: think", "Grounded answer: done"}, {"", "C: done"}, ""},
};

// GoogleTest names a failing case by its description.
void PrintTo(const EngineCase& c, std::ostream* os) { *os << c.name; }

class EngineTest : public ::testing::TestWithParam<EngineCase> {};

TEST_P(EngineTest, WritesGiveTheExpectedResults) {
  const EngineCase& c = GetParam();
  Filter filter(c.options());
  std::vector<FilterAggregatedResult> results = testing::write_each(filter, c.writes);
  ASSERT_EQ(results.size(), c.expected.size());
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(brief(results[i]), c.expected[i]) << "write " << i << ": " << testing::describe(results[i]);
  }
  // After the flush the filter is stopped. A second flush must summarize to "", and a later write
  // must return no outputs at all.
  EXPECT_EQ(brief(filter.flush_partials()), c.expected_flush);
  EXPECT_TRUE(filter.stopped());
  EXPECT_EQ(brief(filter.flush_partials()), "");
  EXPECT_TRUE(filter.write_text("more").empty());
}

// Parameter names may hold only letters, digits and underscores, so every other character becomes
// '_', as in "chunk size 2" → "chunk_size_2". The cast to unsigned char keeps std::isalnum defined
// for bytes above 127.
INSTANTIATE_TEST_SUITE_P(Cases, EngineTest, ::testing::ValuesIn(kCases), [](const auto& param_info) {
  std::string name = param_info.param.name;
  for (char& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
});

TEST(Engine, DefaultFilterPassesTextThrough) {
  Filter filter;
  // With no format chosen, tokens are not recognised and the text passes through unchanged.
  EXPECT_EQ(brief(aggregate(filter.write_text("any <|START_THINKING|> text"))), "C:any <|START_THINKING|> text");
  EXPECT_EQ(filter.mode(), FilterMode::Plain);
}

TEST(Engine, ModesFollowTheTokens) {
  Filter filter(FilterOptions().fmt4());
  // fmt4 starts in reasoning, and END_ACTION leads to Ignore rather than back to the answer.
  EXPECT_TRUE(filter.is_reasoning());
  filter.write_text("<|END_THINKING|>");
  EXPECT_EQ(filter.mode(), FilterMode::GroundedAnswer);
  filter.write_text("<|START_ACTION|>");
  EXPECT_EQ(filter.mode(), FilterMode::ToolAction);
  filter.write_text("<|END_ACTION|>");
  EXPECT_EQ(filter.mode(), FilterMode::Ignore);
}

TEST(Engine, InvalidBytesAreReplacedWithOneWarning) {
  testing::LogCapture log;
  Filter filter;
  // Each of the five bytes becomes its own U+FFFD, but all five are reported in a single Warn
  // record.
  FilterAggregatedResult result = aggregate(filter.write_text("\xFF\xFF\xFF\xFF\xFF"));
  std::string replacement(text::kReplacementChar);
  EXPECT_EQ(result.content, replacement + replacement + replacement + replacement + replacement);
  ASSERT_EQ(log.records.size(), 1u);
  EXPECT_EQ(log.records[0].message, "emitting invalid utf8: [255, 255, 255, 255, 255]");
  EXPECT_EQ(log.records[0].target, "zelvan_orvale::parsing::filter");
  EXPECT_EQ(log.records[0].level, log::Level::Warn);
}

TEST(Engine, ProcessFullTextMatchesStreaming) {
  const std::string output = "<|START_THINKING|>plan<|END_THINKING|>Hello";
  Filter whole(FilterOptions().fmt3());
  FilterAggregatedResult result = whole.process_full_text(output);
  EXPECT_EQ(result.reasoning, "plan");
  EXPECT_EQ(result.content, "Hello");
  // process_full_text leaves the filter stopped, so further writes return nothing.
  EXPECT_TRUE(whole.write_text("more").empty());
}

TEST(Engine, ProcessFullTextParsesTheTextAheadOfAStop) {
  Filter filter(FilterOptions().fmt4().with_exclusive_stops({"<|END_RESPONSE|>"}));
  // process_full_text parses the citation ahead of the stop and drops everything after it.
  FilterAggregatedResult result =
      filter.process_full_text("<|START_RESPONSE|>Cats <co>purr</co: 0:[1]> <|END_RESPONSE|>after");
  EXPECT_EQ(result.content, "Cats purr");
  EXPECT_EQ(result.citations.size(), 1u);
  // Written whole, a stop emits what is pending as it stands.
  Filter streamed(FilterOptions().fmt4().with_exclusive_stops({"<|END_RESPONSE|>"}));
  EXPECT_EQ(aggregate(streamed.write_text("<|START_RESPONSE|>Cats <co>purr</co: 0:[1]> <|END_RESPONSE|>after")).content,
            "Cats <co>purr</co: 0:[1]>");
}

TEST(Engine, FiltersOnDifferentThreadsAreIndependent) {
  // The first use of the tool-call patterns may happen on several threads at once.
  const std::string output =
      "<|START_THINKING|>plan<|END_THINKING|><zorl:tool_calls><zorl:tool_call id=\"1\" name=\"f\">"
      "<zorl:value name=\"q\">x</zorl:value></zorl:tool_call></zorl:tool_calls><|START_TEXT|>A <co>b</co: 0:[1]>";
  FilterAggregatedResult expected = Filter(FilterOptions().fmt5()).process_full_text(output);
  std::vector<std::thread> threads;
  // Each thread counts into its own slot, and each of its 200 runs is compared with the
  // single-threaded result.
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        if (!(Filter(FilterOptions().fmt5()).process_full_text(output) == expected)) ++mismatches[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
  // The value element becomes a JSON object of arguments keyed by its name.
  EXPECT_EQ(expected.tool_calls.at(0).arguments, "{\"q\": \"x\"}");
}

TEST(Engine, ClassifiesChunksByContent) {
  Filter filter(FilterOptions().fmt4());
  std::vector<std::string> pieces = {"<|START_THINKING|>", "x", "<|END_THINKING|>", "Hi"};
  // There is one flag per piece, and only the answer text "Hi" is marked; classifying neither
  // stops the filter nor fails on an empty list.
  EXPECT_EQ(filter.classify_content_chunks(pieces), (std::vector<bool>{false, false, false, true}));
  EXPECT_FALSE(filter.stopped());
  EXPECT_TRUE(filter.classify_content_chunks({}).empty());
}

}  // namespace
}  // namespace zelvan_orvale::parsing
