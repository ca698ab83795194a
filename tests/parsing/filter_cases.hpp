// Filter set-ups and model outputs that between them reach every preset,
// mode, tag and tool-call parser, malformed markup and invalid UTF-8
// included: for tests that check a property over all of them. They are kept
// in filter_cases.json, which the JavaScript package's tests read too.
#pragma once

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zelvan_orvale/parsing/options.hpp"

namespace zelvan_orvale::testing {

using parsing::FilterOptions;

struct FilterSetup {
  std::string name;
  FilterOptions options;
};

namespace detail {

inline const nlohmann::json& filter_cases() {
  static const nlohmann::json cases = [] {
    std::ifstream file(ORVALE_FILTER_CASES);
    if (!file) throw std::runtime_error("cannot read " ORVALE_FILTER_CASES);
    return nlohmann::json::parse(file);
  }();
  return cases;
}

// One option call of a set-up, by the Python module's name.
inline void apply_option(FilterOptions& options, const nlohmann::json& call) {
  const std::string name = call.is_array() ? call[0].get<std::string>() : call.get<std::string>();
  if (name == "fmt3") options.fmt3();
  else if (name == "fmt4") options.fmt4();
  else if (name == "fmt5") options.fmt5();
  else if (name == "rag") options.handle_rag();
  else if (name == "multi_hop") options.handle_multi_hop();
  else if (name == "search_query") options.handle_search_query();
  else if (name == "stream_non_grounded_answer") options.with_stream_non_grounded_answer();
  else if (name == "stream_processed_params") options.with_stream_processed_params();
  else if (name == "with_left_trimmed") options.with_left_trimmed();
  else if (name == "with_right_trimmed") options.with_right_trimmed();
  else if (name == "zorl_nested_xml") options.with_zorl_nested_xml(call[1].get<bool>());
  else if (name == "zorl_decode_xml_text") options.with_zorl_decode_xml_text(call[1].get<bool>());
  else throw std::runtime_error("filter_cases.json: unknown option " + name);
}

inline std::string output_bytes(const nlohmann::json& output) {
  if (output.is_string()) return output.get<std::string>();
  const std::string hex = output.at("bytes_hex").get<std::string>();
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

}  // namespace detail

inline const std::vector<FilterSetup>& filter_setups() {
  static const std::vector<FilterSetup> setups = [] {
    std::vector<FilterSetup> all;
    for (const auto& setup : detail::filter_cases().at("setups")) {
      FilterOptions options;
      for (const auto& call : setup.at("options")) detail::apply_option(options, call);
      all.push_back({setup.at("name").get<std::string>(), options});
    }
    return all;
  }();
  return setups;
}

inline const std::vector<std::string>& filter_outputs() {
  static const std::vector<std::string> outputs = [] {
    std::vector<std::string> all;
    for (const auto& output : detail::filter_cases().at("outputs")) all.push_back(detail::output_bytes(output));
    return all;
  }();
  return outputs;
}

}  // namespace zelvan_orvale::testing
