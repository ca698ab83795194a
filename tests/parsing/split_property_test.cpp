// However an output is cut into writes, a streaming caller must end up with
// the same text, citations, search queries and tool calls as when the output
// is written whole or processed with process_full_text. (Stops are left out:
// a stop emits whatever is still pending as it stands, so text written in the
// same write as a stop is not parsed.)
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "filter_test_support.hpp"

namespace zelvan_orvale::parsing {
namespace {

using testing::StreamTotal;

struct FilterSetup {
  const char* name;
  std::function<FilterOptions()> options;
};

const FilterSetup kSetups[] = {
    {"fmt3", [] { return FilterOptions().fmt3(); }},
    {"fmt4", [] { return FilterOptions().fmt4(); }},
    {"fmt4 waiting citations", [] { return FilterOptions().fmt4().with_stream_non_grounded_answer(); }},
    {"fmt4 processed params", [] { return FilterOptions().fmt4().with_stream_processed_params(); }},
    {"fmt5", [] { return FilterOptions().fmt5(); }},
    {"fmt5 processed params", [] { return FilterOptions().fmt5().with_stream_processed_params(); }},
    {"fmt5 flat decoded", [] { return FilterOptions().fmt5().with_zorl_nested_xml(false).with_zorl_decode_xml_text(true); }},
    {"fmt5 flat processed",
     [] { return FilterOptions().fmt5().with_zorl_nested_xml(false).with_stream_processed_params(); }},
    {"rag", [] { return FilterOptions().handle_rag().with_stream_non_grounded_answer(); }},
    {"multi-hop", [] { return FilterOptions().handle_multi_hop().with_stream_non_grounded_answer().with_left_trimmed(); }},
    {"search", [] { return FilterOptions().handle_search_query(); }},
    {"plain trimmed", [] { return FilterOptions().with_left_trimmed().with_right_trimmed(); }},
};

const char* const kOutputs[] = {
    "<|START_THINKING|>The user asks about cats. I should cite <co>doc</co: 0:[1]>.<|END_THINKING|>"
    "<|START_RESPONSE|>Cats <co>purr</co: 0:[1,2],1:[0]> when \xC3\xA9tonn\xC3\xA9s.  \n<|END_RESPONSE|>",
    "<|START_THINKING|>plan<|END_THINKING|><|START_ACTION|>[{\"tool_call_id\": \"0\", \"tool_name\": \"search\", "
    "\"parameters\": {\"q\": \"a}b\"}}]<|END_ACTION|>",
    "Intro text <co>first</co: 0:[0]> and <co>sec\xF0\x9F\x98\x80nd</co: 1:[2]> <co>unfinished",
    "A <co>b</co: 0:[1] broken <co>c</co: x> end <c <co <|START_TEX <|START_TEXT|> more  ",
    "<|START_RESPONSE|>Answer: not a switch. Grounded answer: yes <|END_RESPONSE|> ignored STOP after",
    "Plan: think first.\nReflection: hmm\nAction: ```json\n[]\n```\nRelevant Documents: 0\nCited Documents: 0\n"
    "Answer:   The cited answer. Grounded answer: The <co: 0>grounded</co: 0,1> answer.",
    "Search: cats and dogs|||  second query \n third\n\n|||last",
    "  leading\t and trailing \xE2\x80\x83 whitespace \n\n ",
    "bytes \xFF\xFE and a cut \xE2\x82 char and a whole \xE2\x82\xAC one",
    "<zorl:tool_calls><zorl:tool_call id=\"1\" name=\"f\"></zorl:tool_call></zorl:tool_calls><|START_TEXT|>Done<|END_TEXT|>",
    "</co: 0:[1]> reversed <co>tags</co: 0:[1]> and tail",
    "<co>abc</cow more</co: 0:[1]> <co>x</co 1:[2]> <co>y</co: 0:[3]",
    "<|START_ACTION|>[\n    {\"tool_call_id\": \"0\", \"tool_name\": \"search\", \"parameters\": {\"query\": "
    "\"cats \\\"and\\\" dogs \", \"limit\": 5 , \"tags\": [\"a\", {\"b\": null}]}},\n    {\"tool_call\": \"1\", "
    "\"tool_name\": \"noop\", \"parameters\": {}},{\"tool_call_id\": \"2\", \"tool_name\": \"write\", "
    "\"parameters\": {\n            \"path\": \"a.txt\",\n\t\"body\": \"line\\nnext\\\\\"}}]<|END_ACTION|>",
    "Action: ```json\n[{\"tool_name\": \"calc\", \"parameters\": {\"x\": -1.5e3, \"y\": true}}]```\nAnswer: done",
    "<zorl:tool_calls>\n<zorl:tool_call id=\"1\" name=\"f\">\n  <zorl:value name=\"query\">cats &amp; dogs </zorl:value>\n"
    "  <zorl:value name=\"opts\" type=\"dict\">\n    <zorl:value name=\"n\" type=\"json\">5</zorl:value>\n"
    "    <zorl:value name=\"tags\" type=\"list\"><zorl:value >a</zorl:value><zorl:value type=\"json\"></zorl:value>"
    "</zorl:value>\n  </zorl:value>\n</zorl:tool_call>\n</zorl:tool_calls><|START_TEXT|>Done<|END_TEXT|>",
    "<zorl:tool_calls><zorl:tool_call id=\"c1\" name=\"search\"><zorl:tool_param name=\"q\">cats &amp; &lt;dogs&gt; \"x\""
    "</zorl:tool_param><zorl:tool_param name=\"limit\" string=\"false\">5</zorl:tool_param><zorl:tool_param name=\"e\">"
    "</zorl:tool_param></zorl:tool_call><zorl:tool_call id=\"c2\" name=\"x\"></zorl:tool_call></zorl:tool_calls>",
};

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
  for (const FilterSetup& setup : kSetups) {
    for (const std::string output : kOutputs) {
      FilterOptions options = setup.options();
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
