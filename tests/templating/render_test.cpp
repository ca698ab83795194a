// The render pipeline with templates of the tests' own: the variables a
// template sees, the choice of template, errors in pipeline order, the cache
// of compiled templates, threads, and inputs at the edge of what is accepted.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "templating/builtin_templates.hpp"
#include "zelvan_orvale/templating/render.hpp"

namespace {

using namespace zelvan_orvale::templating;
using json = nlohmann::ordered_json;

// These helpers read options without checking for errors; every configuration passed to them here
// is valid.
RenderFmt3Options fmt3(const std::string& text) { return read_render_fmt3_options(json::parse(text)).value(); }
RenderFmt4Options fmt4(const std::string& text) { return read_render_fmt4_options(json::parse(text)).value(); }

template <class Rendered>
std::string text_or_error(const Rendered& rendered) {
  // Gives the text, or "error: " with the display text, so one comparison covers both outcomes.
  return rendered ? rendered.value() : "error: " + rendered.error().display();
}

// Keys come in iteration order, which for ordered_json is insertion order; the tests use this to
// pin the order of variables.
std::vector<std::string> keys_of(const json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// ---- variables

TEST(TemplateVariables, Fmt3InTheirOrderAfterTheCallersOwn) {
  // The caller's fields come first. A caller-given "messages" keeps its position but takes the
  // library's value.
  auto options = fmt3(R"({"additional_template_fields": {"thinking_default_val": "x", "messages": "ignored"},
                          "dev_instruction": "dev", "safety_mode": "strict", "reasoning_type": "disabled"})");
  auto input = render_input_fmt3(options).value();
  EXPECT_EQ(input.engine, TemplateEngine::Liquid);
  // The Liquid variables are 13 keys: the caller's two, then the library's in a fixed order.
  EXPECT_EQ(keys_of(input.variables),
            (std::vector<std::string>{"thinking_default_val", "messages", "preamble", "documents", "available_tools",
                                      "citation_mode", "safety_mode", "reasoning_options", "skip_preamble",
                                      "skip_thinking", "response_prefix", "json_schema", "json_mode"}));
  // The caller's "ignored" is replaced by the library's list, here empty.
  EXPECT_EQ(input.variables["messages"], json::array());
  EXPECT_EQ(input.variables["preamble"], "dev");
  // Enumerations reach the template as upper-case names.
  EXPECT_EQ(input.variables["citation_mode"], "ON");
  EXPECT_EQ(input.variables["safety_mode"], "STRICT");
  // reasoning_type disabled becomes reasoning_options {"enabled": false} together with
  // skip_thinking true.
  EXPECT_EQ(input.variables["reasoning_options"], json::parse(R"({"enabled": false})"));
  EXPECT_EQ(input.variables["skip_thinking"], true);
  EXPECT_EQ(input.variables["response_prefix"], "");
  // An unset response_prefix becomes an empty string and an unset json_schema becomes null.
  EXPECT_EQ(input.variables["json_schema"], nullptr);

  options.use_jinja = true;
  auto jinja = render_input_fmt3(options).value();
  EXPECT_EQ(jinja.engine, TemplateEngine::Jinja);
  std::vector<std::string> keys = keys_of(jinja.variables);
  // Jinja appends eight variables after the 13 Liquid ones, so the keys from index 13 on are
  // exactly the Jinja additions.
  EXPECT_EQ(std::vector<std::string>(keys.begin() + 13, keys.end()),
            (std::vector<std::string>{"add_generation_prompt", "bos_token", "regen_tool_call_ids", "convert_first_system_msg",
                                      "tools", "reasoning", "developer_preamble", "enable_citations"}));
  EXPECT_EQ(jinja.variables["bos_token"], "<BOS_TOKEN>");
  EXPECT_EQ(jinja.variables["reasoning"], false);
  EXPECT_EQ(jinja.variables["developer_preamble"], "dev");
  EXPECT_EQ(jinja.variables["enable_citations"], true);
  // With use_jinja and neither a template nor an id, fmt3 uses the built-in Fmt3V1 text.
  EXPECT_EQ(jinja.template_text, std::string(builtin_template_text(BuiltinTemplate::Fmt3V1)));
}

TEST(TemplateVariables, ConditionalOnesKeepACallersValueWhenTheLibrarySetsNone) {
  // With citations off and no reasoning_type, the library sets neither enable_citations nor
  // reasoning, so the caller's values stay.
  auto options = fmt3(R"({"use_jinja": true, "citation_quality": "off",
                          "additional_template_fields": {"enable_citations": "mine", "reasoning": "mine", "response_format": 1}})");
  auto variables = render_input_fmt3(options).value().variables;
  EXPECT_EQ(variables["enable_citations"], "mine");
  EXPECT_EQ(variables["reasoning"], "mine");
  EXPECT_EQ(variables["response_format"], 1);
  // Without a reasoning_type, reasoning_options is left out entirely rather than set to null.
  EXPECT_FALSE(variables.contains("reasoning_options"));

  options.json_mode = true;
  // json_mode makes the library set response_format, which replaces the caller's 1.
  EXPECT_EQ(render_input_fmt3(options).value().variables["response_format"], json::parse(R"({"type": "json_object"})"));
  options.json_schema = "{\"type\": \"object\"}";
  // A json_schema is added under "schema" as the raw string, not parsed.
  EXPECT_EQ(render_input_fmt3(options).value().variables["response_format"],
            json::parse(R"({"type": "json_object", "schema": "{\"type\": \"object\"}"})"));
}

TEST(TemplateVariables, Fmt4AndFmt5) {
  auto options = fmt4(R"({"dev_instruction": "dev", "platform_instruction": "plat", "grounding": "disabled",
                          "reasoning_type": "enabled", "response_prefix": "Sure"})");
  auto liquid = render_input_fmt4(options).value();
  // fmt4's Liquid variables differ from fmt3's: the instructions come first and the names differ
  // (developer_instruction, platform_instruction_override, grounding).
  EXPECT_EQ(keys_of(liquid.variables),
            (std::vector<std::string>{"developer_instruction", "platform_instruction_override", "messages", "documents",
                                      "available_tools", "grounding", "response_prefix", "json_schema", "json_mode"}));
  EXPECT_EQ(liquid.variables["grounding"], "DISABLED");
  EXPECT_EQ(liquid.variables["response_prefix"], "Sure");

  // render_input_fmt5 takes the same fmt4 options but picks Jinja and the built-in Fmt5 template
  // even though use_jinja is false here.
  auto fmt5 = render_input_fmt5(options).value();
  EXPECT_EQ(fmt5.engine, TemplateEngine::Jinja);
  EXPECT_EQ(fmt5.template_text, std::string(builtin_template_text(BuiltinTemplate::Fmt5)));
  EXPECT_EQ(fmt5.variables["developer_preamble"], "dev");
  // Grounding disabled gives enable_citations false, and the default grounding gives true.
  // reasoning_type enabled gives reasoning true.
  EXPECT_EQ(fmt5.variables["enable_citations"], false);
  EXPECT_EQ(fmt5.variables["reasoning"], true);
  EXPECT_EQ(render_input_fmt5(fmt4("{}")).value().variables["enable_citations"], true);
  // A null grounding reaches the Liquid template as null.
  EXPECT_EQ(render_input_fmt4(fmt4(R"({"grounding": null})")).value().variables["grounding"], nullptr);
}

TEST(TemplateVariables, Fmt5PassesToolNamesUnescaped) {
  auto options = fmt4(R"({"messages": [{"role": "chatbot", "tool_calls": [{"id": "a", "name": "a\"b", "parameters": "{}"}]}]})");
  options.use_jinja = true;
  // fmt4 Jinja receives the tool name with its quote backslash-escaped, while fmt5 receives it
  // unchanged.
  auto name_in = [](const RenderInput& input) { return input.variables["messages"][0]["tool_calls"][0]["function"]["name"]; };
  EXPECT_EQ(name_in(render_input_fmt4(options).value()), "a\\\"b");
  EXPECT_EQ(name_in(render_input_fmt5(options).value()), "a\"b");
}

// ---- template choice

TEST(TemplateChoice, ByEngineIdAndText) {
  // A configuration and whether it is read and rendered as fmt3 or fmt4.
  struct Case {
    std::string config;
    bool fmt3;
  };
  auto builtin = [](BuiltinTemplate which) { return std::string(builtin_template_text(which)); };
  // Liquid ignores template_id, and ids are checked per generation, so an fmt4 id is unknown to
  // fmt3. With use_jinja, template_jinja is chosen over template. Ids accept "_" for "-" but are
  // case-sensitive.
  const std::vector<std::pair<Case, std::string>> cases = {
      {{R"({})", true}, builtin(BuiltinTemplate::Fmt3Liquid)},
      {{R"({"template_id": "fmt3-v2"})", true}, builtin(BuiltinTemplate::Fmt3Liquid)},  // ids are for Jinja
      {{R"({"use_jinja": true, "template_id": "fmt3-v3"})", true}, builtin(BuiltinTemplate::Fmt3V3)},
      {{R"({"use_jinja": true, "template_id": "fmt4-v1"})", true}, "error: Template validation error: unknown template id: fmt4-v1"},
      {{R"({"use_jinja": true, "template": "liquid", "template_jinja": "mine"})", true}, "mine"},
      {{R"({"use_jinja": true, "template_id": "fmt4-hf"})", false}, builtin(BuiltinTemplate::Fmt4Hf)},
      {{R"({"use_jinja": true, "template_id": "fmt4_hf"})", false}, builtin(BuiltinTemplate::Fmt4Hf)},
      {{R"({"use_jinja": true, "template_id": "FMT4-V2"})", false}, "error: Template validation error: unknown template id: FMT4-V2"},
      {{R"({"use_jinja": true})", false}, builtin(BuiltinTemplate::Fmt4V1)},
      {{R"({"template": "mine"})", false}, "mine"},
  };
  for (const auto& [c, expected] : cases) {
    auto input = c.fmt3 ? render_input_fmt3(fmt3(c.config)) : render_input_fmt4(fmt4(c.config));
    // Failures become text so that each case is one comparison, labelled by its configuration.
    EXPECT_EQ(input ? input.value().template_text : "error: " + input.error().display(), expected) << c.config;
  }
}

TEST(TemplateChoice, Fmt5RefusesALiquidTemplateUnlessAJinjaOneIsChosen) {
  // The refusal fmt5 gives when a custom Liquid template is its only choice.
  const std::string refused = "error: Template validation error: FMT5 does not support liquid templates; use template_jinja or template_id instead";
  auto choice = [](const std::string& config) {
    auto input = render_input_fmt5(fmt4(config));
    return input ? input.value().template_text : "error: " + input.error().display();
  };
  EXPECT_EQ(choice(R"({"template": "{{ x }}"})"), refused);
  // A template_id is chosen over the Liquid template, so no refusal follows.
  EXPECT_EQ(choice(R"({"template": "{{ x }}", "template_id": "fmt5-strict"})"),
            std::string(builtin_template_text(BuiltinTemplate::Fmt5Strict)));
  EXPECT_EQ(choice(R"({"template": "{{ x }}", "template_jinja": "j"})"), "j");
  // use_jinja alone also avoids the refusal by falling back to the built-in Fmt5.
  EXPECT_EQ(choice(R"({"template": "{{ x }}", "use_jinja": true})"), std::string(builtin_template_text(BuiltinTemplate::Fmt5)));
  // fmt4 ids are not valid for fmt5.
  EXPECT_EQ(choice(R"({"template_id": "fmt4-v1"})"), "error: Template validation error: unknown template id: fmt4-v1");
  EXPECT_EQ(choice(R"({"template_id": "fmt5-no-escape"})"), std::string(builtin_template_text(BuiltinTemplate::Fmt5NoEscape)));
  // The built-in fmt4 Liquid text itself is no custom template.
  auto options = fmt4("{}");
  // A template_ equal to the built-in fmt4 Liquid text counts as no custom template, so fmt5
  // accepts it.
  options.template_ = std::string(builtin_template_text(BuiltinTemplate::Fmt4Liquid));
  EXPECT_TRUE(render_input_fmt5(options).ok());
  // fmt5's own choice comes before anything else is checked.
  options = fmt4(R"({"template": "x", "messages": [{"role": "tool"}]})");
  // The tool message without tool_call_id would fail as well, but the template refusal is reported
  // first.
  EXPECT_EQ(text_or_error(render_fmt5(options)), refused);
}

// ---- rendering and errors

TEST(Render, RunsTheChosenEngineOnTheVariables) {
  // Liquid sees roles upper-cased and text content under "data".
  auto liquid = fmt3(R"({"template": "{{ citation_mode }}|{% for m in messages %}{{ m.role }}:{{ m.content[0].data }}{% endfor %}",
                         "messages": [{"role": "user", "content": [{"type": "text", "text": "hi"}]}]})");
  EXPECT_EQ(text_or_error(render_fmt3(liquid)), "ON|USER:hi");
  // Jinja sees text under "text", and tojson keeps é raw, escapes the quote and leaves "<". The
  // newline after each block tag is dropped, so one line remains.
  auto jinja = fmt4(R"({"use_jinja": true, "template_jinja": "{{ bos_token }}{% for m in messages %}\n{{ m.content[0].text|tojson }}\n{% endfor %}\n",
                        "messages": [{"role": "user", "content": [{"type": "text", "text": "é\"<"}]}]})");
  EXPECT_EQ(text_or_error(render_fmt4(jinja)), "<BOS_TOKEN>\"é\\\"<\"\n");
}

// The variables refer to the options instead of copying them: what a template
// changes in place is its own, and neither the options nor the next render see it.
TEST(Render, TemplatesChangingTheirVariablesLeaveTheOptionsAsTheyWere) {
  // The template appends to messages and to a document's list, replaces a document's id and
  // appends to a caller field's list.
  auto options = fmt4(R"({"use_jinja": true, "messages": [{"role": "user", "content": [{"type": "text", "text": "q"}]}],
      "documents": [{"id": "d", "tags": ["a"]}], "additional_template_fields": {"extra": {"list": [1]}},
      "template_jinja": "{% set _ = messages.append(1) %}{% set _ = documents[0].tags.append('b') %}{% set _ = documents[0].update({'id': 'x'}) %}{% set _ = extra.list.append(2) %}{{ messages|length }} {{ documents|tojson }} {{ extra|tojson }}"})");
  const RenderFmt4Options original = options;
  // The changes show in the output of the render that made them.
  const std::string expected = R"(2 [{"id": "x", "tags": ["a", "b"]}] {"list": [1, 2]})";
  EXPECT_EQ(text_or_error(render_fmt4(options)), expected);
  // A second render gives the same text, so the first render's changes reached neither the options
  // nor the next render.
  EXPECT_EQ(text_or_error(render_fmt4(options)), expected);
  EXPECT_EQ(options, original);
}

// Given up to the render, the options may lose their documents once the
// Liquid variables hold them as text; the prompt is the same.
TEST(Render, OptionsGivenUpToTheRenderGiveTheSamePrompt) {
  // Both the document text and the tool result hold "<T>", which escaped_special_tokens maps to
  // "T".
  auto options = fmt4(R"({"documents": [{"id": "d", "text": "<T> top"}], "escaped_special_tokens": {"<T>": "T"},
      "messages": [{"role": "user", "content": [{"type": "text", "text": "q"}]},
                   {"role": "chatbot", "tool_calls": [{"id": "a", "name": "f", "parameters": "{}"}]},
                   {"role": "tool", "tool_call_id": "a", "content": [{"type": "document", "document": {"r": "<T>"}}]}]})");
  // "" renders the default Liquid template, and "fmt4-v1" renders the built-in Jinja one.
  for (const char* template_id : {"", "fmt4-v1"}) {
    options.use_jinja = *template_id != '\0';
    if (options.use_jinja) options.template_id = template_id;
    std::string expected = text_or_error(render_fmt4(options));
    // The escape turned "<T> top" into "T top".
    EXPECT_NE(expected.find("T top"), std::string::npos) << expected;
    RenderFmt4Options given_up = options;
    // Rendering from a moved-from copy must give the same prompt as rendering from the kept
    // options.
    EXPECT_EQ(text_or_error(render_fmt4(std::move(given_up))), expected) << template_id;
    given_up = options;
    EXPECT_EQ(text_or_error(render_fmt5(std::move(given_up))), text_or_error(render_fmt5(options))) << template_id;
  }
  auto fmt3_options = fmt3(R"({"documents": [{"id": "d"}]})");
  std::string expected = text_or_error(render_fmt3(fmt3_options));
  // fmt3 is checked the same way with a temporary copy.
  EXPECT_EQ(text_or_error(render_fmt3(RenderFmt3Options(fmt3_options))), expected);
}

TEST(Render, ErrorsComeInPipelineOrder) {
  struct Case {
    const char* config;
    const char* error;
  };
  // Each case holds more than one fault, and the error expected is the first one met. The
  // unknown-id case shows that the id is refused even when template_jinja is given. The last four
  // are the engines' parse-time and run-time errors with their line numbers.
  const Case cases[] = {
      // multipart (fmt3) before the messages' own faults
      {R"({"messages": [{"role": "user", "tool_calls": [{"id": "a", "name": "f", "parameters": "{}"}]},
                        {"role": "tool", "tool_call_id": "a", "content": [{"type": "multipart", "multipart": []}]}]})",
       "Template validation error: multipart content type is not supported for fmt 3"},
      {R"({"use_jinja": true, "template_id": "nope", "messages": [{"role": "tool"}]})",
       "Template validation error: tool message[0] missing tool_call_id"},
      {R"({"use_jinja": true, "template_id": "nope", "template_jinja": "{% if %}"})", "Template validation error: unknown template id: nope"},
      {R"({"use_jinja": true, "template_jinja": "line\n{% if %}"})",
       "Template parsing error: TemplateSyntaxError: Expected an expression, got 'end of statement block' (line 2)"},
      {R"({"use_jinja": true, "template_jinja": "{{ raise_exception('no') }}"})", "Template parsing error: TemplateError: no (line 1)"},
      {R"({"template": "{% if %}"})", "Template parsing error: Liquid syntax error (line 1): Syntax Error in tag 'if' - Valid syntax: if [expression]"},
      {R"({"template": "{{ 1 | divided_by: 0 }}"})", "Template parsing error: Liquid error (line 1): divided by 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_or_error(render_fmt3(fmt3(c.config))), std::string("error: ") + c.error) << c.config;
}

TEST(Render, CachedCallerTemplatesRenderAsFreshOnesAndSyntaxErrorsRepeat) {
  auto good = fmt4(R"({"use_jinja": true, "template_jinja": "{{ grounding }}-{{ response_prefix }}"})");
  auto bad = fmt4(R"({"use_jinja": true, "template_jinja": "{{ grounding "})");
  // Across three rounds the good template follows the changed response_prefix, and the bad one
  // fails with the same syntax error every time.
  for (int round = 0; round < 3; ++round) {
    good.response_prefix = std::to_string(round);
    EXPECT_EQ(text_or_error(render_fmt4(good)), "ENABLED-" + std::to_string(round));
    EXPECT_TRUE(text_or_error(render_fmt4(bad)).starts_with("error: Template parsing error: TemplateSyntaxError"));
  }
  // More distinct templates than the cache holds: each still renders its own text.
  for (int i = 0; i < 100; ++i) {
    good.template_jinja = "t" + std::to_string(i);
    // Template "tN" has no tags, so it renders as itself.
    EXPECT_EQ(text_or_error(render_fmt4(good)), good.template_jinja);
  }
}

TEST(Render, ThreadsGetTheResultsOfOneThread) {
  // 16 configurations mixing both engines, caller templates, built-in defaults and an id.
  std::vector<RenderFmt4Options> configs;
  for (int i = 0; i < 16; ++i) {
    auto options = fmt4(R"({"messages": [{"role": "user", "content": [{"type": "text", "text": "q"}]},
        {"role": "chatbot", "tool_calls": [{"id": "a", "name": "f", "parameters": "{\"n\": 1}"}]},
        {"role": "tool", "tool_call_id": "a", "content": [{"type": "text", "text": "r"}]}]})");
    // Caller templates (through the cache) and built-in ones (compiled once), of both engines.
    options.use_jinja = i % 2 == 0;
    // i % 4 and i % 3 give caller template texts that repeat across configurations, so several
    // threads use the same cached template.
    options.template_jinja = "{{ messages|tojson }}" + std::to_string(i % 4);
    options.template_ = "{% for m in messages %}{{ m.role }}{{ m.tool_calls }}{% endfor %}" + std::to_string(i % 3);
    // i % 4 == 1 means odd i, so use_jinja is false and the built-in Liquid template is used.
    if (i % 4 == 1) options.template_.reset();
    // i % 8 == 2 falls on even i, where use_jinja is true, so the id is used.
    if (i % 8 == 2) options.template_id = "fmt4-v2";
    options.response_prefix = std::to_string(i);
    configs.push_back(options);
  }
  std::vector<std::string> expected;
  // Reference results, rendered on this thread before any other thread starts.
  for (const auto& options : configs) expected.push_back(text_or_error(render_fmt4(options)));
  std::vector<std::vector<std::string>> seen(8);
  std::vector<std::thread> threads;
  // Eight threads each render all 16 configurations 20 times, each into its own vector.
  for (std::size_t t = 0; t < seen.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        for (const auto& options : configs) seen[t].push_back(text_or_error(render_fmt4(options)));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& results : seen) {
    // Entry i of a thread's results belongs to configuration i % 16.
    for (std::size_t i = 0; i < results.size(); ++i) ASSERT_EQ(results[i], expected[i % expected.size()]);
  }
}

// ---- the edges of what is accepted

TEST(Render, RefusesValuesNestedTooDeeplyBeforeWalkingThem) {
  auto deep = [] {
    json value = json::array();
    // Builds 100000 nested lists one level at a time; moving the value into the new level avoids
    // copying the whole depth again.
    for (int i = 0; i < 100000; ++i) value = json::array({std::move(value)});
    return json{{"data", std::move(value)}};
  };
  RenderFmt4Options options;
  options.template_ = "x";
  options.documents.push_back(deep());
  // The depth is refused at 256 levels with the value's path, before any templating.
  EXPECT_EQ(text_or_error(render_fmt4(options)),
            "error: Template validation error: documents[0] is nested deeper than 256 levels");

  options.documents.clear();
  Content part;
  part.type = ContentType::Document;
  part.document = deep();
  options.messages = read_messages(json::parse(R"([{"role": "user"}, {"role": "tool", "tool_call_id": "a",
      "content": [{"type": "text", "text": "x"}, {"type": "multipart", "multipart": [{"type": "text", "text": "y"}]}]}])")).value();
  // The deep document becomes the second part of a multipart, so the path names the message,
  // content and multipart positions.
  options.messages[1].content[1].multipart->push_back(std::move(part));
  EXPECT_EQ(text_or_error(render_fmt4(options)),
            "error: Template validation error: messages[1].content[1].multipart[1].document is nested deeper than 256 levels");

  options.messages = read_messages(json::parse(R"([{"role": "chatbot", "tool_calls": [{"id": "a", "name": "f", "parameters": ""}]}])")).value();
  // Deeply nested text in the parameters string is refused as a serialization error. The path
  // inside the parsed value is cut to six levels.
  options.messages[0].tool_calls[0].parameters = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_EQ(text_or_error(render_fmt4(options)), "error: JSON serialization error: [0][0][0][0][0][0]...: nested deeper than 256 levels");
}

TEST(Render, LargeConversationsAndDocumentsRenderInFull) {
  RenderFmt3Options options;
  // Liquid's size gives list and string lengths; the last text, "message 99999", has 13
  // characters.
  options.template_ = "{{ messages.size }} {{ documents.size }} {{ messages.last.content[0].data.size }}";
  for (int i = 0; i < 100000; ++i) {
    Message message;
    message.role = Role::User;
    message.content.emplace_back().text = "message " + std::to_string(i);
    message.content.back().type = ContentType::Text;
    options.messages.push_back(std::move(message));
  }
  // One document string of 50 << 20 bytes, that is 50 MiB.
  options.documents.push_back(json{{"text", std::string(50 << 20, 'x')}});
  EXPECT_EQ(text_or_error(render_fmt3(options)), "100000 1 13");
}

// A tool run's turn must not cost a pass over the rest of the conversation: the
// engine's loop-iteration limit then stops long conversations.
TEST(Render, BuiltInJinjaTemplatesRenderLongConversationsWithToolRuns) {
  json messages = json::array();
  // 2500 turns of four messages each: a user question, a chatbot turn with thinking and a tool
  // call, a tool result, and a chatbot answer. Each turn has its own call id.
  for (int turn = 0; turn < 2500; ++turn) {
    std::string id = "call-" + std::to_string(turn);
    messages.push_back({{"role", "user"}, {"content", {{{"type", "text"}, {"text", "Again?"}}}}});
    messages.push_back({{"role", "chatbot"},
                        {"content", {{{"type", "thinking"}, {"thinking", "Look it up."}}}},
                        {"tool_calls", {{{"id", id}, {"name", "search"}, {"parameters", "{\"q\": 1}"}}}}});
    messages.push_back({{"role", "tool"}, {"tool_call_id", id}, {"content", {{{"type", "text"}, {"text", "found"}}}}});
    messages.push_back({{"role", "chatbot"}, {"content", {{{"type", "text"}, {"text", "Here."}}}}});
  }
  auto count = [](const std::string& text, const std::string& part) {
    std::size_t n = 0;
    // Counts non-overlapping occurrences, resuming the search after each match.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
  };
  // The same conversation goes through the built-in fmt3-v1, fmt4-v1 and fmt5 templates. Each
  // prompt must hold one tool-result marker per turn, 2500 in all.
  json config{{"messages", messages}, {"use_jinja", true}, {"template_id", "fmt3-v1"}};
  auto fmt3_prompt = render_fmt3(read_render_fmt3_options(config).value());
  ASSERT_TRUE(fmt3_prompt) << fmt3_prompt.error().display();
  EXPECT_EQ(count(fmt3_prompt.value(), "<|START_TOOL_RESULT|>"), 2500u);
  config["template_id"] = "fmt4-v1";
  auto fmt4_prompt = render_fmt4(read_render_fmt4_options(config).value());
  ASSERT_TRUE(fmt4_prompt) << fmt4_prompt.error().display();
  EXPECT_EQ(count(fmt4_prompt.value(), "<|START_TOOL_RESULT|>"), 2500u);
  config["template_id"] = "fmt5";
  auto fmt5_prompt = render_fmt5(read_render_fmt4_options(config).value());
  ASSERT_TRUE(fmt5_prompt) << fmt5_prompt.error().display();
  // fmt5 marks tool results with its own tag.
  EXPECT_EQ(count(fmt5_prompt.value(), "<zorl:tool_results>"), 2500u);
}

}  // namespace
