/*
 * Turns a filter's aggregated result into a reply and a vision answer into JSON text. Content and
 * reasoning are copied as they are into slots 0 and 1. The three lists are written by hand as one
 * compact JSON object in slot 2: each append_* helper writes onto the same output string, and
 * append_array takes one of them as its element writer, so nested lists such as sources in a
 * citation reuse the same code. Vision answers are built instead with nlohmann ordered_json and
 * dumped.
 */
#include "wasm/results.hpp"

#include <variant>

#include <nlohmann/json.hpp>

#include "text/json_escape.hpp"

namespace zelvan_orvale::wasm {
namespace {

using json = nlohmann::ordered_json;
using namespace zelvan_orvale::parsing;

// The lists of a filter result as compact JSON, written directly: results
// with citations or tool calls come with many writes of a stream.
void append_number(std::string& out, std::size_t number) { out += std::to_string(number); }

// The quotes are written here; escaping of the content is left to append_json_escaped.
void append_string(std::string& out, const std::string& text) {
  out += '"';
  text::append_json_escaped(out, text);
  out += '"';
}

// Commas go only between items, so an empty vector gives "[]" and {1, 2} with append_number gives
// "[1,2]".
template <class Item, class Append>
void append_array(std::string& out, const std::vector<Item>& items, Append append) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    append(out, items[i]);
  }
  out += ']';
}

// Source{0, {1, 2}, {}} is written as
// {"toolCallIndex":0,"toolResultIndices":[1,2],"documentIds":[]}.
void append_source(std::string& out, const Source& source) {
  out += "{\"toolCallIndex\":";
  append_number(out, source.tool_call_index);
  out += ",\"toolResultIndices\":";
  append_array(out, source.tool_result_indices, append_number);
  out += ",\"documentIds\":";
  append_array(out, source.document_ids, append_string);
  out += '}';
}

void append_citation(std::string& out, const FilterCitation& citation) {
  out += "{\"startIndex\":";
  append_number(out, citation.start_index);
  out += ",\"endIndex\":";
  append_number(out, citation.end_index);
  out += ",\"text\":";
  append_string(out, citation.text);
  out += ",\"sources\":";
  append_array(out, citation.sources, append_source);
  // The boolean and the closing brace are written as one literal.
  out += citation.is_thinking ? ",\"isThinking\":true}" : ",\"isThinking\":false}";
}

void append_parameter(std::string& out, const FilterToolParameter& parameter) {
  out += "{\"name\":";
  append_string(out, parameter.name);
  out += ",\"valueDelta\":";
  append_string(out, parameter.value_delta);
  out += '}';
}

void append_tool_call(std::string& out, const AccumulatedToolCall& call) {
  out += "{\"index\":";
  append_number(out, call.index);
  out += ",\"id\":";
  append_string(out, call.id);
  out += ",\"name\":";
  append_string(out, call.name);
  out += ",\"arguments\":";
  append_string(out, call.arguments);
  out += ",\"processedParams\":";
  append_array(out, call.processed_params, append_parameter);
  out += '}';
}

void append_search_query(std::string& out, const SearchQueryDelta& query) {
  out += "{\"index\":";
  append_number(out, query.index);
  out += ",\"text\":";
  append_string(out, query.text);
  out += '}';
}

// All three keys are always written, in this order, even when a list is empty.
std::string lists_json(const FilterAggregatedResult& result) {
  std::string out = "{\"toolCalls\":";
  append_array(out, result.tool_calls, append_tool_call);
  out += ",\"citations\":";
  append_array(out, result.citations, append_citation);
  out += ",\"searchQueries\":";
  append_array(out, result.search_queries, append_search_query);
  out += '}';
  return out;
}

// ordered_json keeps insertion order, so "type" comes first; absent optional fields are left out
// rather than written as null.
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

// fresh_reply first, so no slot from an earlier call survives; an absent content leaves slot 0 not
// present, while an empty one is present with size 0.
Reply* filter_reply(const FilterAggregatedResult& result) {
  Reply& reply = fresh_reply();
  if (result.content) set_slot(reply, 0, *result.content);
  if (result.reasoning) set_slot(reply, 1, *result.reasoning);
  // Most results carry text alone, so slot 2 is built only when some list has entries.
  if (!result.tool_calls.empty() || !result.citations.empty() || !result.search_queries.empty()) {
    set_slot(reply, 2, lists_json(result));
  }
  return &reply;
}

std::string vision_json(const VisionGeneration& generation) {
  json segments = json::array();
  for (const VisionSegment& segment : generation.segments) {
    // A segment that is not VisionText is read as a VisionElement.
    if (const auto* text = std::get_if<VisionText>(&segment)) {
      segments.push_back({{"type", "text"}, {"text", text->text}});
    } else {
      segments.push_back({{"type", "element"}, {"element", element_json(std::get<VisionElement>(segment))}});
    }
  }
  // A generation with no segments gives {"segments":[]}, since `segments` starts as an empty
  // array.
  return json{{"segments", std::move(segments)}}.dump();
}

}  // namespace zelvan_orvale::wasm
