/*
 * Reads the C records the library returns back into core FilterAggregatedResult values, so a test
 * can compare them with the core's own result. While reading, it checks the C conventions with
 * gtest expectations: an empty array is NULL with count 0, a required text is non-null, and an
 * absent optional text is NULL rather than empty. A failed check records a test failure but
 * conversion goes on with a fallback value, so one test reports every mismatch.
 */
#include "c_records.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zelvan_orvale::testing {
namespace {

// decltype does not evaluate records[0], and the loop also stops on a null pointer, so a NULL
// array with a nonzero count gives an empty list instead of a crash.
template <class Record, class Convert>
auto list_of(const Record* records, size_t count, Convert convert) {
  EXPECT_EQ(records == nullptr, count == 0) << "empty arrays are NULL with count 0";
  std::vector<decltype(convert(records[0]))> values;
  for (size_t i = 0; records != nullptr && i < count; ++i) values.push_back(convert(records[i]));
  return values;
}

// A null text fails the test and is read as an empty string.
std::string required(const char* text) {
  EXPECT_NE(text, nullptr);
  return text == nullptr ? std::string() : std::string(text);
}

// An empty text fails the test but is still returned, so the comparison that follows shows it too.
std::optional<std::string> optional(const char* text) {
  if (text == nullptr) return std::nullopt;
  EXPECT_STRNE(text, "") << "absent text must be NULL, not empty";
  return std::string(text);
}

}  // namespace

parsing::FilterAggregatedResult to_core(const CFilterAggregatedResult& c) {
  parsing::FilterAggregatedResult result;
  // content and reasoning must be NULL when absent, never "".
  result.content = optional(c.content);
  result.reasoning = optional(c.reasoning);
  result.tool_calls = list_of(c.tool_calls, c.tool_calls_count, [](const CAccumulatedToolCall& call) {
    return parsing::AccumulatedToolCall{
        call.index, required(call.id), required(call.name), required(call.arguments),
        list_of(call.processed_params, call.processed_params_count, [](const CFilterToolParameter& parameter) {
          return parsing::FilterToolParameter{required(parameter.name), required(parameter.value_delta)};
        })};
  });
  result.citations = list_of(c.citations, c.citations_count, [](const CFilterCitation& citation) {
    return parsing::FilterCitation{
        citation.start_index, citation.end_index, required(citation.text),
        list_of(citation.sources, citation.sources_count,
                [](const CSource& source) {
                  // Only the tool call index and the result indices are read back; document ids
                  // stay empty.
                  return parsing::Source{source.tool_call_index,
                                         list_of(source.tool_result_indices, source.tool_result_indices_count,
                                                 [](size_t index) { return index; }),
                                         {}};
                }),
        citation.is_thinking};
  });
  result.search_queries = list_of(c.search_queries, c.search_queries_count, [](const CSearchQueryDelta& query) {
    return parsing::SearchQueryDelta{query.index, required(query.text)};
  });
  return result;
}

}  // namespace zelvan_orvale::testing
