// Reading render options and conversations from JSON: defaults, null rules,
// letter case of enumerations, and errors that name where the fault is.
#include <gtest/gtest.h>

#include <string>

#include "zelvan_orvale/templating/options.hpp"

namespace {

using namespace zelvan_orvale::templating;
using json = nlohmann::ordered_json;

// Reads fmt3 options from text and reports the error detail on failure. It then returns the
// defaults so that the test can go on comparing.
RenderFmt3Options fmt3(const char* text) {
  auto options = read_render_fmt3_options(json::parse(text));
  EXPECT_TRUE(options.ok()) << (options.ok() ? "" : options.error().detail());
  return options.ok() ? options.value() : RenderFmt3Options{};
}

// The fmt4 counterpart of fmt3 above.
RenderFmt4Options fmt4(const char* text) {
  auto options = read_render_fmt4_options(json::parse(text));
  EXPECT_TRUE(options.ok()) << (options.ok() ? "" : options.error().detail());
  return options.ok() ? options.value() : RenderFmt4Options{};
}

TEST(ReadRenderOptions, EmptyObjectGivesTheDefaults) {
  // An empty object leaves every field at its default, so the result equals a value-initialized
  // options struct.
  EXPECT_EQ(fmt3("{}"), RenderFmt3Options{});
  EXPECT_EQ(fmt4("{}"), RenderFmt4Options{});
  // Some optional fields default to a value rather than to absent: citation_quality to On and
  // grounding to Enabled. template_ defaults to absent.
  EXPECT_EQ(RenderFmt3Options{}.citation_quality, CitationQuality::On);
  EXPECT_EQ(RenderFmt4Options{}.grounding, Grounding::Enabled);
  EXPECT_FALSE(RenderFmt3Options{}.template_.has_value());
}

TEST(ReadRenderOptions, NullMakesAnOptionalFieldAbsentWhileOmittingKeepsItsDefault) {
  // An explicit null sets the optional field to nullopt, unlike omitting the key, which keeps On
  // or Enabled.
  EXPECT_EQ(fmt3(R"({"citation_quality": null})").citation_quality, std::nullopt);
  EXPECT_EQ(fmt4(R"({"grounding": null})").grounding, std::nullopt);
  // For fields whose default is already absent, null and omission give equal options.
  EXPECT_EQ(fmt3(R"({"dev_instruction": null, "template_id": null})"), RenderFmt3Options{});
}

TEST(ReadRenderOptions, EnumerationsIgnoreTheCaseOfAToZOnly) {
  // Any mix of ASCII upper and lower case names the same enumeration value.
  for (const char* spelling : {"on", "ON", "On", "oN"}) {
    std::string text = std::string(R"({"citation_quality": ")") + spelling + "\"}";
    EXPECT_EQ(fmt3(text.c_str()).citation_quality, CitationQuality::On) << spelling;
  }
  // U+0130 lies outside A-Z, so only "STR" and "CT" are lowered and the spelling matches no value.
  // The message shows the lowered text and lists the accepted spellings.
  auto dotless_i = read_render_fmt3_options(json::parse(R"({"safety_mode": "STR\u0130CT"})"));
  ASSERT_FALSE(dotless_i.ok());
  EXPECT_EQ(dotless_i.error().detail(),
            "safety_mode: invalid SafetyMode 'str\u0130ct', expected one of: unknown, none, strict, contextual");
}

TEST(ReadRenderOptions, ReadsEveryField) {
  // The fmt4 reader accepts platform_instruction and grounding, which are absent from the fmt3 key
  // list in the error cases below.
  RenderFmt4Options options = fmt4(R"({
    "messages": [{"role": "User", "content": [{"type": "text", "text": "hi"}]}],
    "template_id": "fmt4-v2", "template": "{{ x }}", "template_jinja": "{{ y }}", "use_jinja": true,
    "dev_instruction": "dev", "platform_instruction": "platform", "documents": [{"id": "d", "n": 1}],
    "available_tools": [{"name": "t", "description": "d", "parameters": {"type": "object"}}],
    "grounding": "disabled", "reasoning_type": "enabled", "response_prefix": "p", "json_schema": "{}",
    "json_mode": true, "additional_template_fields": {"z": 1, "a": 2}, "escaped_special_tokens": {"<a>": "b"}})");
  EXPECT_EQ(options.messages.size(), 1u);
  EXPECT_EQ(options.messages[0].role, Role::User);
  EXPECT_EQ(options.template_id, "fmt4-v2");
  EXPECT_EQ(options.template_, "{{ x }}");
  EXPECT_EQ(options.template_jinja, "{{ y }}");
  EXPECT_TRUE(options.use_jinja && options.json_mode);
  EXPECT_EQ(options.platform_instruction, "platform");
  // Documents and tool parameters are kept as JSON values, with their keys in the order given.
  EXPECT_EQ(options.documents[0].dump(), R"({"id":"d","n":1})");
  EXPECT_EQ(options.available_tools[0].parameters.dump(), R"({"type":"object"})");
  EXPECT_EQ(options.grounding, Grounding::Disabled);
  EXPECT_EQ(options.reasoning_type, ReasoningType::Enabled);
  EXPECT_EQ(options.additional_template_fields.dump(), R"({"z":1,"a":2})");  // caller's order kept
  EXPECT_EQ(options.escaped_special_tokens, (SpecialTokenEscapes{{"<a>", "b"}}));
  // is_fmt5 is not among the keys read, so it stays false.
  EXPECT_FALSE(options.is_fmt5);
}

TEST(ReadConversation, MessageWithOnlyARoleAndContentOfEachKind) {
  // The first message has only a role, the second has one content part of each non-text kind, and
  // the third has tool calls and a citation. The citation carries an extra key, which is accepted.
  auto messages = read_messages(json::parse(R"([
    {"role": "chatbot"},
    {"role": "tool", "tool_call_id": null, "content": [
      {"type": "image", "image": {"template_placeholder": "<img>"}},
      {"type": "document", "document": {"b": 1, "a": 2}},
      {"type": "multipart", "multipart": [{"type": "text", "text": "x"}]}]},
    {"role": "chatbot", "tool_calls": [{"id": "c", "name": "f", "parameters": "{\"q\": 1}"}],
     "citations": [{"start_index": 0, "end_index": 2, "text": "ab", "is_thinking": false, "extra": 1,
                    "sources": [{"tool_call_index": 1, "tool_result_indices": [0, 2]}]}]}])"));
  ASSERT_TRUE(messages.ok()) << messages.error().detail();
  const auto& list = messages.value();
  // A message given only a role equals a default Message with that role, so every omitted field
  // takes its default.
  Message only_role;
  only_role.role = Role::Chatbot;
  EXPECT_EQ(list[0], only_role);
  // tool_call_id takes null as absent, whereas content refuses null (see the error cases).
  EXPECT_EQ(list[1].tool_call_id, std::nullopt);
  EXPECT_EQ(list[1].content[0].image->template_placeholder, "<img>");
  EXPECT_EQ(list[1].content[1].document->dump(), R"({"b":1,"a":2})");
  EXPECT_EQ(list[1].content[2].multipart->at(0).text, "x");
  // Tool call parameters stay the given string, byte for byte, and are not parsed as JSON.
  EXPECT_EQ(list[2].tool_calls[0].parameters, R"({"q": 1})");
  ASSERT_EQ(list[2].citations.size(), 1u);
  EXPECT_EQ(list[2].citations[0].sources[0].tool_result_indices, (std::vector<std::size_t>{0, 2}));
  // A source without document_ids gets an empty list.
  EXPECT_TRUE(list[2].citations[0].sources[0].document_ids.empty());
}

// One bad fmt3 configuration and the exact error detail it must produce.
struct BadInput {
  const char* config;
  const char* error;
};

class ReadErrors : public testing::TestWithParam<BadInput> {};

// Every error is of kind Json. Its detail starts with the path from the root: keys joined by dots,
// list positions in brackets. Type errors name the expected and the found kind.
TEST_P(ReadErrors, NameThePathOfTheOffendingValue) {
  auto options = read_render_fmt3_options(json::parse(GetParam().config));
  ASSERT_FALSE(options.ok());
  EXPECT_EQ(options.error().kind(), zelvan_orvale::ErrorKind::Json);
  EXPECT_EQ(options.error().detail(), GetParam().error);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Fmt3, ReadErrors, testing::Values(
  BadInput{"[]", "invalid type: expected an object, found a list"},
  BadInput{R"({"grounding": "on"})", "unknown field 'grounding', expected one of: messages, template_id, template, template_jinja, use_jinja, dev_instruction, documents, available_tools, safety_mode, citation_quality, reasoning_type, skip_preamble, response_prefix, json_schema, json_mode, additional_template_fields, escaped_special_tokens"},
  BadInput{R"({"messages": null})", "messages: invalid type: expected a list, found null"},
  BadInput{R"({"template": null})", "template: invalid type: expected a string, found null"},
  BadInput{R"({"use_jinja": 1})", "use_jinja: invalid type: expected a boolean, found an integer"},
  BadInput{R"({"messages": [{"role": "Assistant"}]})", "messages[0].role: invalid Role 'assistant', expected one of: unknown, system, user, chatbot, tool"},
  BadInput{R"({"messages": [{"content": []}]})", "messages[0]: missing field 'role'"},
  BadInput{R"({"messages": [{"role": "user"}, {"role": "user", "content": null}]})", "messages[1].content: invalid type: expected a list, found null"},
  BadInput{R"({"messages": [{"role": "user", "content": [{"type": "text"}, {"type": "foo"}]}]})", "messages[0].content[1].type: invalid ContentType 'foo', expected one of: unknown, text, thinking, image, document, multipart"},
  BadInput{R"({"messages": [{"role": "user", "content": [{"type": "image", "url": "x"}]}]})", "messages[0].content[0]: unknown field 'url', expected one of: type, text, thinking, image, document, multipart"},
  BadInput{R"({"messages": [{"role": "user", "content": [{"type": "image", "image": {}}]}]})", "messages[0].content[0].image: missing field 'template_placeholder'"},
  BadInput{R"({"messages": [{"role": "chatbot", "tool_calls": [{"id": "a", "name": "f", "parameters": {}}]}]})", "messages[0].tool_calls[0].parameters: invalid type: expected a string, found an object"},
  BadInput{R"({"messages": [{"role": "chatbot", "citations": [{"start_index": -1, "end_index": 0, "text": "", "sources": [], "is_thinking": false}]}]})", "messages[0].citations[0].start_index: invalid value: expected a non-negative integer"},
  BadInput{R"({"messages": [{"role": "chatbot", "citations": [{"start_index": 0, "end_index": 0, "text": "", "sources": [{"tool_call_index": 0}], "is_thinking": false}]}]})", "messages[0].citations[0].sources[0]: missing field 'tool_result_indices'"},
  BadInput{R"({"available_tools": [{"name": "t", "parameters": {}}]})", "available_tools[0]: missing field 'description'"},
  BadInput{R"({"documents": [{}, "text"]})", "documents[1]: invalid type: expected an object, found a string"},
  BadInput{R"({"escaped_special_tokens": {"a": 1}})", "escaped_special_tokens.a: invalid type: expected a string, found an integer"},
  BadInput{R"({"additional_template_fields": []})", "additional_template_fields: invalid type: expected an object, found a list"}
));
// clang-format on

TEST(ParseJsonConfig, RefusesDuplicateKeysAndDeepNestingWithTheirPath) {
  // A repeated top-level key is refused even with other keys between the two copies.
  auto duplicate = parse_json_config(R"({"messages": [], "json_mode": true, "messages": []})");
  ASSERT_FALSE(duplicate.ok());
  EXPECT_EQ(duplicate.error().detail(), "duplicate field 'messages'");
  // A duplicate inside a list element is reported with the path to that element.
  auto nested_duplicate = parse_json_config(R"({"messages": [{"role": "user"}, {"role": "user", "role": "tool"}]})");
  ASSERT_FALSE(nested_duplicate.ok());
  EXPECT_EQ(nested_duplicate.error().detail(), "messages[1]: duplicate field 'role'");
  // The same key in two different objects is no duplicate.
  EXPECT_TRUE(parse_json_config(R"({"a": {"k": 1}, "b": {"k": 2}, "c": [{"k": 1}, {"k": 2}]})").ok());

  // 100000 nested lists under documents exceed kMaxConfigNesting. The path in the message stops
  // after five levels and ends in "...".
  std::string deep = R"({"documents": [)" + std::string(100000, '[') + std::string(100000, ']') + "]}";
  auto too_deep = parse_json_config(deep);
  ASSERT_FALSE(too_deep.ok());
  EXPECT_EQ(too_deep.error().detail(),
            "documents[0][0][0][0][0]...: nested deeper than " + std::to_string(kMaxConfigNesting) + " levels");
  // Truncated text is refused as well.
  EXPECT_FALSE(parse_json_config("{\"a\": ").ok());
}

// Ordered objects search their keys on insertion; built naively, an object of
// 200,000 keys would take minutes.
TEST(ParseJsonConfig, ObjectsWithManyKeysTakeLinearTime) {
  std::string text = "{\"documents\": [{";
  // One document object with keys k0 to k199999, each holding its own index.
  for (int i = 0; i < 200000; ++i) text += (i ? ", \"k" : "\"k") + std::to_string(i) + "\": " + std::to_string(i);
  text += "}]}";
  auto config = parse_json_config(text);
  ASSERT_TRUE(config.ok());
  const json& document = config.value()["documents"][0];
  EXPECT_EQ(document.size(), 200000u);
  // back() is the last key inserted, which shows that insertion order survives at this size.
  EXPECT_EQ(document.back(), 199999);
  // Drops the closing "}]}" and appends a second k5. The duplicate check must then find a key
  // 200000 entries back.
  auto duplicate = parse_json_config(text.substr(0, text.size() - 3) + ", \"k5\": 0}]}");
  ASSERT_FALSE(duplicate.ok());
  EXPECT_EQ(duplicate.error().detail(), "documents[0]: duplicate field 'k5'");
}

}  // namespace
