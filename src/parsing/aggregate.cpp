/*
 * Folds a list of FilterOutput values into one FilterAggregatedResult in arrival order. Non-empty
 * text goes to reasoning or content, and citations and search queries are collected. Tool-call
 * deltas are merged into one AccumulatedToolCall per index, and the calls are finally ordered by
 * index.
 */
#include <algorithm>
#include <utility>

#include "zelvan_orvale/parsing/filter.hpp"

namespace zelvan_orvale::parsing {
namespace {

// The optional stays empty until the first piece, so an absent field means no text of that kind
// arrived.
void append_text(std::optional<std::string>& target, std::string&& text) {
  if (!target) {
    target = std::move(text);
  } else {
    target->append(text);
  }
}

void merge_tool_call_delta(AccumulatedToolCall& call, FilterToolCallDelta&& delta) {
  // A non-empty id or name replaces the earlier one, while raw argument pieces are concatenated.
  if (!delta.id.empty()) call.id = std::move(delta.id);
  if (!delta.name.empty()) call.name = std::move(delta.name);
  call.arguments.append(delta.raw_param_delta);
  if (!delta.param_delta) return;
  // Pieces of one parameter arrive in a row; a new name starts a new entry.
  if (!call.processed_params.empty() && call.processed_params.back().name == delta.param_delta->name) {
    call.processed_params.back().value_delta.append(delta.param_delta->value_delta);
  } else {
    call.processed_params.push_back(std::move(*delta.param_delta));
  }
}

// The entry for a tool-call index. Deltas of one call arrive in a row, so the
// search starts from the most recent entry.
AccumulatedToolCall& entry_for(std::vector<AccumulatedToolCall>& calls, std::size_t index) {
  for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
    if (it->index == index) return *it;
  }
  // entry_for never makes two entries with one index, so the sort below has no ties.
  AccumulatedToolCall& call = calls.emplace_back();
  call.index = index;
  return call;
}

}  // namespace

FilterAggregatedResult aggregate(std::vector<FilterOutput> outputs) {
  FilterAggregatedResult result;
  if (outputs.empty()) return result;
  for (FilterOutput& output : outputs) {
    if (!output.text.empty()) append_text(output.is_reasoning ? result.reasoning : result.content, std::move(output.text));
    for (FilterCitation& citation : output.citations) result.citations.push_back(std::move(citation));
    if (output.tool_call_delta) {
      merge_tool_call_delta(entry_for(result.tool_calls, output.tool_call_delta->index), std::move(*output.tool_call_delta));
    }
    if (output.search_query) result.search_queries.push_back(std::move(*output.search_query));
  }
  auto by_index = [](const AccumulatedToolCall& a, const AccumulatedToolCall& b) { return a.index < b.index; };
  // The sort runs only when calls arrived out of index order.
  if (!std::is_sorted(result.tool_calls.begin(), result.tool_calls.end(), by_index)) {
    std::sort(result.tool_calls.begin(), result.tool_calls.end(), by_index);
  }
  return result;
}

}  // namespace zelvan_orvale::parsing
