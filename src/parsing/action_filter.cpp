/*
 * Runs the JSON tool-call grammar over pending text that begins at absolute offset `start`. Each
 * handler either waits, consuming nothing, or consumes up to a key, quote, colon, brace or value
 * end and moves state_ on. A call's path runs from a tool key through its quoted id or name, then
 * through either processed parameters (name, colon, value, next quote) or one raw parameters
 * value, and back to AfterTool with tool_index_ incremented. Deltas carry tool_index_ and, for
 * values, the parameter name last stored.
 */
#include "parsing/action_filter.hpp"

#include "text/utf8.hpp"

namespace zelvan_orvale::parsing {

// Resumes the previous scan when the string start is unchanged. Example: in a\"b" the quote at 2
// follows one backslash, so it is skipped and 4 is returned.
std::optional<std::size_t> ClosingQuoteScan::find(std::string_view text, std::uint64_t start) {
  std::uint64_t end = start + text.size();
  // A new string start, or text shorter than what was already scanned, invalidates the remembered
  // position and backslash run, so the scan restarts at the text's first byte.
  if (start != anchor_ || scanned_end_ > end) {
    anchor_ = start;
    scanned_end_ = start;
    backslashes_ = 0;
  }
  for (std::size_t pos = static_cast<std::size_t>(scanned_end_ - start); pos < text.size(); ++pos) {
    // An even run, zero included, means the backslashes escape each other and the quote is real. A
    // quote after an odd run is content and resets the run like any other byte.
    if (text[pos] == '"' && backslashes_ % 2 == 0) {
      scanned_end_ = start + pos;  // found: a later call asks about new text
      return pos;
    }
    backslashes_ = text[pos] == '\\' ? backslashes_ + 1 : 0;
  }
  // backslashes_ is kept, so a backslash ending one write still escapes a quote that opens the
  // next.
  scanned_end_ = end;
  return std::nullopt;
}

JsonToolCallParser::JsonToolCallParser(const FilterOptions& options) : options_(options) {}

std::size_t JsonToolCallParser::parse(std::string_view text, std::uint64_t start, bool final,
                                      std::vector<FilterOutput>& out) {
  return run_grammar_steps(text, start, [&](std::string_view rest, std::uint64_t rest_start) {
    // A trailing backslash may begin an escape whose second character has not
    // arrived: everything waits for it, unless nothing more will come.
    if (!final && rest.back() == '\\') return kWaitForMore;
    return step(rest, rest_start, out);
  });
}

JsonToolCallParser::Step JsonToolCallParser::step(std::string_view text, std::uint64_t start,
                                                  std::vector<FilterOutput>& out) {
  // BeforeTool and AfterTool look for the id key only when tool_call_id_first is set; once an id
  // is read, the name key is searched.
  switch (state_) {
    case ActionState::BeforeTool:
    case ActionState::AfterTool:
      return handle_before_tool(text, start, options_.tool_call_id_first);
    case ActionState::AfterToolCallId:
      return handle_before_tool(text, start, false);
    case ActionState::InToolCallId:
    case ActionState::InToolName:
    case ActionState::InParamName:
      return handle_quoted(text, start, out);
    case ActionState::BeforeParams:
      return handle_before_params(text, start);
    case ActionState::AfterParamName:
      return handle_after_param_name(text, start);
    case ActionState::InParamValue:
      return handle_param_value(text, start, out);
    case ActionState::BetweenParams:
      return handle_between_params(text, start);
    case ActionState::InRawParams:
      return handle_raw_params(text, start, out);
  }
  // Reached only for a value outside the enumerators; the parser then waits.
  return kWaitForMore;
}

// Text before a call, however long, waits until the key arrives.
JsonToolCallParser::Step JsonToolCallParser::handle_before_tool(std::string_view text, std::uint64_t start,
                                                                bool look_for_id) {
  GrowingRegexSearch& search = look_for_id ? tool_call_id_search_ : tool_name_search_;
  RegexMatch key = search.find(text, start, 0, match_data_);
  if (!key.found()) return kWaitForMore;
  state_ = look_for_id ? ActionState::InToolCallId : ActionState::InToolName;
  // The first value piece of this call will drop its leading whitespace.
  trim_value_start_ = true;
  return {key.end, true};
}

// Ids, names and parameter names are copied as written: escapes stay.
JsonToolCallParser::Step JsonToolCallParser::handle_quoted(std::string_view text, std::uint64_t start,
                                                           std::vector<FilterOutput>& out) {
  std::optional<std::size_t> quote = closing_quote_.find(text, start);
  if (!quote) return kWaitForMore;
  std::string_view content = text.substr(0, *quote);
  // An empty id or name sends nothing but still moves the state on.
  bool send = options_.stream_tool_actions && !content.empty();
  switch (state_) {
    case ActionState::InToolCallId:
      if (send) out.push_back(tool_call_id_delta(tool_index_, content));
      state_ = ActionState::AfterToolCallId;
      break;
    case ActionState::InToolName:
      if (send) out.push_back(tool_name_delta(tool_index_, content));
      state_ = ActionState::BeforeParams;
      break;
    default:
      send_param_name_chunk(content, out);
      state_ = ActionState::AfterParamName;
      break;
  }
  // The closing quote is consumed too, so the next state starts after it.
  return {*quote + 1, true};
}

// A call without parameters ends at its first "}"; a parameters key after
// that brace belongs to a later call.
JsonToolCallParser::Step JsonToolCallParser::handle_before_params(std::string_view text, std::uint64_t start) {
  RegexMatch params = param_search_.find(text, start, 0, match_data_);
  std::size_t brace = closing_brace_.find(text, start, 0);
  // Example: in `}, {"tool_name": …, "parameters"` the brace comes first, so this call ends and
  // the later key is left for the next call.
  if (params.found() && (brace == std::string_view::npos || params.start < brace)) {
    if (options_.stream_processed_params) {
      state_ = ActionState::InParamName;
      return {params.end, true};
    }
    state_ = ActionState::InRawParams;
    // Raw mode consumes the raw_param_regex match found from the text's start.
    return {regex_search(raw_param_regex(), text, 0, match_data_).end, true};
  }
  if (brace == std::string_view::npos) return kWaitForMore;
  end_tool_call();
  // The brace is not consumed; it stays in the text for the AfterTool search.
  return {brace, true};
}

JsonToolCallParser::Step JsonToolCallParser::handle_after_param_name(std::string_view text, std::uint64_t start) {
  RegexMatch colon = param_name_search_.find(text, start, 0, match_data_);
  if (!colon.found()) return kWaitForMore;
  state_ = ActionState::InParamValue;
  return {colon.end, true};
}

JsonToolCallParser::Step JsonToolCallParser::handle_between_params(std::string_view text, std::uint64_t start) {
  // Consuming the quote lets handle_quoted see the name from its first byte.
  std::size_t quote = opening_quote_.find(text, start, 0);
  if (quote == std::string_view::npos) return kWaitForMore;
  state_ = ActionState::InParamName;
  return {quote + 1, true};
}

JsonToolCallParser::Step JsonToolCallParser::handle_raw_params(std::string_view text, std::uint64_t start,
                                                               std::vector<FilterOutput>& out) {
  std::optional<std::size_t> end = find_valid_json_value(text, start);
  // With no value end yet, all text so far is sent and consumed, and parsing stops until more
  // arrives.
  if (!end) {
    send_raw_param_chunk_without_indentation(text, out);
    return {text.size(), false};
  }
  send_raw_param_chunk_without_indentation(text.substr(0, *end), out);
  // A complete raw value ends the whole call: the index moves on and the next tool key is awaited.
  ++tool_index_;
  state_ = ActionState::AfterTool;
  return {*end, true};
}

void JsonToolCallParser::end_tool_call() {
  ++tool_index_;
  state_ = ActionState::AfterTool;
  // Clearing the stored name keeps this call's last parameter name out of later value deltas.
  param_name_.clear();
}

void JsonToolCallParser::send_param_name_chunk(std::string_view name, std::vector<FilterOutput>& out) {
  if (name.empty() || !options_.stream_tool_actions) return;
  // Later value pieces are sent under this stored name; the delta with an empty value announces
  // the parameter.
  param_name_ = std::string(name);
  out.push_back(param_delta(tool_index_, param_name_, ""));
}

// A value piece is the text without the whitespace around it. Trailing
// whitespace is not consumed: it comes back in front of the next piece (a
// blank inside a string value survives the cut), and a piece that is all
// whitespace waits whole. Leading whitespace goes only before the value's
// first piece.
JsonToolCallParser::ValuePiece JsonToolCallParser::value_piece_of(std::string_view text, std::uint64_t start) {
  // Example: "  ab " with trim_value_start_ set gives end 4 and begin 2, so the piece is "ab" and
  // the trailing blank stays pending. The min keeps begin no greater than end for all-whitespace
  // text.
  std::size_t end = text.size() - trailing_whitespace_.measure(text, start);
  std::size_t begin = trim_value_start_ ? std::min(leading_whitespace_.measure(text, start), end) : 0;
  return {begin, end};
}

std::size_t JsonToolCallParser::send_param_value_chunk(std::string_view text, ValuePiece piece,
                                                       std::vector<FilterOutput>& out) {
  // An empty piece, or streaming turned off, consumes nothing, so the text stays pending.
  if (piece.begin == piece.end || !options_.stream_tool_actions) return 0;
  // From here on, leading whitespace is kept, since it now lies inside the value.
  trim_value_start_ = false;
  out.push_back(param_delta(tool_index_, param_name_, text.substr(piece.begin, piece.end - piece.begin)));
  return piece.end;
}

// Up to 8 whitespace characters of indentation are dropped from the start of
// every line of the raw parameters, across pieces.
void JsonToolCallParser::send_raw_param_chunk_without_indentation(std::string_view text, std::vector<FilterOutput>& out) {
  std::string piece;
  piece.reserve(text.size());
  // raw_indent_dropped_ and raw_line_has_content_ persist across calls, so indentation split over
  // two writes counts toward one limit.
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t char_start = pos;
    char32_t cp = text::decode_at(text, pos);
    if (cp == '\n') {
      raw_indent_dropped_ = 0;
      raw_line_has_content_ = false;
    } else if (text::is_whitespace(cp)) {
      // Example: a line of ten spaces followed by x drops eight spaces and keeps two.
      if (!raw_line_has_content_ && raw_indent_dropped_ < 8) {
        ++raw_indent_dropped_;
        // decode_at has already moved pos past the character, so continue drops it without
        // appending.
        continue;
      }
    } else {
      raw_line_has_content_ = true;
    }
    piece.append(text.substr(char_start, pos - char_start));
  }
  // The indentation counters are updated even when nothing is sent.
  if (!piece.empty() && options_.stream_tool_actions) out.push_back(raw_param_delta(tool_index_, piece));
}

}  // namespace zelvan_orvale::parsing
