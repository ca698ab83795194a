// Tool calls written as nested XML values: a call holds value tags, and a
// value of type "dict" or "list" holds further values, so objects and lists
// are written element by element. The JSON object of the call's parameters is
// rebuilt while the text streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parsing/pending_buffer.hpp"
#include "parsing/regex.hpp"
#include "parsing/tool_call_parser.hpp"

namespace zelvan_orvale::parsing {

class ZorlNestedToolCallParser final : public ToolCallParser {
 public:
  explicit ZorlNestedToolCallParser(const FilterOptions& options) : options_(options) {}
  std::size_t parse(std::string_view text, std::uint64_t start, bool final, std::vector<FilterOutput>& out) override;

 private:
  enum class NestedState { JsonLeaf, StringLeaf, OutsideCall, InCall, InContainer };
  enum class ContainerKind : std::uint8_t { Root, Dict, List };
  // Root: the object has an entry. Dict and List: no entry written yet.
  struct ZorlNestedContainer {
    ContainerKind kind;
    bool flag;
  };
  using Step = ParseStep;

  Step step(std::string_view text, std::uint64_t start, std::vector<FilterOutput>& out);
  Step handle_outside_call(std::string_view text, std::uint64_t start, std::vector<FilterOutput>& out);
  Step handle_in_call(std::string_view text, std::uint64_t start, std::vector<FilterOutput>& out);
  Step handle_in_container(std::string_view text, std::uint64_t start, std::vector<FilterOutput>& out);
  struct NextTag {
    RegexMatch open;
    RegexMatch close;
  };
  NextTag next_tag(GrowingRegexSearch& close_search, std::string_view text, std::uint64_t start);
  Step handle_leaf(std::string_view text, std::uint64_t start, std::vector<FilterOutput>& out);
  Step handle_nested_open_value(std::string_view text, const RegexMatch& tag, std::vector<FilterOutput>& out);
  std::string begin_nested_entry(const std::optional<std::string>& name, std::vector<FilterOutput>& out);
  void emit_nested_leaf_open(const std::optional<std::string>& name, bool is_string, std::vector<FilterOutput>& out);
  void emit_nested_container_open(const std::optional<std::string>& name, char bracket, std::vector<FilterOutput>& out);
  void emit_nested_stream_delta(std::string_view piece, std::vector<FilterOutput>& out);

  // Where the closing tag of a leaf is: fully there, possibly beginning at
  // the end of the text, or not at all.
  struct LeafClose {
    enum class Kind { None, Full, Partial } kind = Kind::None;
    std::size_t start = 0;
    std::size_t end = 0;
  };
  LeafClose find_leaf_value_close(std::string_view text, std::uint64_t start);

  const FilterOptions& options_;

  std::vector<ZorlNestedContainer> stack_;
  std::string nested_param_name_;
  std::size_t nested_tool_index_ = 0;
  NestedState nested_state_ = NestedState::OutsideCall;
  bool leaf_has_content_ = false;

  MatchData match_data_;
  GrowingRegexSearch call_open_{tool_call_open_regex()};
  GrowingRegexSearch call_close_{tool_call_close_regex()};
  GrowingRegexSearch value_open_{value_open_regex()};
  GrowingRegexSearch value_close_{value_close_regex()};
  LeadingWhitespaceScan leading_whitespace_;
};

}  // namespace zelvan_orvale::parsing
