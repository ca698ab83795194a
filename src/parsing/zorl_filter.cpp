/*
 * Implements the flat XML tool-call parser as a three-state machine (outside a call, in a call, in
 * a parameter) that run_grammar_steps drives one step at a time. Each handler either consumes a
 * finished tag or value piece and lets the next step run, or stops so the engine keeps the
 * undecided bytes for the next call. Parameters become JSON while they stream. In raw mode the
 * call's argument object is emitted piece by piece; in processed mode each piece is instead tagged
 * with its parameter's name.
 */
#include "parsing/zorl_filter.hpp"

#include "parsing/find_partial.hpp"
#include "parsing/zorl_text.hpp"
#include "text/json_escape.hpp"

namespace zelvan_orvale::parsing {
namespace {

constexpr std::string_view kCallOpen = "<zorl:tool_call ";
constexpr std::string_view kCallClose = "</zorl:tool_call>";
constexpr std::string_view kParamOpen = "<zorl:tool_param ";
constexpr std::string_view kParamClose = "</zorl:tool_param>";

}  // namespace

std::size_t ZorlToolCallParser::parse(std::string_view text, std::uint64_t start, bool /*final*/,
                                        std::vector<FilterOutput>& out) {
  // `final` is not used here: unfinished tags simply stay unconsumed.
  return run_grammar_steps(text, start, [&](std::string_view rest, std::uint64_t rest_start) {
    return step(rest, rest_start, out);
  });
}

ZorlToolCallParser::Step ZorlToolCallParser::step(std::string_view text, std::uint64_t start,
                                                  std::vector<FilterOutput>& out) {
  switch (xml_state_) {
    case XmlActionState::OutsideCall:
      return handle_outside_call(text, start, out);
    case XmlActionState::InCall:
      return handle_in_call(text, start, out);
    case XmlActionState::InParam:
      return handle_in_param(text, start, out);
  }
  return kWaitForMore;
}

// Whitespace between calls is consumed; other text waits for a call tag and
// is dropped when one arrives.
ZorlToolCallParser::Step ZorlToolCallParser::handle_outside_call(std::string_view text, std::uint64_t start,
                                                                 std::vector<FilterOutput>& out) {
  std::size_t tag = call_open_.find(text, start, 0);
  if (tag == std::string_view::npos) {
    if (leading_whitespace_.measure(text, start) == text.size()) return {text.size(), false};
    return kWaitForMore;
  }
  std::size_t attributes_start = tag + kCallOpen.size();
  std::size_t close = tag_end_.find(text, start, attributes_start);
  // An open tag whose '>' has not arrived yet is left for the next call.
  if (close == std::string_view::npos) return kWaitForMore;
  std::string_view attributes = text.substr(attributes_start, close - attributes_start);
  if (options_.stream_tool_actions) emit_call_attributes(attributes, xml_tool_index_, out);
  // Resetting this lets the first parameter of this call open the raw JSON object with '{'.
  param_opened_ = false;
  xml_state_ = XmlActionState::InCall;
  return {close + 1, true};
}

// Text between tags inside a call is skipped.
ZorlToolCallParser::Step ZorlToolCallParser::handle_in_call(std::string_view text, std::uint64_t start,
                                                            std::vector<FilterOutput>& out) {
  std::size_t close = call_close_.find(text, start, 0);
  std::size_t param = param_open_.find(text, start, 0);
  // When both tags are present the earlier one is taken, so a parameter before the call's close is
  // never skipped.
  if (param != std::string_view::npos && (close == std::string_view::npos || param < close)) {
    return handle_zorl_open_param(text, start, param, out);
  }
  if (close != std::string_view::npos) return handle_zorl_close_tool_call(close, out);
  return kWaitForMore;
}

ZorlToolCallParser::Step ZorlToolCallParser::handle_zorl_open_param(std::string_view text, std::uint64_t start,
                                                                    std::size_t tag, std::vector<FilterOutput>& out) {
  std::size_t attributes_start = tag + kParamOpen.size();
  std::size_t close = tag_end_.find(text, start, attributes_start);
  if (close == std::string_view::npos) return kWaitForMore;
  std::string_view attributes = text.substr(attributes_start, close - attributes_start);
  std::string name = decode_xml_entities(extract_attr(attributes, "name").value_or(""));
  // A missing string attribute counts as a string; only the exact value "false" makes the text a
  // raw JSON value.
  bool is_string = extract_attr(attributes, "string") != "false";
  if (options_.stream_tool_actions) {
    if (options_.stream_processed_params) {
      // The empty value piece announces the parameter by name before any of its text arrives.
      out.push_back(param_delta(xml_tool_index_, name, ""));
      if (is_string) out.push_back(param_delta(xml_tool_index_, name, "\""));
    } else {
      // Example in raw mode: a string parameter a followed by b with string="false" yields `{"a":
      // `, `"`, its text, `, "b": `, its text, and the call's close adds `}`.
      std::string key = param_opened_ ? ", \"" : "{\"";
      param_opened_ = true;
      key.append(text::json_escape_string(name)).append("\": ");
      out.push_back(raw_param_delta(xml_tool_index_, key));
      if (is_string) out.push_back(raw_param_delta(xml_tool_index_, "\""));
    }
  }
  xml_param_name_ = std::move(name);
  param_is_string_ = is_string;
  xml_state_ = XmlActionState::InParam;
  return {close + 1, true};
}

ZorlToolCallParser::Step ZorlToolCallParser::handle_zorl_close_tool_call(std::size_t tag, std::vector<FilterOutput>& out) {
  // A call without parameters still yields an empty JSON object.
  if (options_.stream_tool_actions && !options_.stream_processed_params) {
    // In processed mode nothing closes the call, because no object punctuation was ever emitted.
    out.push_back(raw_param_delta(xml_tool_index_, param_opened_ ? "}" : "{}"));
  }
  // The deltas of the next call carry the next index.
  ++xml_tool_index_;
  param_opened_ = false;
  xml_state_ = XmlActionState::OutsideCall;
  xml_param_name_.clear();
  return {tag + kCallClose.size(), true};
}

// A parameter's text streams as it arrives; a possible closing tag and an
// unfinished entity at its end wait for the bytes that decide them.
ZorlToolCallParser::Step ZorlToolCallParser::handle_in_param(std::string_view text, std::uint64_t start,
                                                             std::vector<FilterOutput>& out) {
  std::size_t close = param_close_.find(text, start, 0);
  bool closed = close != std::string_view::npos;
  // Without a full closing tag, the trailing_prefix_length bytes at the end, which may start that
  // tag, are not yet treated as value.
  std::size_t value_end = closed ? close : text.size() - trailing_prefix_length(kParamClose, text);
  std::string_view value = text.substr(0, value_end);
  // Trace: for "a &amp" with no close, "&amp" is held back and "a " streams. The next call sees
  // "&amp; b</zorl:tool_param>" and streams "& b" JSON-escaped, followed by the closing quote.
  EntitySplit split = options_.zorl_decode_xml_text ? split_xml_entity_holdback(value, closed) : EntitySplit{value, {}};
  if (options_.stream_tool_actions && (closed || !split.use.empty())) {
    std::string decoded = options_.zorl_decode_xml_text ? decode_xml_entities(split.use) : std::string(split.use);
    if (param_is_string_) {
      std::string piece = text::json_escape_string(decoded);
      if (closed) piece += '"';
      emit_value_piece(piece, out);
    } else {
      emit_value_piece(decoded, out);
    }
  }
  // Only the streamed part is consumed; held-back entity and tag bytes stay with the engine and
  // are seen again on the next call.
  if (!closed) return {split.use.size(), false};
  xml_state_ = XmlActionState::InCall;
  return {close + kParamClose.size(), true};
}

void ZorlToolCallParser::emit_value_piece(std::string_view piece, std::vector<FilterOutput>& out) {
  // Empty pieces are dropped, so an unclosed step that has no usable text emits nothing.
  if (piece.empty()) return;
  if (options_.stream_processed_params) {
    out.push_back(param_delta(xml_tool_index_, xml_param_name_, piece));
  } else {
    out.push_back(raw_param_delta(xml_tool_index_, piece));
  }
}

}  // namespace zelvan_orvale::parsing
