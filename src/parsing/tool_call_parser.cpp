/*
 * Builds tool-call delta outputs and chooses the tool-call parser. Each builder sets the tool
 * index and exactly one field of the delta. The factory returns the JSON parser unless
 * zorl_tool_calls is set; with it set, zorl_nested_xml picks the nested parser over the flat one.
 */
#include "parsing/tool_call_parser.hpp"

#include "parsing/action_filter.hpp"
#include "parsing/zorl_filter.hpp"
#include "parsing/zorl_nested_filter.hpp"

namespace zelvan_orvale::parsing {
namespace {

FilterOutput tool_call_output(std::size_t index) {
  FilterOutput output;
  // The delta is created empty here, so callers fill only the field their piece belongs to.
  output.tool_call_delta.emplace();
  output.tool_call_delta->index = index;
  return output;
}

}  // namespace

FilterOutput tool_call_id_delta(std::size_t index, std::string_view id) {
  FilterOutput output = tool_call_output(index);
  output.tool_call_delta->id = std::string(id);
  return output;
}

FilterOutput tool_name_delta(std::size_t index, std::string_view name) {
  FilterOutput output = tool_call_output(index);
  output.tool_call_delta->name = std::string(name);
  return output;
}

FilterOutput raw_param_delta(std::size_t index, std::string_view piece) {
  FilterOutput output = tool_call_output(index);
  output.tool_call_delta->raw_param_delta = std::string(piece);
  return output;
}

FilterOutput param_delta(std::size_t index, std::string_view name, std::string_view value_piece) {
  FilterOutput output = tool_call_output(index);
  output.tool_call_delta->param_delta = FilterToolParameter{std::string(name), std::string(value_piece)};
  return output;
}

std::unique_ptr<ToolCallParser> make_tool_call_parser(const FilterOptions& options) {
  // zorl_nested_xml is read only when zorl_tool_calls is set.
  if (!options.zorl_tool_calls) return std::make_unique<JsonToolCallParser>(options);
  if (options.zorl_nested_xml) return std::make_unique<ZorlNestedToolCallParser>(options);
  return std::make_unique<ZorlToolCallParser>(options);
}

}  // namespace zelvan_orvale::parsing
