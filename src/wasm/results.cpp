#include "wasm/results.hpp"

#include <variant>

#include <nlohmann/json.hpp>

namespace zelvan_orvale::wasm {
namespace {

using json = nlohmann::ordered_json;
using namespace zelvan_orvale::parsing;

json source_json(const Source& source) {
  return {{"toolCallIndex", source.tool_call_index},
          {"toolResultIndices", source.tool_result_indices},
          {"documentIds", source.document_ids}};
}

json citation_json(const FilterCitation& citation) {
  json sources = json::array();
  for (const Source& source : citation.sources) sources.push_back(source_json(source));
  return {{"startIndex", citation.start_index},
          {"endIndex", citation.end_index},
          {"text", citation.text},
          {"sources", std::move(sources)},
          {"isThinking", citation.is_thinking}};
}

json tool_call_json(const AccumulatedToolCall& call) {
  json parameters = json::array();
  for (const FilterToolParameter& parameter : call.processed_params) {
    parameters.push_back({{"name", parameter.name}, {"valueDelta", parameter.value_delta}});
  }
  return {{"index", call.index},
          {"id", call.id},
          {"name", call.name},
          {"arguments", call.arguments},
          {"processedParams", std::move(parameters)}};
}

json lists_json(const FilterAggregatedResult& result) {
  json calls = json::array();
  for (const AccumulatedToolCall& call : result.tool_calls) calls.push_back(tool_call_json(call));
  json citations = json::array();
  for (const FilterCitation& citation : result.citations) citations.push_back(citation_json(citation));
  json queries = json::array();
  for (const SearchQueryDelta& query : result.search_queries) queries.push_back({{"index", query.index}, {"text", query.text}});
  return {{"toolCalls", std::move(calls)}, {"citations", std::move(citations)}, {"searchQueries", std::move(queries)}};
}

json element_json(const VisionElement& element) {
  json object = {{"type", element.type}};
  if (element.bbox) {
    object["bbox"] = {{"topLeftX", element.bbox->top_left_x},
                      {"topLeftY", element.bbox->top_left_y},
                      {"bottomRightX", element.bbox->bottom_right_x},
                      {"bottomRightY", element.bbox->bottom_right_y}};
  }
  if (element.description) object["description"] = *element.description;
  if (element.title) object["title"] = *element.title;
  if (element.html) object["html"] = *element.html;
  return object;
}

}  // namespace

Reply* filter_reply(const FilterAggregatedResult& result) {
  Reply& reply = fresh_reply();
  if (result.content) set_slot(reply, 0, *result.content);
  if (result.reasoning) set_slot(reply, 1, *result.reasoning);
  if (!result.tool_calls.empty() || !result.citations.empty() || !result.search_queries.empty()) {
    set_slot(reply, 2, lists_json(result).dump());
  }
  return &reply;
}

std::string vision_json(const VisionGeneration& generation) {
  json segments = json::array();
  for (const VisionSegment& segment : generation.segments) {
    if (const auto* text = std::get_if<VisionText>(&segment)) {
      segments.push_back({{"type", "text"}, {"text", text->text}});
    } else {
      segments.push_back({{"type", "element"}, {"element", element_json(std::get<VisionElement>(segment))}});
    }
  }
  return json{{"segments", std::move(segments)}}.dump();
}

}  // namespace zelvan_orvale::wasm
