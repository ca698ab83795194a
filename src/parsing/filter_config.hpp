// The part of the options a filter keeps after it is built; fixed for the
// filter's life.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace zelvan_orvale::parsing {

struct FilterConfig {
  std::size_t chunk_size = 1;
  bool stream_non_grounded_answer = false;
  bool stream_tool_actions = false;
  bool stream_processed_params = false;
  bool tool_call_id_first = false;
  bool bracket_citations = false;
  bool zorl_tool_calls = false;
  bool zorl_decode_xml_text = true;
  bool zorl_nested_xml = false;
  std::optional<std::string> flush_token;
  std::vector<std::vector<std::string>> document_id_table;
};

}  // namespace zelvan_orvale::parsing
