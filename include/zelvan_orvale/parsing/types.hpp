// Records through which the stream filter reports what it found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelvan_orvale::parsing {

// The enumerators carry explicit values, so each mode keeps its numeric code as written even if
// the list is reordered.
enum class FilterMode : std::uint8_t {
  Plain = 0,
  Ignore = 1,
  ToolAction = 2,
  Reasoning = 3,
  Answer = 4,
  GroundedAnswer = 5,
  InclusiveStop = 6,
  ExclusiveStop = 7,
  SearchQuery = 8,
  SearchQuerySeparator = 9,
};

const char* filter_mode_name(FilterMode mode);

// tool_call_index and tool_result_indices address the same [tool call][tool result] grid that
// FilterOptions::document_id_table maps to the caller's document ids.
struct Source {
  std::size_t tool_call_index = 0;
  std::vector<std::size_t> tool_result_indices;
  std::vector<std::string> document_ids;

  bool operator==(const Source&) const = default;
};

// start_index and end_index count code points, or UTF-16 code units when
// FilterOptions::utf16_indices is set. is_thinking marks a citation found in reasoning text.
struct FilterCitation {
  std::size_t start_index = 0;
  std::size_t end_index = 0;
  std::string text;
  std::vector<Source> sources;
  bool is_thinking = false;

  bool operator==(const FilterCitation&) const = default;
};

// index says which search query this piece belongs to, so pieces of different queries can
// interleave.
struct SearchQueryDelta {
  std::size_t index = 0;
  std::string text;

  bool operator==(const SearchQueryDelta&) const = default;
};

struct FilterToolParameter {
  std::string name;
  std::string value_delta;

  bool operator==(const FilterToolParameter&) const = default;
};

// aggregate merges pieces that share an index into one AccumulatedToolCall.
struct FilterToolCallDelta {
  std::string id;
  std::string name;
  std::string raw_param_delta;
  std::optional<FilterToolParameter> param_delta;
  std::size_t index = 0;

  bool operator==(const FilterToolCallDelta&) const = default;
};

// One delta produced by the filter; in practice it carries one kind of
// payload: text (with citations), a search-query piece or a tool-call piece.
struct FilterOutput {
  std::string text;
  std::vector<FilterCitation> citations;
  std::optional<SearchQueryDelta> search_query;
  std::optional<FilterToolCallDelta> tool_call_delta;
  bool is_reasoning = false;

  bool operator==(const FilterOutput&) const = default;
};

// The merged form of every FilterToolCallDelta with the same index.
struct AccumulatedToolCall {
  std::size_t index = 0;
  std::string id;
  std::string name;
  std::string arguments;
  std::vector<FilterToolParameter> processed_params;

  bool operator==(const AccumulatedToolCall&) const = default;
};

struct FilterAggregatedResult {
  // content and reasoning are optional, so a result can tell "no text of that kind" apart from an
  // empty string.
  std::optional<std::string> content;
  std::optional<std::string> reasoning;
  std::vector<AccumulatedToolCall> tool_calls;
  std::vector<FilterCitation> citations;
  std::vector<SearchQueryDelta> search_queries;

  bool operator==(const FilterAggregatedResult&) const = default;
};

}  // namespace zelvan_orvale::parsing
