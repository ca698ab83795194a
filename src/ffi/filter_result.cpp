/*
 * Builds the C form of an aggregated filter result and takes it apart again. filter_result fills a
 * value-initialised CFilterAggregatedResult held by a unique_ptr whose deleter is free_aggregated,
 * so an exception partway through releases whatever was already copied. The fill_ functions write
 * one C record from one core value. Each free_ function walks the same fields the matching fill_
 * function set, freeing inner texts and arrays before the array that holds them.
 * free_filter_result is the single release for both success and failure records.
 */
#include "ffi/filter_result.hpp"

#include <memory>
#include <string>

#include "ffi/boundary.hpp"

namespace zelvan_orvale::ffi {
namespace {

using parsing::AccumulatedToolCall;
using parsing::FilterAggregatedResult;
using parsing::FilterCitation;
using parsing::FilterToolParameter;
using parsing::SearchQueryDelta;
using parsing::Source;

// An absent optional stays NULL instead of "", so no content can be told apart from empty content.
const char* copy_optional(const std::optional<std::string>& text) { return text ? copy_text(*text) : nullptr; }

// Each array is stored with its count before its elements are filled, so a
// conversion that throws halfway leaves a record that frees cleanly.
template <class Record, class Value, class Fill>
void convert_list(const Record*& array, size_t& count, const std::vector<Value>& values, Fill&& fill) {
  Record* records = new_records<Record>(values.size());
  array = records;
  count = values.size();
  // Trace: with 3 tool calls, the array and a count of 3 are stored first. If the second fill
  // throws, the third record is still as new_records left it when the deleter walks all 3.
  for (size_t i = 0; i < values.size(); ++i) fill(records[i], values[i]);
}

void fill_parameter(CFilterToolParameter& out, const FilterToolParameter& parameter) {
  out.name = copy_text(parameter.name);
  out.value_delta = copy_text(parameter.value_delta);
}

void fill_tool_call(CAccumulatedToolCall& out, const AccumulatedToolCall& call) {
  out.index = call.index;
  out.id = copy_text(call.id);
  out.name = copy_text(call.name);
  out.arguments = copy_text(call.arguments);
  // Nested arrays use the same store-then-fill order, so the free pass can walk them by their
  // counts.
  convert_list(out.processed_params, out.processed_params_count, call.processed_params, fill_parameter);
}

void fill_source(CSource& out, const Source& source) {
  out.tool_call_index = source.tool_call_index;
  convert_list(out.tool_result_indices, out.tool_result_indices_count, source.tool_result_indices,
               [](size_t& index, size_t value) { index = value; });
}

void fill_citation(CFilterCitation& out, const FilterCitation& citation) {
  out.start_index = citation.start_index;
  out.end_index = citation.end_index;
  out.text = copy_text(citation.text);
  convert_list(out.sources, out.sources_count, citation.sources, fill_source);
  out.is_thinking = citation.is_thinking;
}

void fill_search_query(CSearchQueryDelta& out, const SearchQueryDelta& query) {
  out.index = query.index;
  out.text = copy_text(query.text);
}

void free_tool_call(const CAccumulatedToolCall& call) {
  free_text(call.id);
  free_text(call.name);
  free_text(call.arguments);
  for (size_t i = 0; i < call.processed_params_count; ++i) {
    free_text(call.processed_params[i].name);
    free_text(call.processed_params[i].value_delta);
  }
  free_records(call.processed_params);
}

void free_citation(const CFilterCitation& citation) {
  free_text(citation.text);
  // Sources hold no text, so only their index arrays need freeing.
  for (size_t i = 0; i < citation.sources_count; ++i) free_records(citation.sources[i].tool_result_indices);
  free_records(citation.sources);
}

void free_aggregated(const CFilterAggregatedResult* result) {
  if (result == nullptr) return;
  free_text(result->content);
  free_text(result->reasoning);
  for (size_t i = 0; i < result->tool_calls_count; ++i) free_tool_call(result->tool_calls[i]);
  free_records(result->tool_calls);
  for (size_t i = 0; i < result->citations_count; ++i) free_citation(result->citations[i]);
  free_records(result->citations);
  for (size_t i = 0; i < result->search_queries_count; ++i) free_text(result->search_queries[i].text);
  free_records(result->search_queries);
  // Matches the new in filter_result.
  delete result;
}

struct AggregatedDeleter {
  void operator()(const CFilterAggregatedResult* result) const { free_aggregated(result); }
};

}  // namespace

CFilterResult* filter_result(const FilterAggregatedResult& result) {
  // The unique_ptr owns the partial record until every conversion has succeeded.
  std::unique_ptr<CFilterAggregatedResult, AggregatedDeleter> out(new CFilterAggregatedResult{});
  out->content = copy_optional(result.content);
  out->reasoning = copy_optional(result.reasoning);
  convert_list(out->tool_calls, out->tool_calls_count, result.tool_calls, fill_tool_call);
  convert_list(out->citations, out->citations_count, result.citations, fill_citation);
  convert_list(out->search_queries, out->search_queries_count, result.search_queries, fill_search_query);
  // Ownership moves out only on success; the error field is NULL then.
  return new CFilterResult{out.release(), nullptr};
}

// A failure record has a NULL result and only the error text set.
CFilterResult* filter_failure(const std::string& message) { return new CFilterResult{nullptr, copy_error(message)}; }

void free_filter_result(const CFilterResult* result) {
  if (result == nullptr) return;
  // free_aggregated returns at once for a failure record's NULL result.
  free_aggregated(result->result);
  free_text(result->error);
  delete result;
}

}  // namespace zelvan_orvale::ffi
