// Parameter values of JSON tool calls: strings, arrays and objects stream
// until the scan says the value is complete; numbers and literals until the
// next "," or "}".
#include "parsing/action_filter.hpp"
#include "text/utf8.hpp"

namespace zelvan_orvale::parsing {

JsonToolCallParser::Step JsonToolCallParser::handle_param_value(std::string_view text, std::uint64_t start,
                                                                std::vector<FilterOutput>& out) {
  switch (value_kind_) {
    case ParamValueType::Beginning:
      return handle_param_value_beginning(text, start, out);
    case ParamValueType::Complex:
      return handle_param_value_complex_type(text, start, out);
    case ParamValueType::Basic:
      return handle_param_value_basic_type(text, start, out);
    case ParamValueType::End:
      return handle_param_value_end_type(text, start);
  }
  return kWaitForMore;
}

JsonToolCallParser::Step JsonToolCallParser::handle_param_value_beginning(std::string_view text, std::uint64_t start,
                                                                          std::vector<FilterOutput>& out) {
  std::size_t blank = leading_whitespace_.measure(text, start);
  if (blank == text.size()) return kWaitForMore;
  switch (text[blank]) {
    case '"':
    case '[':
    case '{':
      value_kind_ = ParamValueType::Complex;
      return handle_param_value_complex_type(text, start, out);
    case ',':
    case '}':
      value_kind_ = ParamValueType::End;
      return handle_param_value_end_type(text, start);
    default:
      value_kind_ = ParamValueType::Basic;
      return handle_param_value_basic_type(text, start, out);
  }
}

// The scan reads what the value pieces carry, no more: the whitespace around
// a piece may never reach the caller (trailing whitespace stays pending, and
// the filter drops what is pending at the end of an action block), so it must
// not decide where the value ends. Trailing whitespace is read when it comes
// back followed by more text; whitespace never completes a value.
JsonToolCallParser::Step JsonToolCallParser::handle_param_value_complex_type(std::string_view text, std::uint64_t start,
                                                                             std::vector<FilterOutput>& out) {
  ValuePiece piece = value_piece_of(text, start);
  std::optional<std::size_t> end =
      find_valid_json_value(text.substr(piece.begin, piece.end - piece.begin), start + piece.begin);
  if (!end) return {send_param_value_chunk(text, piece, out), false};
  std::size_t value_end = piece.begin + *end;
  value_kind_ = ParamValueType::End;
  send_param_value_chunk(text, {piece.begin, value_end}, out);
  if (value_end == text.size()) return {value_end, false};
  Step rest = handle_param_value_end_type(text.substr(value_end), start + value_end);
  return {value_end + rest.consumed, rest.proceed};
}

JsonToolCallParser::Step JsonToolCallParser::handle_param_value_basic_type(std::string_view text, std::uint64_t start,
                                                                           std::vector<FilterOutput>& out) {
  std::size_t end = std::min(closing_brace_.find(text, start, 0), comma_.find(text, start, 0));
  if (end == std::string_view::npos) return {send_param_value_chunk(text, value_piece_of(text, start), out), false};
  send_param_value_chunk(text, value_piece_of(text.substr(0, end), start), out);
  value_kind_ = ParamValueType::End;
  Step rest = handle_param_value_end_type(text.substr(end), start + end);
  return {end + rest.consumed, rest.proceed};
}

// After a value: "}" closes the parameters object and the call; anything
// else (normally ",") separates parameters.
JsonToolCallParser::Step JsonToolCallParser::handle_param_value_end_type(std::string_view text, std::uint64_t start) {
  std::size_t blank = leading_whitespace_.measure(text, start);
  if (blank == text.size()) return kWaitForMore;
  std::size_t after = blank;
  text::decode_at(text, after);
  trim_value_start_ = true;
  value_kind_ = ParamValueType::Beginning;
  value_scanner_.reset();
  value_fed_until_.reset();
  param_name_.clear();
  if (text[blank] == '}') {
    ++tool_index_;
    state_ = ActionState::AfterTool;
  } else {
    state_ = ActionState::BetweenParams;
  }
  return {after, true};
}

// The value began where the first text of this value started; bytes the
// scanner has seen are not read again, and bytes the filter skipped between
// two action blocks are not part of it.
std::optional<std::size_t> JsonToolCallParser::find_valid_json_value(std::string_view text, std::uint64_t start) {
  std::uint64_t end = start + text.size();
  std::uint64_t from = value_fed_until_ && *value_fed_until_ > start ? *value_fed_until_ : start;
  if (from >= end) return std::nullopt;
  std::optional<std::size_t> done = value_scanner_.feed(text.substr(static_cast<std::size_t>(from - start)));
  if (!done) {
    value_fed_until_ = end;
    return std::nullopt;
  }
  value_scanner_.reset();
  value_fed_until_.reset();
  return static_cast<std::size_t>(from - start) + *done;
}

}  // namespace zelvan_orvale::parsing
