// Tool calls written as JSON inside an action block, for example a list of
// objects with the keys "tool_call_id", "tool_name" and "parameters". A small
// state machine finds the keys, copies the strings and values that follow
// them, and uses an incremental JSON scan only to find where a value ends.
// Text that belongs to no recognised part produces nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parsing/json_prefix_scanner.hpp"
#include "parsing/pending_buffer.hpp"
#include "parsing/regex.hpp"
#include "parsing/tool_call_parser.hpp"

namespace zelvan_orvale::parsing {

// The first '"' not escaped by an odd run of backslashes, remembered across
// writes for a string whose start stays put.
class ClosingQuoteScan {
 public:
  std::optional<std::size_t> find(std::string_view text, std::uint64_t start);

 private:
  std::uint64_t anchor_ = ~std::uint64_t{0};
  std::uint64_t scanned_end_ = 0;
  std::size_t backslashes_ = 0;  // consecutive backslashes just before scanned_end_
};

class JsonToolCallParser final : public ToolCallParser {
 public:
  explicit JsonToolCallParser(const FilterOptions& options);
  std::size_t parse(std::string_view text, std::uint64_t start, bool final, std::vector<FilterOutput>& out) override;

 private:
  enum class ActionState {
    BeforeTool,
    InToolCallId,
    AfterToolCallId,
    InToolName,
    BeforeParams,
    InParamName,
    AfterParamName,
    InParamValue,
    BetweenParams,
    InRawParams,
    AfterTool,
  };
  enum class ParamValueType { Beginning, Complex, Basic, End };

  // One step of the grammar on the text from its start: the bytes it dealt
  // with, and whether parsing goes on with the rest.
  using Step = ParseStep;

  // action_filter.cpp: the grammar and the senders.
  Step step(std::string_view text, std::uint64_t start, std::vector<FilterOutput>& out);
  Step handle_before_tool(std::string_view text, std::uint64_t start, bool look_for_id);
  Step handle_quoted(std::string_view text, std::uint64_t start, std::vector<FilterOutput>& out);
  Step handle_before_params(std::string_view text, std::uint64_t start);
  Step handle_after_param_name(std::string_view text, std::uint64_t start);
  Step handle_between_params(std::string_view text, std::uint64_t start);
  Step handle_raw_params(std::string_view text, std::uint64_t start, std::vector<FilterOutput>& out);
  void send_param_name_chunk(std::string_view name, std::vector<FilterOutput>& out);
  // The bytes of a text that a value piece carries, [begin, end).
  struct ValuePiece {
    std::size_t begin = 0;
    std::size_t end = 0;
  };
  ValuePiece value_piece_of(std::string_view text, std::uint64_t start);
  // Sends the piece of `text`; returns the bytes consumed.
  std::size_t send_param_value_chunk(std::string_view text, ValuePiece piece, std::vector<FilterOutput>& out);
  void send_raw_param_chunk_without_indentation(std::string_view text, std::vector<FilterOutput>& out);
  void end_tool_call();

  // param_filter.cpp: parameter values.
  Step handle_param_value(std::string_view text, std::uint64_t start, std::vector<FilterOutput>& out);
  Step handle_param_value_beginning(std::string_view text, std::uint64_t start, std::vector<FilterOutput>& out);
  Step handle_param_value_complex_type(std::string_view text, std::uint64_t start, std::vector<FilterOutput>& out);
  Step handle_param_value_basic_type(std::string_view text, std::uint64_t start, std::vector<FilterOutput>& out);
  Step handle_param_value_end_type(std::string_view text, std::uint64_t start);
  // Where the value that began at the current value start ends in `text`.
  std::optional<std::size_t> find_valid_json_value(std::string_view text, std::uint64_t start);

  const FilterOptions& options_;

  ActionState state_ = ActionState::BeforeTool;
  ParamValueType value_kind_ = ParamValueType::Beginning;
  std::size_t tool_index_ = 0;
  std::string param_name_;
  bool trim_value_start_ = false;
  std::size_t raw_indent_dropped_ = 0;
  bool raw_line_has_content_ = false;
  // The current value read so far: its scanner state and how far it was fed.
  JsonPrefixScanner value_scanner_;
  std::optional<std::uint64_t> value_fed_until_;

  // Progress of searches through the pending text.
  MatchData match_data_;
  GrowingRegexSearch tool_call_id_search_{tool_call_id_regex()};
  GrowingRegexSearch tool_name_search_{tool_name_regex()};
  GrowingRegexSearch param_search_{param_regex()};
  GrowingRegexSearch param_name_search_{param_name_regex()};
  GrowingSearch closing_brace_{"}"};
  GrowingSearch comma_{","};
  GrowingSearch opening_quote_{"\""};
  ClosingQuoteScan closing_quote_;
  LeadingWhitespaceScan leading_whitespace_;
  TrailingWhitespaceScan trailing_whitespace_;
};

}  // namespace zelvan_orvale::parsing
