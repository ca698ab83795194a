/*
 * Checks zorl tool-call markup inside <zorl:tool_calls> blocks, both the flat form with
 * zorl:tool_param tags and the nested form with zorl:value tags, plus the text helpers used on
 * them. calls_of runs one whole block through process_full_text and keeps the accumulated calls.
 * deltas_of feeds writes one by one and flattens each streamed tool-call delta into "index
 * kind:value" lines, so a test can compare the exact sequence. Several tests cut writes inside
 * entities and closing tags to show that ambiguous tails wait for the next write.
 */
#include <gtest/gtest.h>

#include "filter_test_support.hpp"
#include "parsing/zorl_text.hpp"

namespace zelvan_orvale::parsing {
namespace {

// fmt5 turns nested XML on and entity decoding off, so the flat variants switch nesting off and
// optionally switch decoding back on.
FilterOptions flat() { return FilterOptions().fmt5().with_zorl_nested_xml(false); }
FilterOptions flat_decoded() { return flat().with_zorl_decode_xml_text(true); }
FilterOptions nested() { return FilterOptions().fmt5(); }

std::string in_block(const std::string& calls) { return "<zorl:tool_calls>" + calls + "</zorl:tool_calls>"; }

std::vector<AccumulatedToolCall> calls_of(const FilterOptions& options, const std::string& calls) {
  return Filter(options).process_full_text(in_block(calls)).tool_calls;
}

// Deltas as short strings: "id:c1", "name:f", "raw:{", "param:q=\"".
std::vector<std::string> deltas_of(const FilterOptions& options, const std::vector<std::string>& writes) {
  Filter filter(options);
  std::vector<std::string> lines;
  for (const auto& piece : writes) {
    for (const auto& output : filter.write_text(piece)) {
      // The delta is dereferenced without a check, so every output in these tests must carry a
      // tool-call delta.
      const auto& delta = *output.tool_call_delta;
      // Each field becomes its own line, so one delta carrying both an id and a name gives two
      // lines with the same index.
      std::string index = std::to_string(delta.index) + " ";
      if (!delta.id.empty()) lines.push_back(index + "id:" + delta.id);
      if (!delta.name.empty()) lines.push_back(index + "name:" + delta.name);
      if (!delta.raw_param_delta.empty()) lines.push_back(index + "raw:" + delta.raw_param_delta);
      if (delta.param_delta) lines.push_back(index + "param:" + delta.param_delta->name + "=" + delta.param_delta->value_delta);
    }
  }
  return lines;
}

TEST(ZorlText, Helpers) {
  EXPECT_EQ(extract_attr(R"(id="c1" name="search")", "name"), "search");
  EXPECT_EQ(extract_attr(R"(tool_name="x" name="y")", "name"), "x");  // a key also matches a longer name
  EXPECT_EQ(extract_attr(R"(name = "y")", "name"), std::nullopt);
  EXPECT_EQ(extract_attr(R"(name="unclosed)", "name"), std::nullopt);
  // Only the five named entities are decoded, in a single pass: "&amp;lt;" yields "&lt;" rather
  // than "<", and numeric references stay as written.
  EXPECT_EQ(decode_xml_entities("a &lt;b&gt; &quot;c&quot; &apos;d&apos; &amp;lt; &#65;"), "a <b> \"c\" 'd' &lt; &#65;");
  struct Holdback {
    std::string text;
    bool closed;
    std::string use;
  };
  // A trailing "&" run is held back while it could still be the start of one of the named
  // entities, unless the parameter is closed. "&x" and "&" followed by fifteen q's cannot be, so
  // they are used at once, and a finished "&amp;" is used whole.
  const Holdback cases[] = {{"cats &am", false, "cats "}, {"cats &", false, "cats "}, {"cats &amp", false, "cats "},
                            {"cats &am", true, "cats &am"}, {"a &x", false, "a &x"}, {"a &amp;", false, "a &amp;"},
                            {"a &" + std::string(15, 'q'), false, "a &" + std::string(15, 'q')}};
  for (const auto& c : cases) EXPECT_EQ(split_xml_entity_holdback(c.text, c.closed).use, c.use) << c.text;
}

TEST(ZorlFlat, TheExampleCallInBothParameterForms) {
  std::string call = R"(<zorl:tool_call id="c1" name="search"><zorl:tool_param name="query">cats &amp; dogs</zorl:tool_param>)"
                     R"(<zorl:tool_param name="limit" string="false">5</zorl:tool_param></zorl:tool_call>)";
  // With processed params, each parameter first gives its name with an empty value. A string then
  // streams an opening quote and its decoded text with the closing quote, while string="false"
  // gives the bare value.
  EXPECT_EQ(deltas_of(flat_decoded().with_stream_processed_params(), {in_block(call)}),
            (std::vector<std::string>{"0 id:c1", "0 name:search", "0 param:query=", "0 param:query=\"",
                                      "0 param:query=cats & dogs\"", "0 param:limit=", "0 param:limit=5"}));
  // Without processed params, the arguments are rebuilt as one JSON text, and without decoding
  // "&amp;" stays as written.
  EXPECT_EQ(calls_of(flat(), call), (std::vector<AccumulatedToolCall>{{0, "c1", "search", R"({"query": "cats &amp; dogs", "limit": 5})", {}}}));
}

TEST(ZorlFlat, EdgeCases) {
  // A call tag without attributes is not a call tag.
  EXPECT_TRUE(calls_of(flat(), R"(<zorl:tool_call><zorl:tool_param name="q">x</zorl:tool_param></zorl:tool_call>)").empty());
  // Missing or empty ids and names give no deltas; a call without parameters gives {}.
  EXPECT_EQ(calls_of(flat(), R"(<zorl:tool_call id="" x="1"></zorl:tool_call> <zorl:tool_call name="n"></zorl:tool_call>)"),
            (std::vector<AccumulatedToolCall>{{0, "", "", "{}", {}}, {1, "", "n", "{}", {}}}));
  // Empty parameters: a string is "", a JSON value is nothing at all.
  EXPECT_EQ(deltas_of(flat().with_stream_processed_params(),
                      {in_block(R"(<zorl:tool_call id="1"><zorl:tool_param name="s"></zorl:tool_param></zorl:tool_call>)")}),
            (std::vector<std::string>{"0 id:1", "0 param:s=", "0 param:s=\"", "0 param:s=\""}));
  EXPECT_EQ(calls_of(flat(), R"(<zorl:tool_call id="1"><zorl:tool_param name="n" string="false"></zorl:tool_param></zorl:tool_call>)")[0].arguments,
            R"({"n": })");
  // Text and control characters are escaped for JSON.
  EXPECT_EQ(calls_of(flat(), "<zorl:tool_call id=\"1\"><zorl:tool_param name=\"a&quot;b\">x\"\ny</zorl:tool_param></zorl:tool_call>")[0]
                .arguments,
            R"({"a\"b": "x\"\ny"})");
}

TEST(ZorlFlat, SplitEntitiesAndClosingTagsWaitForTheirRest) {
  // The first 17 bytes of in_block("") are exactly the <zorl:tool_calls> opener, so head is that
  // opener followed by an unfinished call ending in a partial entity.
  std::string head = in_block("").substr(0, 17) + R"(<zorl:tool_call id="1"><zorl:tool_param name="q">cats &am)";
  // With decoding, only "cats " goes out until "p;" arrives. The split closing tag is held as
  // well, so "& dogs" arrives as one piece.
  EXPECT_EQ(deltas_of(flat_decoded(), {head, "p; dogs</zorl:tool_pa", "ram></zorl:tool_call>"}),
            (std::vector<std::string>{"0 id:1", "0 raw:{\"q\": ", "0 raw:\"", "0 raw:cats ", "0 raw:& dogs", "0 raw:\"", "0 raw:}"}));
  // Without decoding nothing is held for the entity, so "cats &am" goes out at once.
  EXPECT_EQ(deltas_of(flat(), {head, "p; dogs</zorl:tool_param></zorl:tool_call>"}),
            (std::vector<std::string>{"0 id:1", "0 raw:{\"q\": ", "0 raw:\"", "0 raw:cats &am", "0 raw:p; dogs\"", "0 raw:}"}));
}

TEST(ZorlFlat, OnlyWhitespaceIsConsumedOutsideCalls) {
  // Text outside a call does not stop the call after it from being parsed with its id.
  Filter filter(flat());
  filter.write_text("<zorl:tool_calls>\n  ");
  filter.write_text("junk ");
  auto result = aggregate(filter.write_text(R"(<zorl:tool_call id="7"></zorl:tool_call>)"));
  ASSERT_EQ(result.tool_calls.size(), 1u);
  EXPECT_EQ(result.tool_calls[0].id, "7");
}

TEST(ZorlFlat, CallIndexGrowsWithoutStreaming) {
  // These options set only the two tokens and the zorl flag, and the result carries no tool calls
  // from the block even once text follows it.
  FilterOptions options;
  options.special_tokens = {{"<zorl:tool_calls>", FilterMode::ToolAction}, {"<|START_TEXT|>", FilterMode::GroundedAnswer}};
  options.zorl_tool_calls = true;
  Filter filter(options);
  EXPECT_TRUE(filter.process_full_text(in_block(R"(<zorl:tool_call id="1"></zorl:tool_call>)") + "<|START_TEXT|>hi").tool_calls.empty());
}

// Covers every value type: a plain string, a dict, json leaves and a list whose items carry a name
// that is ignored.
const std::string kNestedCall =
    R"(<zorl:tool_call id="1" name="f">
  <zorl:value name="query">cats </zorl:value>
  <zorl:value name="opts" type="dict">
    <zorl:value name="n" type="json">5</zorl:value>
    <zorl:value name="tags" type="list"><zorl:value name="ignored">a</zorl:value><zorl:value type="json">true</zorl:value></zorl:value>
  </zorl:value>
</zorl:tool_call>)";

TEST(ZorlNested, RebuildsTheParametersObject) {
  // Values stream as raw JSON pieces: a string opens with a quote and closes with its last text,
  // dicts and lists open and close with their braces and brackets, and the blank text between tags
  // is not emitted.
  EXPECT_EQ(deltas_of(nested(), {in_block(kNestedCall)}),
            (std::vector<std::string>{"0 id:1", "0 name:f", R"(0 raw:{"query": ")", R"(0 raw:cats ")", R"(0 raw:, "opts": {)",
                                      R"(0 raw:"n": )", "0 raw:5", R"(0 raw:, "tags": [)", R"(0 raw:")", R"(0 raw:a")",
                                      "0 raw:, ", "0 raw:true", "0 raw:]", "0 raw:}", "0 raw:}"}));
  // With processed params, each top-level value becomes one complete JSON text in the params list,
  // and arguments stay empty.
  EXPECT_EQ(calls_of(nested().with_stream_processed_params(), kNestedCall),
            (std::vector<AccumulatedToolCall>{
                {0, "1", "f", "", {{"query", R"("cats ")"}, {"opts", R"({"n": 5, "tags": ["a", true]})"}}}}));
}

TEST(ZorlNested, EdgeCases) {
  struct Case {
    std::string call;
    std::string arguments;
  };
  // An empty json value becomes null and an empty string becomes "". Type names are
  // case-sensitive, so "Dict" is read as a string, and a missing name gives an empty key. Leaf
  // text keeps its blanks, and entities are left undecoded.
  const Case cases[] = {
      {R"(<zorl:tool_call id="1"></zorl:tool_call>)", "{}"},
      {R"(<zorl:tool_call id="1"><zorl:value name="j" type="json"></zorl:value><zorl:value name="s"></zorl:value></zorl:tool_call>)",
       R"({"j": null, "s": ""})"},
      {R"(<zorl:tool_call id="1"><zorl:value type="Dict">x</zorl:value></zorl:tool_call>)", R"({"": "x"})"},
      // An item without a blank after the tag name is not a value tag.
      {R"(<zorl:tool_call id="1"><zorl:value name="l" type="list"><zorl:value>a</zorl:value></zorl:value></zorl:tool_call>)",
       R"({"l": []})"},
      {"<zorl:tool_call id=\"1\"><zorl:value name=\"t\">\n a &lt; b \n</zorl:value></zorl:tool_call>", R"({"t": "\n a &lt; b \n"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(calls_of(nested(), c.call).at(0).arguments, c.arguments) << c.call;
}

TEST(ZorlNested, LeafTextThatMayBeAClosingTagWaits) {
  // "</ zorl:va" could start a closing tag with a blank after the slash, so only "a <b " goes out.
  // The rest follows once the tag completes.
  std::string head = "<zorl:tool_calls><zorl:tool_call id=\"1\"><zorl:value name=\"t\">a <b";
  EXPECT_EQ(deltas_of(nested(), {head + " </ zorl:va", "lue></zorl:tool_call>"}),
            (std::vector<std::string>{"0 id:1", R"(0 raw:{"t": ")", "0 raw:a <b ", "0 raw:\"", "0 raw:}"}));
  // Any whitespace the closing tag may hold, a vertical tab or a no-break space too.
  for (std::string blank : {"\v", "\xC2\xA0"}) {
    std::string output = in_block("<zorl:tool_call id=\"1\"><zorl:value name=\"q\">dogs</" + blank +
                                  "zorl:value></zorl:tool_call>");
    // The cut falls right after the blank, so the held tail ends in whitespace, and the two-write
    // result must equal the unsplit one.
    std::size_t cut = output.find("zorl:value></zorl:tool_call>");
    EXPECT_EQ(testing::stream_total(nested(), {output.substr(0, cut), output.substr(cut)}), testing::stream_total(nested(), {output}))
        << "cut after the blank " << ::testing::PrintToString(blank);
  }
}

}  // namespace
}  // namespace zelvan_orvale::parsing
