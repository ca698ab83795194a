// Configuration of a stream filter, built in builder style: every preset and
// setter changes the options and returns them, so calls chain.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "zelvan_orvale/parsing/types.hpp"

namespace zelvan_orvale::parsing {

struct FilterOptions {
  std::vector<std::string> inclusive_stops;
  std::vector<std::string> exclusive_stops;
  // [tool call index][tool result index] -> the caller's document id.
  std::vector<std::vector<std::string>> document_id_table;
  std::optional<std::string> flush_token;
  std::map<std::string, FilterMode> special_tokens;
  std::size_t chunk_size = 1;
  bool left_trimmed = false;
  bool right_trimmed = false;
  bool stream_non_grounded_answer = false;
  bool stream_tool_actions = false;
  bool stream_processed_params = false;
  bool tool_call_id_first = false;
  bool bracket_citations = false;
  bool zorl_tool_calls = false;
  bool zorl_decode_xml_text = true;
  bool zorl_nested_xml = false;
  // Citation indices count UTF-16 code units instead of code points (for
  // callers whose strings are UTF-16, as JavaScript's are).
  bool utf16_indices = false;
  FilterMode initial_mode = FilterMode::Plain;

  // Presets: each installs the tokens and flags of one output format and
  // leaves every other field as it was.
  FilterOptions& fmt3();
  FilterOptions& fmt4();
  FilterOptions& fmt5();
  FilterOptions& handle_rag();
  FilterOptions& handle_multi_hop();
  FilterOptions& handle_search_query();
  // Tool markup becomes plain text; "<|END_THINKING|>" flushes held-back text.
  FilterOptions& no_tools();

  FilterOptions& with_chunk_size(std::size_t size);
  FilterOptions& with_left_trimmed();
  FilterOptions& with_right_trimmed();
  FilterOptions& with_inclusive_stops(std::vector<std::string> stops);
  FilterOptions& with_exclusive_stops(std::vector<std::string> stops);
  FilterOptions& with_stream_tool_actions();
  FilterOptions& with_stream_processed_params();
  FilterOptions& with_stream_non_grounded_answer();
  FilterOptions& with_zorl_decode_xml_text(bool enabled);
  FilterOptions& with_zorl_nested_xml(bool enabled);
  FilterOptions& start_in_answer();
  FilterOptions& with_utf16_indices();
  FilterOptions& remove_token(const std::string& token);
  FilterOptions& with_document_id_table(std::vector<std::vector<std::string>> table);

  bool operator==(const FilterOptions&) const = default;
};

}  // namespace zelvan_orvale::parsing
