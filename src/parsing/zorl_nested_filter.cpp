/*
 * Implements the nested XML tool-call parser as a five-state machine, driven by run_grammar_steps
 * and resumed in the same state when the engine hands back the unconsumed bytes. Tags are found by
 * regex searches. A stack of open containers, with Root at the bottom during a call, tells
 * begin_nested_entry which key, comma or brace the next entry needs. The leaf handler streams leaf
 * text, and container and call closes add the matching brackets, so the raw deltas of a call
 * concatenate into its argument object. In processed mode each piece is instead tagged with the
 * top-level parameter it belongs to.
 */
#include "parsing/zorl_nested_filter.hpp"

#include "parsing/zorl_text.hpp"
#include "text/json_escape.hpp"
#include "text/utf8.hpp"

namespace zelvan_orvale::parsing {
namespace {

// "<", or "</" with optional whitespace and then a prefix of "zorl:value", or
// "zorl:value" followed only by whitespace: the start of a leaf's closing tag.
// Whitespace is Unicode whitespace, as the closing tag's pattern reads it.
bool may_become_leaf_close(std::string_view tail) {
  // Examples: "</zo" and "</ zorl:value " return true, while "</b" and "</zorl:values" return
  // false.
  if (tail == "<") return true;
  if (!tail.starts_with("</")) return false;
  std::string_view rest = text::trim_start(tail.substr(2));
  constexpr std::string_view kName = "zorl:value";
  if (kName.starts_with(rest)) return true;
  return rest.starts_with(kName) && text::trim_start(rest.substr(kName.size())).empty();
}

std::string_view group_of(std::string_view text, const RegexMatch& match) {
  return text.substr(match.group_start, match.group_end - match.group_start);
}

}  // namespace

std::size_t ZorlNestedToolCallParser::parse(std::string_view text, std::uint64_t start, bool /*final*/,
                                        std::vector<FilterOutput>& out) {
  return run_grammar_steps(text, start, [&](std::string_view rest, std::uint64_t rest_start) {
    return step(rest, rest_start, out);
  });
}

ZorlNestedToolCallParser::Step ZorlNestedToolCallParser::step(std::string_view text, std::uint64_t start,
                                                              std::vector<FilterOutput>& out) {
  switch (nested_state_) {
    case NestedState::OutsideCall:
      return handle_outside_call(text, start, out);
    case NestedState::InCall:
      return handle_in_call(text, start, out);
    case NestedState::InContainer:
      return handle_in_container(text, start, out);
    case NestedState::JsonLeaf:
    case NestedState::StringLeaf:
      return handle_leaf(text, start, out);
  }
  return kWaitForMore;
}

ZorlNestedToolCallParser::Step ZorlNestedToolCallParser::handle_outside_call(std::string_view text, std::uint64_t start,
                                                                             std::vector<FilterOutput>& out) {
  RegexMatch open = call_open_.find(text, start, 0, match_data_);
  if (!open.found()) {
    // As in the flat parser, text made only of whitespace is consumed; other text waits and is
    // consumed together with the tag once it matches.
    if (leading_whitespace_.measure(text, start) == text.size()) return {text.size(), false};
    return kWaitForMore;
  }
  std::string_view attributes = group_of(text, open);
  if (options_.stream_tool_actions) emit_call_attributes(attributes, nested_tool_index_, out);
  // Root starts with its flag false, because the argument object has no entry yet.
  stack_.assign(1, {ContainerKind::Root, false});
  nested_state_ = NestedState::InCall;
  return {open.end, true};
}

ZorlNestedToolCallParser::Step ZorlNestedToolCallParser::handle_in_call(std::string_view text, std::uint64_t start,
                                                                        std::vector<FilterOutput>& out) {
  auto [open, close] = next_tag(call_close_, text, start);
  if (open.found()) return handle_nested_open_value(text, open, out);
  if (!close.found()) return kWaitForMore;
  if (options_.stream_tool_actions && !options_.stream_processed_params) {
    // Root's flag records whether any top-level entry was written, which decides between closing
    // the object with "}" and emitting an empty "{}".
    bool has_entries = !stack_.empty() && stack_.front().kind == ContainerKind::Root && stack_.front().flag;
    out.push_back(raw_param_delta(nested_tool_index_, has_entries ? "}" : "{}"));
  }
  stack_.clear();
  nested_param_name_.clear();
  ++nested_tool_index_;
  nested_state_ = NestedState::OutsideCall;
  return {close.end, true};
}

// A call's close tag is not looked for here: a container left open swallows it.
ZorlNestedToolCallParser::Step ZorlNestedToolCallParser::handle_in_container(std::string_view text, std::uint64_t start,
                                                                             std::vector<FilterOutput>& out) {
  auto [open, close] = next_tag(value_close_, text, start);
  if (open.found()) return handle_nested_open_value(text, open, out);
  // Only a dict or list on top of the stack can be closed here.
  if (!close.found() || stack_.empty() || stack_.back().kind == ContainerKind::Root) return kWaitForMore;
  emit_nested_stream_delta(stack_.back().kind == ContainerKind::List ? "]" : "}", out);
  stack_.pop_back();
  bool nested = !stack_.empty() && stack_.back().kind != ContainerKind::Root;
  // After the pop, an enclosing dict or list keeps this state; if only Root remains, the call's
  // own content follows.
  nested_state_ = nested ? NestedState::InContainer : NestedState::InCall;
  return {close.end, true};
}

// Whichever comes first: a value open tag or the given close tag (the other
// one is left unfound).
ZorlNestedToolCallParser::NextTag ZorlNestedToolCallParser::next_tag(GrowingRegexSearch& close_search,
                                                                     std::string_view text, std::uint64_t start) {
  // Both searches run on every step. When both start at the same place the close tag wins, because
  // open must begin strictly earlier.
  RegexMatch close = extend_over_leading_whitespace(close_search.find(text, start, 0, match_data_), text, 0);
  RegexMatch open = extend_over_leading_whitespace(value_open_.find(text, start, 0, match_data_), text, 0);
  if (open.found() && (!close.found() || open.start < close.start)) return {open, {}};
  return {{}, close};
}

// Whitespace at the end of a leaf's text belongs to the value.
ZorlNestedToolCallParser::LeafClose ZorlNestedToolCallParser::find_leaf_value_close(std::string_view text,
                                                                                    std::uint64_t start) {
  // Unlike next_tag, the match is not extended over the whitespace before the tag, so that
  // whitespace stays in the value.
  RegexMatch close = value_close_.find(text, start, 0, match_data_);
  if (close.found()) return {LeafClose::Kind::Full, close.start, close.end};
  // A partial closing tag holds a single '<', so only the last one can start it. Example: for
  // "ab</zo" only "ab" streams and "</zo" waits.
  std::size_t last = text.rfind('<');
  if (last != std::string_view::npos && may_become_leaf_close(text.substr(last))) {
    return {LeafClose::Kind::Partial, last, text.size()};
  }
  return {};
}

ZorlNestedToolCallParser::Step ZorlNestedToolCallParser::handle_leaf(std::string_view text, std::uint64_t start,
                                                                     std::vector<FilterOutput>& out) {
  LeafClose close = find_leaf_value_close(text, start);
  bool closed = close.kind == LeafClose::Kind::Full;
  std::size_t value_end = close.kind == LeafClose::Kind::None ? text.size() : close.start;
  std::string_view value = text.substr(0, value_end);
  EntitySplit split = options_.zorl_decode_xml_text ? split_xml_entity_holdback(value, closed) : EntitySplit{value, {}};
  if (options_.stream_tool_actions && (closed || !split.use.empty())) {
    std::string decoded = options_.zorl_decode_xml_text ? decode_xml_entities(split.use) : std::string(split.use);
    std::string piece;
    if (nested_state_ == NestedState::StringLeaf) {
      piece = text::json_escape_string(decoded);
      // leaf_has_content_ records, across calls, that some text of this leaf has already streamed,
      // since a leaf can arrive in several pieces.
      if (!piece.empty()) leaf_has_content_ = true;
      if (closed) piece += '"';
    } else {
      piece = std::move(decoded);
      if (!piece.empty()) {
        leaf_has_content_ = true;
      } else if (closed && !leaf_has_content_) {
        // Only a closed JSON leaf that never streamed text becomes null. For example, a json value
        // named x with no text yields `"x": ` and then `null`.
        piece = "null";  // an empty JSON leaf
      }
    }
    emit_nested_stream_delta(piece, out);
  }
  // An unclosed leaf consumes only what was streamed; held-back entity or tag bytes are seen again
  // on the next call.
  if (!closed) return {split.use.size(), false};
  // Two or more stack entries mean a dict or list sits above Root, so parsing returns to that
  // container; otherwise it returns to the call.
  nested_state_ = stack_.size() >= 2 ? NestedState::InContainer : NestedState::InCall;
  return {close.end, true};
}

ZorlNestedToolCallParser::Step ZorlNestedToolCallParser::handle_nested_open_value(std::string_view text,
                                                                                  const RegexMatch& tag,
                                                                                  std::vector<FilterOutput>& out) {
  std::string_view attributes = group_of(text, tag);
  std::optional<std::string> name;
  // A value tag without a name attribute leaves name empty, and begin_nested_entry then writes an
  // empty key in a dict or at the top level.
  if (std::optional<std::string_view> raw_name = extract_attr(attributes, "name")) name = decode_xml_entities(*raw_name);
  std::optional<std::string_view> type = extract_attr(attributes, "type");
  // Any type other than dict, list or json, including a missing one, is read as a string leaf.
  if (type == "dict" || type == "list") {
    bool dict = type == "dict";
    emit_nested_container_open(name, dict ? '{' : '[', out);
    // A dict or list starts with its flag true, meaning no entry written yet, which is the
    // opposite sense of Root's flag.
    stack_.push_back({dict ? ContainerKind::Dict : ContainerKind::List, true});
    nested_state_ = NestedState::InContainer;
  } else if (type == "json") {
    // A JSON leaf gets only its key and comma here; its text is later copied unquoted.
    emit_nested_stream_delta(begin_nested_entry(name, out), out);
    nested_state_ = NestedState::JsonLeaf;
    leaf_has_content_ = false;
  } else {
    emit_nested_leaf_open(name, true, out);
    nested_state_ = NestedState::StringLeaf;
    leaf_has_content_ = false;
  }
  return {tag.end, true};
}

// The JSON that introduces a new entry in the innermost container. A new
// top-level parameter in processed mode is announced by a parameter-start
// delta instead, so processed pieces never carry the root's punctuation.
std::string ZorlNestedToolCallParser::begin_nested_entry(const std::optional<std::string>& name,
                                                         std::vector<FilterOutput>& out) {
  if (stack_.empty()) return "";
  ZorlNestedContainer& top = stack_.back();
  // The key is built for every kind but used only by raw-mode Root entries and Dict entries; list
  // items ignore their names.
  std::string key = "\"" + text::json_escape_string(name.value_or("")) + "\": ";
  switch (top.kind) {
    case ContainerKind::Root: {
      bool first = !top.flag;
      top.flag = true;
      // In processed mode, a top-level entry sets the name under which all its later pieces are
      // tagged, nested punctuation included.
      if (options_.stream_tool_actions && options_.stream_processed_params) {
        nested_param_name_ = name.value_or("");
        out.push_back(param_delta(nested_tool_index_, nested_param_name_, ""));
        return "";
      }
      return (first ? "{" : ", ") + key;
    }
    case ContainerKind::Dict: {
      bool first = top.flag;
      top.flag = false;
      return first ? key : ", " + key;
    }
    // Trace in raw mode: a list "a" holding string values x and y yields `{"a": [`, `"`, `x"`, `,
    // "`, `y"`, `]`, and at the call close `}`, which joins into {"a": ["x", "y"]}.
    case ContainerKind::List: {
      bool first = top.flag;
      top.flag = false;
      return first ? "" : ", ";
    }
  }
  return "";
}

void ZorlNestedToolCallParser::emit_nested_leaf_open(const std::optional<std::string>& name, bool is_string,
                                                     std::vector<FilterOutput>& out) {
  std::string prefix = begin_nested_entry(name, out);
  if (is_string) prefix += '"';
  emit_nested_stream_delta(prefix, out);
}

void ZorlNestedToolCallParser::emit_nested_container_open(const std::optional<std::string>& name, char bracket,
                                                          std::vector<FilterOutput>& out) {
  std::string prefix = begin_nested_entry(name, out);
  prefix += bracket;
  emit_nested_stream_delta(prefix, out);
}

void ZorlNestedToolCallParser::emit_nested_stream_delta(std::string_view piece, std::vector<FilterOutput>& out) {
  // With stream_tool_actions off nothing is emitted here, while the parser still advances its
  // states.
  if (!options_.stream_tool_actions || piece.empty()) return;
  if (options_.stream_processed_params) {
    out.push_back(param_delta(nested_tool_index_, nested_param_name_, piece));
  } else {
    out.push_back(raw_param_delta(nested_tool_index_, piece));
  }
}

}  // namespace zelvan_orvale::parsing
