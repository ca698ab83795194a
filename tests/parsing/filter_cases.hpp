// Filter set-ups and model outputs that between them reach every preset,
// mode, tag and tool-call parser, malformed markup and invalid UTF-8
// included: for tests that check a property over all of them.
#pragma once

#include <functional>

#include "zelvan_orvale/parsing/options.hpp"

namespace zelvan_orvale::testing {

using parsing::FilterOptions;

struct FilterSetup {
  const char* name;
  std::function<FilterOptions()> options;
};

inline const FilterSetup kFilterSetups[] = {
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

inline const char* const kFilterOutputs[] = {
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

}  // namespace zelvan_orvale::testing
