// Tool calls written as flat XML tags: a call tag with id and name attributes
// holding parameter tags, each parameter a JSON string unless its tag says
// string="false", in which case its text is copied as a JSON value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "parsing/pending_buffer.hpp"
#include "parsing/tool_call_parser.hpp"

namespace zelvan_orvale::parsing {

class ZorlToolCallParser final : public ToolCallParser {
 public:
  explicit ZorlToolCallParser(const FilterOptions& options) : options_(options) {}
  std::size_t parse(std::string_view text, std::uint64_t start, bool final, std::vector<FilterOutput>& out) override;

 private:
  enum class XmlActionState { OutsideCall, InCall, InParam };
  using Step = ParseStep;

  Step step(std::string_view text, std::uint64_t start, std::vector<FilterOutput>& out);
  Step handle_outside_call(std::string_view text, std::uint64_t start, std::vector<FilterOutput>& out);
  Step handle_in_call(std::string_view text, std::uint64_t start, std::vector<FilterOutput>& out);
  Step handle_zorl_open_param(std::string_view text, std::uint64_t start, std::size_t tag, std::vector<FilterOutput>& out);
  Step handle_zorl_close_tool_call(std::size_t tag, std::vector<FilterOutput>& out);
  Step handle_in_param(std::string_view text, std::uint64_t start, std::vector<FilterOutput>& out);
  void emit_value_piece(std::string_view piece, std::vector<FilterOutput>& out);

  const FilterOptions& options_;

  XmlActionState xml_state_ = XmlActionState::OutsideCall;
  std::size_t xml_tool_index_ = 0;
  std::string xml_param_name_;
  bool param_is_string_ = false;
  bool param_opened_ = false;

  GrowingSearch call_open_{"<zorl:tool_call "};
  GrowingSearch call_close_{"</zorl:tool_call>"};
  GrowingSearch param_open_{"<zorl:tool_param "};
  GrowingSearch param_close_{"</zorl:tool_param>"};
  GrowingSearch tag_end_{">"};
  LeadingWhitespaceScan leading_whitespace_;
};

}  // namespace zelvan_orvale::parsing
