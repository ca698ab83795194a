// However an output is cut into writes, a streaming caller must end up with
// the same text, citations, search queries and tool calls as when the output
// is written whole or processed with process_full_text. (Stops are left out:
// a stop emits whatever is still pending as it stands, so text written in the
// same write as a stop is not parsed.)
#include <gtest/gtest.h>

#include <random>

#include "filter_cases.hpp"
#include "filter_test_support.hpp"

namespace zelvan_orvale::parsing {
namespace {

using testing::FilterSetup;
using testing::StreamTotal;

std::vector<std::string> cut(const std::string& text, const std::vector<std::size_t>& cuts) {
  std::vector<std::string> pieces;
  std::size_t last = 0;
  for (std::size_t at : cuts) {
    pieces.push_back(text.substr(last, at - last));
    last = at;
  }
  pieces.push_back(text.substr(last));
  return pieces;
}

std::vector<std::vector<std::string>> splits_of(const std::string& text, std::mt19937& rng) {
  std::vector<std::vector<std::string>> splits;
  std::vector<std::size_t> every_byte;
  for (std::size_t i = 1; i < text.size(); ++i) every_byte.push_back(i);
  splits.push_back(cut(text, every_byte));
  for (std::size_t i = 1; i < text.size(); ++i) splits.push_back(cut(text, {i}));
  for (int round = 0; round < 40; ++round) {
    std::vector<std::size_t> cuts;
    for (std::size_t at = 1 + rng() % 12; at < text.size(); at += 1 + rng() % 12) cuts.push_back(at);
    splits.push_back(cut(text, cuts));
  }
  return splits;
}

std::string show(const std::vector<std::string>& pieces) {
  nlohmann::json json = nlohmann::json::array();
  for (const auto& piece : pieces) json.push_back(piece);
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

TEST(SplitProperty, StreamingAgreesWithWholeOutputs) {
  std::mt19937 rng(2024);
  for (const FilterSetup& setup : testing::filter_setups()) {
    for (const std::string& output : testing::filter_outputs()) {
      const FilterOptions& options = setup.options;
      StreamTotal whole = testing::stream_total(options, {output});
      StreamTotal processed;
      testing::add_to(processed, Filter(options).process_full_text(output));
      ASSERT_EQ(processed, whole) << setup.name << "\nprocess_full_text: " << testing::describe(processed)
                                  << "\nwhole: " << testing::describe(whole);
      for (const auto& pieces : splits_of(output, rng)) {
        StreamTotal streamed = testing::stream_total(options, pieces);
        ASSERT_EQ(streamed, whole) << setup.name << "\npieces: " << show(pieces) << "\nstreamed: "
                                   << testing::describe(streamed) << "\nwhole: " << testing::describe(whole);
      }
    }
  }
}

}  // namespace
}  // namespace zelvan_orvale::parsing
