#include <map>
#include <utility>

#include "zelvan_orvale/parsing/filter.hpp"

namespace zelvan_orvale::parsing {
namespace {

void append_text(std::optional<std::string>& target, std::string&& text) {
  if (!target) {
    target = std::move(text);
  } else {
    target->append(text);
  }
}

void merge_tool_call_delta(AccumulatedToolCall& call, FilterToolCallDelta&& delta) {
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

}  // namespace

FilterAggregatedResult aggregate(std::vector<FilterOutput> outputs) {
  FilterAggregatedResult result;
  if (outputs.empty()) return result;
  std::map<std::size_t, AccumulatedToolCall> calls;
  for (FilterOutput& output : outputs) {
    if (!output.text.empty()) append_text(output.is_reasoning ? result.reasoning : result.content, std::move(output.text));
    for (FilterCitation& citation : output.citations) result.citations.push_back(std::move(citation));
    if (output.tool_call_delta) {
      std::size_t index = output.tool_call_delta->index;
      auto [entry, inserted] = calls.try_emplace(index);
      if (inserted) entry->second.index = index;
      merge_tool_call_delta(entry->second, std::move(*output.tool_call_delta));
    }
    if (output.search_query) result.search_queries.push_back(std::move(*output.search_query));
  }
  result.tool_calls.reserve(calls.size());
  for (auto& [index, call] : calls) result.tool_calls.push_back(std::move(call));
  return result;
}

}  // namespace zelvan_orvale::parsing
