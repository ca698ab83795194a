/*
 * Checks how a Filter pulls tool calls out of the JSON inside action blocks, both for a whole
 * output and for an output written in pieces. In raw mode the parameters object streams as its
 * JSON text in arguments; in processed mode each parameter streams on its own as a name and a
 * value text. calls_of runs one block through process_full_text and keeps the gathered calls.
 * deltas_per_write feeds pieces through write_text and records what each write emits, and
 * stream_total gathers the result of streamed pieces. The cases cover values split across writes
 * and across blocks, escapes, indentation, malformed input and a large argument.
 */
#include <gtest/gtest.h>

#include "filter_test_support.hpp"

namespace zelvan_orvale::parsing {
namespace {

FilterOptions raw() { return FilterOptions().fmt4(); }
// Both start from fmt4 settings. Adding stream-processed parameters moves parameter text out of
// arguments into separate entries.
FilterOptions processed() { return FilterOptions().fmt4().with_stream_processed_params(); }

std::vector<AccumulatedToolCall> calls_of(const FilterOptions& options, const std::string& block) {
  // The block is wrapped in the action markers, so tests only write the JSON array.
  return Filter(options).process_full_text("<|START_ACTION|>" + block + "<|END_ACTION|>").tool_calls;
}

AccumulatedToolCall call(std::size_t index, std::string id, std::string name, std::string arguments,
                         std::vector<FilterToolParameter> params = {}) {
  // Fields are given in the order index, id, name, arguments, params. Raw-mode calls leave params
  // empty.
  return {index, std::move(id), std::move(name), std::move(arguments), std::move(params)};
}

// The tool-call deltas of each write, in order.
std::vector<std::vector<FilterToolCallDelta>> deltas_per_write(const FilterOptions& options,
                                                               const std::vector<std::string>& writes) {
  Filter filter(options);
  std::vector<std::vector<FilterToolCallDelta>> result;
  for (const auto& piece : writes) {
    // The entry is added before the write, so a write that emits nothing still leaves an empty
    // vector. The outer index then stays equal to the write index.
    result.emplace_back();
    for (auto& output : filter.write_text(piece)) {
      if (output.tool_call_delta) result.back().push_back(*output.tool_call_delta);
    }
  }
  return result;
}

const std::string kSearch =
    R"([{"tool_call_id": "0", "tool_name": "search", "parameters": {"query": "a}b,c", "limit": 5, "deep": {"x": [1, "]"]}}}])";

TEST(JsonToolCalls, RawParametersStreamAsTheirJsonText) {
  // Arguments keep the parameters object's text as written, spacing included.
  EXPECT_EQ(calls_of(raw(), kSearch),
            std::vector{call(0, "0", "search", R"({"query": "a}b,c", "limit": 5, "deep": {"x": [1, "]"]}})")});
}

TEST(JsonToolCalls, ProcessedParametersStreamOneByOne) {
  // Each value keeps its JSON form: the string keeps its quotes, the number is bare and the nested
  // object is its text.
  EXPECT_EQ(calls_of(processed(), kSearch),
            std::vector{call(0, "0", "search", "",
                             {{"query", R"("a}b,c")"}, {"limit", "5"}, {"deep", R"({"x": [1, "]"]})"}})});
}

TEST(JsonToolCalls, SeveralCallsAndCallsWithoutParameters) {
  std::string block = R"([{"tool_call": "a", "tool_name": "first", "parameters": {}},
      {"tool_call_id": "b", "tool_name": "second"}, {"tool_call_id": "c\"d", "tool_name": "", "parameters": {"n": -1.5}}])";
  // The first call's id key is spelled tool_call, yet its id "a" is still taken. The escaped quote
  // in c\"d stays escaped as written. Empty parameters and absent parameters both give empty
  // arguments.
  EXPECT_EQ(calls_of(raw(), block), (std::vector{call(0, "a", "first", ""), call(1, "b", "second", ""),
                                                 call(2, "c\\\"d", "", R"({"n": -1.5})")}));
  EXPECT_EQ(calls_of(processed(), block),
            (std::vector{call(0, "a", "first", ""), call(1, "b", "second", ""), call(2, "c\\\"d", "", "", {{"n", "-1.5"}})}));
}

TEST(JsonToolCalls, NameFirstCallsAndParametersOfALaterCall) {
  // Without the id-first setting a call starts at its name key. The first call
  // ends at its brace, even though a later call's parameters follow in the
  // same text.
  FilterOptions options = FilterOptions().handle_multi_hop().with_stream_tool_actions();
  // With no action markers in the text, the "Action:" prefix is enough for these options to find
  // both calls.
  Filter filter(options);
  FilterAggregatedResult result =
      filter.process_full_text(R"(Action: [{"tool_name": "a"}, {"tool_name": "b", "parameters": {"x": 1}}])");
  EXPECT_EQ(result.tool_calls, (std::vector{call(0, "", "a", ""), call(1, "", "b", R"({"x": 1})")}));
}

TEST(JsonToolCalls, TrailingBackslashWaitsForTheNextCharacter) {
  // The first write ends on a backslash inside the id. Nothing is emitted until the next write
  // shows the escaped character, and then the id and name come out together.
  auto deltas = deltas_per_write(raw(), {R"(<|START_ACTION|>[{"tool_call_id": "a\)", R"("b", "tool_name": "t")"});
  EXPECT_TRUE(deltas[0].empty());
  ASSERT_EQ(deltas[1].size(), 2u);
  EXPECT_EQ(deltas[1][0].id, R"(a\"b)");
  EXPECT_EQ(deltas[1][1].name, "t");
  // At the end of the output there is nothing to wait for.
  Filter filter(raw());
  filter.write_text(R"(<|START_ACTION|>[{"tool_call_id": "x", "tool_name": "t", "parameters": {"p": "\)");
  // flush_partials gives out the held backslash as it is.
  EXPECT_EQ(filter.flush_partials().tool_calls, std::vector{call(0, "x", "t", R"({"p": "\)")});
}

TEST(JsonToolCalls, WhitespaceInValuesSurvivesTheCuts) {
  auto deltas = deltas_per_write(processed(), {R"(<|START_ACTION|>[{"tool_call_id": "0", "tool_name": "t", "parameters": {"q": "a )",
                                               "  ", R"(b"}}])"});
  ASSERT_EQ(deltas[0].size(), 4u);  // id, name, parameter start, first piece
  // The blank after a is held back, not dropped.
  EXPECT_EQ(deltas[0][3].param_delta->value_delta, R"("a)");
  EXPECT_TRUE(deltas[1].empty());  // blanks alone wait
  ASSERT_EQ(deltas[2].size(), 1u);
  // The held blank and the two from the middle write come out in front of b, three spaces in all.
  EXPECT_EQ(deltas[2][0].param_delta->value_delta, R"(   b")");
}

TEST(JsonToolCalls, RawIndentationIsTrimmedToEightCharactersPerLine) {
  std::string block = "[{\"tool_call_id\": \"0\", \"tool_name\": \"t\", \"parameters\": {\n"
                      "          \"a\": 1,\n\t\"b\": 2\n}}]";
  // Ten leading spaces lose eight, leaving two, and the line that starts with a tab loses the tab.
  EXPECT_EQ(calls_of(raw(), block)[0].arguments, "{\n  \"a\": 1,\n\"b\": 2\n}");
  // Indentation counts across pieces.
  testing::StreamTotal total = testing::stream_total(
      raw(), {"<|START_ACTION|>[{\"tool_call_id\": \"0\", \"tool_name\": \"t\", \"parameters\": {\n     ", "     \"a\": 1}}]"});
  EXPECT_EQ(total.tool_calls.at(0).arguments, "{\n  \"a\": 1}");
}

TEST(JsonToolCalls, NothingIsEmittedWithoutStreamedToolActions) {
  FilterOptions options;
  options.special_tokens = {{"<|START_ACTION|>", FilterMode::ToolAction}};
  options.tool_call_id_first = true;
  // Only the ToolAction token and the id-first setting are given. Without streamed tool actions,
  // no calls and no content come out.
  FilterAggregatedResult result = Filter(options).process_full_text("<|START_ACTION|>" + kSearch);
  EXPECT_TRUE(result.tool_calls.empty());
  EXPECT_FALSE(result.content);
}

TEST(JsonToolCalls, StateCarriesOverToTheNextActionBlock) {
  FilterAggregatedResult result = Filter(processed()).process_full_text(
      R"(<|START_ACTION|>[{"tool_call_id": "1", "tool_name": "x", "parameters": {"q": "abc<|END_ACTION|>)"
      R"(ignored<|START_ACTION|>def"}}]<|END_ACTION|>)");
  EXPECT_EQ(result.tool_calls, std::vector{call(0, "1", "x", "", {{"q", R"("abcdef")"}})});
}

// A value ends where the text sent for it forms a complete JSON value, and
// the parameters after it are found. Whitespace that is never sent does not
// count: a blank at the end of a block (dropped with the block when the value
// goes on in the next one), or a form feed in front of the value.
TEST(JsonToolCalls, AValueEndsWhereTheTextSentForItIsComplete) {
  struct Case {
    std::string written, sent;
  };
  for (const Case& c : {Case{"[1 <|END_ACTION|><|START_ACTION|>2]", "[12]"},
                        Case{"\"a\n<|END_ACTION|><|START_ACTION|>b\"", R"("ab")"},
                        Case{R"({"k": tru <|END_ACTION|><|START_ACTION|>e})", R"({"k": true})"},
                        Case{"<|END_ACTION|><|START_ACTION|>\f[1]", "[1]"}}) {
    // r is only found if the end of q's value is detected first.
    std::string output = R"(<|START_ACTION|>{"tool_call_id": "", "tool_name": "", "parameters": {"q": )" + c.written +
                         R"(, "r": 3}})";
    EXPECT_EQ(testing::stream_total(processed(), {output}).tool_calls.at(0).processed_params,
              (std::vector<FilterToolParameter>{{"q", c.sent}, {"r", "3"}}))
        << output;
  }
}

TEST(JsonToolCalls, MalformedBlocksNeverBreakTheFilter) {
  for (const char* block : {R"([{"tool_call_id": "1", "tool_name": "x", "parameters": {"q": [1, }}, ]]])",
                            R"({"tool_call_id": {"tool_name": "parameters": {"": })", "\"\"\"\\\\\\{{{}}}]]]", "]}\"x\":{"}) {
    for (const FilterOptions& options : {raw(), processed()}) {
      Filter filter(options);
      // The test only requires processing to return and the filter to report stopped, in both
      // modes.
      filter.process_full_text(std::string("<|START_ACTION|>") + block + "<|END_ACTION|><|START_RESPONSE|>ok");
      EXPECT_TRUE(filter.stopped());
    }
  }
}

TEST(JsonToolCalls, ALargeArgumentStreamsInSmallPieces) {
  std::string body(200 * 1024, 'x');
  // Every 97th character becomes a space, so many pieces end in blanks that are held and released
  // later.
  for (std::size_t i = 0; i < body.size(); i += 97) body[i] = ' ';
  std::string output = R"(<|START_ACTION|>[{"tool_call_id": "0", "tool_name": "write", "parameters": {"body": ")" + body +
                       R"("}}]<|END_ACTION|>)";
  std::vector<std::string> pieces;
  // Five-character pieces cut the markers and values at many offsets.
  for (std::size_t pos = 0; pos < output.size(); pos += 5) pieces.push_back(output.substr(pos, 5));
  EXPECT_EQ(testing::stream_total(processed(), pieces).tool_calls.at(0).processed_params.at(0).value_delta,
            "\"" + body + "\"");
  // In raw mode the same pieces rebuild the whole parameters object as text.
  EXPECT_EQ(testing::stream_total(raw(), pieces).tool_calls.at(0).arguments, "{\"body\": \"" + body + "\"}");
}

}  // namespace
}  // namespace zelvan_orvale::parsing
