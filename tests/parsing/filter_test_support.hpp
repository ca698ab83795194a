// Helpers for driving a filter in tests.
#pragma once

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "zelvan_orvale/parsing/filter.hpp"
#include "zelvan_orvale/parsing/json.hpp"

namespace zelvan_orvale::testing {
// One line of JSON; invalid UTF-8 shows as U+FFFD.
inline std::string json_text(const nlohmann::ordered_json& json) {
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
}  // namespace zelvan_orvale::testing

// How GoogleTest shows tool calls and their parameters in failure messages.
namespace zelvan_orvale::parsing {
inline void PrintTo(const FilterToolParameter& parameter, std::ostream* os) { *os << testing::json_text(parameter); }
inline void PrintTo(const AccumulatedToolCall& call, std::ostream* os) { *os << testing::json_text(call); }
}  // namespace zelvan_orvale::parsing

namespace zelvan_orvale::testing {
using namespace zelvan_orvale::parsing;

// Shown every delta of the writes (the flush returns an aggregate only).
using DeltaObserver = std::function<void(const FilterOutput&)>;

// The aggregated result of each write, in order.
inline std::vector<FilterAggregatedResult> write_each(Filter& filter, const std::vector<std::string>& pieces,
                                                      const DeltaObserver& observe = nullptr) {
  std::vector<FilterAggregatedResult> results;
  for (const auto& piece : pieces) {
    std::vector<FilterOutput> outputs = filter.write_text(piece);
    if (observe) {
      for (const FilterOutput& output : outputs) observe(output);
    }
    results.push_back(aggregate(std::move(outputs)));
  }
  return results;
}

// What a streaming caller ends up with: every write's result and the flush,
// texts joined, lists concatenated, search-query pieces joined per index and
// tool calls merged by index.
struct StreamTotal {
  std::optional<std::string> content;
  std::optional<std::string> reasoning;
  std::vector<FilterCitation> citations;
  std::map<std::size_t, std::string> search_queries;
  std::map<std::size_t, AccumulatedToolCall> tool_calls;

  bool operator==(const StreamTotal&) const = default;
};

inline void add_to(StreamTotal& total, const FilterAggregatedResult& result) {
  auto join = [](std::optional<std::string>& into, const std::optional<std::string>& text) {
    if (text) into = into.value_or("") + *text;
  };
  join(total.content, result.content);
  join(total.reasoning, result.reasoning);
  total.citations.insert(total.citations.end(), result.citations.begin(), result.citations.end());
  for (const auto& query : result.search_queries) total.search_queries[query.index] += query.text;
  for (const auto& call : result.tool_calls) {
    auto [entry, inserted] = total.tool_calls.try_emplace(call.index, AccumulatedToolCall{call.index, "", "", "", {}});
    AccumulatedToolCall& into = entry->second;
    if (!call.id.empty()) into.id = call.id;
    if (!call.name.empty()) into.name = call.name;
    into.arguments += call.arguments;
    for (const auto& param : call.processed_params) {
      if (!into.processed_params.empty() && into.processed_params.back().name == param.name) {
        into.processed_params.back().value_delta += param.value_delta;
      } else {
        into.processed_params.push_back(param);
      }
    }
  }
}

inline StreamTotal stream_total(const FilterOptions& options, const std::vector<std::string>& pieces,
                                const DeltaObserver& observe = nullptr) {
  Filter filter(options);
  StreamTotal total;
  for (const auto& result : write_each(filter, pieces, observe)) add_to(total, result);
  add_to(total, filter.flush_partials());
  return total;
}

inline std::string describe(const StreamTotal& total) {
  nlohmann::ordered_json json;
  json["content"] = total.content ? nlohmann::ordered_json(*total.content) : nullptr;
  json["reasoning"] = total.reasoning ? nlohmann::ordered_json(*total.reasoning) : nullptr;
  json["citations"] = total.citations;
  for (const auto& [index, text] : total.search_queries) json["search_queries"][std::to_string(index)] = text;
  for (const auto& [index, call] : total.tool_calls) json["tool_calls"].push_back(call);
  return json.dump(1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// GoogleTest shows a total as described.
inline void PrintTo(const StreamTotal& total, std::ostream* os) { *os << describe(total); }

inline std::string describe(const FilterAggregatedResult& result) { return json_text(result); }

}  // namespace zelvan_orvale::testing
