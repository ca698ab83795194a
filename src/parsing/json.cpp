/*
 * Serialises the parser's result types into nlohmann ordered_json, so keys come out in the order
 * written here; nested vectors of sources, citations, queries and tool calls are converted through
 * these same overloads.
 */
#include "zelvan_orvale/parsing/json.hpp"

namespace zelvan_orvale::parsing {

void to_json(nlohmann::ordered_json& json, const Source& source) {
  json = {{"tool_call_index", source.tool_call_index},
          {"tool_result_indices", source.tool_result_indices},
          {"document_ids", source.document_ids}};
}

void to_json(nlohmann::ordered_json& json, const FilterCitation& citation) {
  json = {{"start_index", citation.start_index},
          {"end_index", citation.end_index},
          {"text", citation.text},
          {"sources", citation.sources},
          {"is_thinking", citation.is_thinking}};
}

void to_json(nlohmann::ordered_json& json, const SearchQueryDelta& query) {
  json = {{"index", query.index}, {"text", query.text}};
}

void to_json(nlohmann::ordered_json& json, const FilterToolParameter& parameter) {
  json = {{"name", parameter.name}, {"value_delta", parameter.value_delta}};
}

void to_json(nlohmann::ordered_json& json, const AccumulatedToolCall& call) {
  json = {{"index", call.index},
          {"id", call.id},
          {"name", call.name},
          {"arguments", call.arguments},
          {"processed_params", call.processed_params}};
}

void to_json(nlohmann::ordered_json& json, const FilterAggregatedResult& result) {
  // Starting from an empty object and assigning keys one by one fixes their order, and the object
  // keeps every key even when all fields are empty.
  json = nlohmann::ordered_json::object();
  // An absent content or reasoning becomes JSON null rather than an empty string, so "not
  // produced" stays distinguishable from "produced but empty".
  json["content"] = result.content ? nlohmann::ordered_json(*result.content) : nullptr;
  json["reasoning"] = result.reasoning ? nlohmann::ordered_json(*result.reasoning) : nullptr;
  json["tool_calls"] = result.tool_calls;
  json["citations"] = result.citations;
  json["search_queries"] = result.search_queries;
}

}  // namespace zelvan_orvale::parsing
