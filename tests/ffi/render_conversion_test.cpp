// The conversion of the render functions' C records into the core's render
// options, reached directly: compared with what the core reads from the same
// options written as JSON, and at the edges that JSON cannot express.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ffi/conversation.hpp"
#include "ffi/render_options.hpp"
#include "sample_conversation.hpp"

namespace zelvan_orvale::testing {
namespace {

using ffi::to_documents;
using ffi::to_escapes;
using ffi::to_json_object;
using ffi::to_messages;
using ffi::to_render_options;
using ffi::to_tools;
using json = nlohmann::ordered_json;
using namespace templating;

// The header's codes are the core's enumerations.
static_assert(ORVALE_ROLE_TOOL == static_cast<int>(Role::Tool) && ORVALE_ROLE_SYSTEM == static_cast<int>(Role::System));
static_assert(ORVALE_CONTENT_MULTIPART == static_cast<int>(ContentType::Multipart) &&
              ORVALE_CONTENT_THINKING == static_cast<int>(ContentType::Thinking));
static_assert(ORVALE_SAFETY_MODE_CONTEXTUAL == static_cast<int>(SafetyMode::Contextual));
static_assert(ORVALE_CITATION_QUALITY_OFF == static_cast<int>(CitationQuality::Off));
static_assert(ORVALE_GROUNDING_DISABLED == static_cast<int>(Grounding::Disabled));
static_assert(ORVALE_REASONING_ENABLED == static_cast<int>(ReasoningType::Enabled));

// Parses the text and reads it as core fmt3 options, then takes the value of the result. The tests
// rely on every expected text reading successfully.
RenderFmt3Options fmt3_json(const std::string& text) { return read_render_fmt3_options(json::parse(text)).value(); }
RenderFmt4Options fmt4_json(const std::string& text) { return read_render_fmt4_options(json::parse(text)).value(); }

// Fills every field of both C records. The conversion is compared with the core reading the same
// settings, written as JSON after the sample conversation's members.
TEST(CRenderOptions, EveryFieldAsTheCoreReadsItFromJson) {
  SampleConversation sample;
  auto fmt3 = sample.options<CRenderFmt3Options>();
  fmt3.template_id = "fmt3-v2";
  fmt3.template_ = "{{ messages.size }}";
  fmt3.template_jinja = "{{ messages|length }}";
  fmt3.dev_instruction = "Dev \xff";
  fmt3.safety_mode = ORVALE_SAFETY_MODE_STRICT;
  // Each enumerated code is read only when its has_ flag is set.
  fmt3.has_safety_mode = true;
  fmt3.citation_quality = ORVALE_CITATION_QUALITY_OFF;
  fmt3.has_citation_quality = true;
  fmt3.reasoning_type = ORVALE_REASONING_ENABLED;
  fmt3.has_reasoning_type = true;
  fmt3.skip_preamble = true;
  fmt3.response_prefix = "Sure";
  fmt3.json_schema = R"({"type": "object"})";
  fmt3.json_mode = true;
  // Passed as JSON text and expected back as the same nested object, with null, booleans and
  // fractions intact.
  fmt3.additional_template_fields = R"({"b": 1, "a": [true, {"z": null, "y": 2.5}]})";
  // The expected escapes hold only the two string entries, so the numeric value of n is dropped.
  fmt3.escaped_special_tokens = R"({"<|x|>": "<x>", "n": 1, "<|a|>": "<a>"})";
  // The JSON side begins with the sample's members, so the conversation matches the one
  // sample.options placed in the record and only the options differ.
  EXPECT_EQ(to_render_options(fmt3), fmt3_json(std::string("{") + SampleConversation::kJsonMembers + R"(,
      "template_id": "fmt3-v2", "template": "{{ messages.size }}", "template_jinja": "{{ messages|length }}",
      "dev_instruction": "Dev \uFFFD", "safety_mode": "strict", "citation_quality": "off", "reasoning_type": "enabled",
      "skip_preamble": true, "response_prefix": "Sure", "json_schema": "{\"type\": \"object\"}", "json_mode": true,
      "additional_template_fields": {"b": 1, "a": [true, {"z": null, "y": 2.5}]},
      "escaped_special_tokens": {"<|x|>": "<x>", "<|a|>": "<a>"}})"));

  auto fmt4 = sample.options<CRenderFmt4Options>();
  fmt4.template_id = "fmt4-hf";
  fmt4.template_jinja = "{{ x }}";
  fmt4.use_jinja = true;
  fmt4.dev_instruction = "Dev";
  fmt4.platform_instruction = "Platform";
  fmt4.grounding = ORVALE_GROUNDING_DISABLED;
  fmt4.has_grounding = true;
  fmt4.reasoning_type = ORVALE_REASONING_DISABLED;
  fmt4.has_reasoning_type = true;
  // An empty response_prefix is kept as an empty string, as the JSON below shows, not treated as
  // absent.
  fmt4.response_prefix = "";
  fmt4.additional_template_fields = R"({"reasoning_effort": "high"})";
  EXPECT_EQ(to_render_options(fmt4), fmt4_json(std::string("{") + SampleConversation::kJsonMembers + R"(,
      "template_id": "fmt4-hf", "template_jinja": "{{ x }}", "use_jinja": true, "dev_instruction": "Dev",
      "platform_instruction": "Platform", "grounding": "disabled", "reasoning_type": "disabled",
      "response_prefix": "", "additional_template_fields": {"reasoning_effort": "high"}})"));
}

// A zeroed record is the default record; a `has_` flag that is false leaves
// the default whatever the code, and a template is kept only where it is read.
TEST(CRenderOptions, FlagsTemplatesAndDefaults) {
  struct Case {
    const char* name;
    std::function<void(CRenderFmt3Options&)> fmt3;
    std::function<void(CRenderFmt4Options&)> fmt4;
    // Expected options as JSON, shared by both formats. The loop removes the members that one
    // format does not have.
    const char* json;
  };
  const Case cases[] = {
      {"zeroed", [](CRenderFmt3Options&) {}, [](CRenderFmt4Options&) {}, "{}"},
      {"codes without their flags are not read",
       [](CRenderFmt3Options& o) { o.safety_mode = o.citation_quality = o.reasoning_type = 99; },
       [](CRenderFmt4Options& o) { o.grounding = o.reasoning_type = -1; }, "{}"},
      {"code 0 with its flag is unknown",
       [](CRenderFmt3Options& o) { o.has_citation_quality = o.has_safety_mode = o.has_reasoning_type = true; },
       [](CRenderFmt4Options& o) { o.has_grounding = o.has_reasoning_type = true; },
       R"({"citation_quality": "unknown", "safety_mode": "unknown", "grounding": "unknown",
           "reasoning_type": "unknown"})"},
      {"empty templates keep the defaults",
       [](CRenderFmt3Options& o) { o.template_ = o.template_jinja = ""; },
       [](CRenderFmt4Options& o) { o.template_ = o.template_jinja = ""; }, "{}"},
      {"a Liquid template is dropped when Jinja renders",
       [](CRenderFmt3Options& o) {
         // With use_jinja set the Liquid template is not kept, so the expected JSON holds only
         // use_jinja.
         o.template_ = "{{ a }}";
         o.use_jinja = true;
       },
       [](CRenderFmt4Options& o) {
         o.template_ = "{{ a }}";
         o.use_jinja = true;
       },
       R"({"use_jinja": true})"},
  };
  for (const Case& c : cases) {
    // A value-initialised record is all zeros and NULL pointers, the state the "zeroed" case reads
    // as the default.
    CRenderFmt3Options fmt3{};
    c.fmt3(fmt3);
    CRenderFmt4Options fmt4{};
    c.fmt4(fmt4);
    json expected = json::parse(c.json);
    // grounding exists only for fmt4, while citation_quality and safety_mode exist only for fmt3.
    // Each reader therefore gets only its own members.
    json fmt3_only = expected, fmt4_only = expected;
    fmt3_only.erase("grounding");
    fmt4_only.erase("citation_quality");
    fmt4_only.erase("safety_mode");
    EXPECT_EQ(to_render_options(fmt3), read_render_fmt3_options(fmt3_only).value()) << c.name;
    EXPECT_EQ(to_render_options(fmt4), read_render_fmt4_options(fmt4_only).value()) << c.name;
  }
  // The defaults behind the zeroed records: citation quality On for fmt3 and grounding Enabled for
  // fmt4.
  EXPECT_EQ(to_render_options(CRenderFmt3Options{}).citation_quality, CitationQuality::On);
  EXPECT_EQ(to_render_options(CRenderFmt4Options{}).grounding, Grounding::Enabled);
}

// A NULL array with a nonzero count, and a real array with count 0, both read as no elements, for
// messages and for each array inside one.
TEST(CConversation, ArraysThatAreNullOrEmpty) {
  CContent item = text_item("x");
  CToolCall call{"a", "f", "{}"};
  CFilterCitation citation{0, 1, "x", nullptr, 4, false};
  // Designated initialisers leave every other field zeroed, so zero_counts has real arrays with
  // counts of 0.
  CMessage null_arrays{.role = ORVALE_ROLE_USER, .content = nullptr, .content_count = 3, .tool_calls = nullptr,
                       .tool_calls_count = 2, .citations = nullptr, .citations_count = 1};
  CMessage zero_counts{.role = ORVALE_ROLE_USER, .content = &item, .tool_calls = &call, .citations = &citation};
  CMessage messages[] = {null_arrays, zero_counts};
  // Both messages become a user message with empty content, tool calls and citations, and the
  // optional field unset.
  EXPECT_EQ(to_messages(messages, 2), (std::vector<Message>(2, Message{Role::User, {}, {}, std::nullopt, {}})));
  // A NULL messages array reads as none, whatever the count.
  EXPECT_TRUE(to_messages(nullptr, 2).empty());
  EXPECT_TRUE(to_messages(messages, 0).empty());

  CMessage with_citation{.role = ORVALE_ROLE_CHATBOT, .citations = &citation, .citations_count = 1};
  // The citation has NULL sources with count 4, and it reads with no sources.
  EXPECT_EQ(to_messages(&with_citation, 1).at(0).citations,
            (std::vector<parsing::FilterCitation>{{0, 1, "x", {}, false}}));
  std::size_t indices[] = {3};
  // Both sources keep their 2 and read as Source{2, {}, {}}: one has a NULL array with count 5,
  // the other a real array with count 0.
  CSource sources[] = {{2, nullptr, 5}, {2, indices, 0}};
  citation.sources = sources;
  citation.sources_count = 2;
  EXPECT_EQ(to_messages(&with_citation, 1).at(0).citations.at(0).sources,
            (std::vector<parsing::Source>(2, parsing::Source{2, {}, {}})));

  // documents holds one entry, yet count 0 must read none.
  const char* documents[] = {"{\"a\": 1}"};
  EXPECT_TRUE(to_documents(nullptr, 2).empty());
  EXPECT_TRUE(to_documents(documents, 0).empty());
  EXPECT_TRUE(to_tools(nullptr, 1).empty());
}

// Required texts given as NULL read as empty strings instead of failing: the image, every tool
// call field, the citation text, and the tool's name and description. NULL tool parameters read as
// an empty JSON object.
TEST(CConversation, RequiredTextsGivenAsNullReadAsEmpty) {
  CImage image{nullptr};
  // The text item sets no text. It becomes a text Content with its text left at its default.
  CContent items[] = {{.type = ORVALE_CONTENT_IMAGE, .image = &image}, {.type = ORVALE_CONTENT_TEXT}};
  CToolCall call{nullptr, nullptr, nullptr};
  CFilterCitation citation{1, 2, nullptr, nullptr, 0, true};
  CMessage message{.role = ORVALE_ROLE_CHATBOT, .content = items, .content_count = 2, .tool_calls = &call,
                   .tool_calls_count = 1, .citations = &citation, .citations_count = 1};
  Content image_item{.type = ContentType::Image, .image = Image{""}};
  Content text_without_text{.type = ContentType::Text};
  EXPECT_EQ(to_messages(&message, 1),
            (std::vector<Message>{{Role::Chatbot, {image_item, text_without_text}, {ToolCall{"", "", ""}}, std::nullopt,
                                   {parsing::FilterCitation{1, 2, "", {}, true}}}}));
  CTool tool{nullptr, nullptr, nullptr};
  EXPECT_EQ(to_tools(&tool, 1), (std::vector<Tool>{Tool{"", "", json::object()}}));
}

// One table of JSON texts for every field that holds one: documents and tool
// parameters fall back to {}, a content item's document to none, the
// template variables to {}.
TEST(CConversation, JsonTextFields) {
  // nested(n) gives an object whose value is n-1 nested arrays, so the text is n levels deep
  // counting the outer object. For example, nested(3) is {"a": [[]]}.
  auto nested = [](std::size_t levels) {
    return "{\"a\": " + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  // Exactly the reading limit, which must still read.
  std::string deepest_read = nested(kMaxConfigNesting);
  // One level past kMaxConfigNesting, which must fall back as if unreadable.
  std::string too_deep = nested(kMaxConfigNesting + 1);
  struct Case {
    const char* name;
    const char* text;
    // The object the text must read as, or none where it must fall back.
    std::optional<json> object;
  };
  const Case cases[] = {
      {"NULL", nullptr, std::nullopt},
      {"not JSON", "{\"a\": ", std::nullopt},
      {"an array", "[{\"a\": 1}]", std::nullopt},
      {"a string", "\"{}\"", std::nullopt},
      {"nested too deeply to read", too_deep.c_str(), std::nullopt},
      // Deeper than the core renders, which it then refuses by name.
      {"nested as deeply as is read", deepest_read.c_str(), json::parse(deepest_read)},
      {"an object keeps its key order", R"({"z": 1, "a": {"y": [], "b": null}})",
       json::parse(R"({"z": 1, "a": {"y": [], "b": null}})")},
      {"invalid UTF-8 is repaired", "{\"k\": \"a\xff\"}", json{{"k", "a\xEF\xBF\xBD"}}},
  };
  for (const Case& c : cases) {
    // Documents, tool parameters and to_json_object replace a failed read with {}. Only a content
    // item's document keeps the absence as nullopt.
    json or_empty = c.object.value_or(json::object());
    // &c.text serves as a one-element array of texts.
    EXPECT_EQ(to_documents(&c.text, 1), std::vector<json>{or_empty}) << c.name;
    CTool tool{"t", "d", c.text};
    EXPECT_EQ(to_tools(&tool, 1).at(0).parameters, or_empty) << c.name;
    EXPECT_EQ(to_json_object(c.text), or_empty) << c.name;
    CContent item = document_item(c.text);
    CMessage message{.role = ORVALE_ROLE_TOOL, .content = &item, .content_count = 1};
    EXPECT_EQ(to_messages(&message, 1).at(0).content.at(0).document, c.object) << c.name;
  }
}

// Only members with string values survive; numbers, null, objects, arrays and booleans are
// dropped.
TEST(CConversation, EscapesKeepOnlyStringValues) {
  EXPECT_EQ(to_escapes(R"({"<b>": "B", "n": 1, "z": null, "o": {"x": "y"}, "l": ["s"], "<a>": "A", "t": true})"),
            (SpecialTokenEscapes{{"<a>", "A"}, {"<b>", "B"}}));
  // NULL, a JSON array, unreadable text and a JSON string all give no escapes, since none of them
  // is an object.
  for (const char* nothing : {static_cast<const char*>(nullptr), "[\"a\", \"b\"]", "not json", "\"<a>\""}) {
    EXPECT_TRUE(to_escapes(nothing).empty()) << (nothing ? nothing : "NULL");
  }
}

// At the first level, a multipart whose array is NULL reads as absent, and one with count 0 reads
// as an empty list. A multipart part inside it is kept as a multipart with an empty list, without
// reading what it points to.
TEST(CConversation, MultipartIsAbsentPresentOrCutBelowTheSecondLevel) {
  CContent part = text_item("p");
  CContent absent{.type = ORVALE_CONTENT_MULTIPART};
  CContent empty{.type = ORVALE_CONTENT_MULTIPART, .multipart = &part, .multipart_count = 0};
  // Below the second level nothing is read, not even a code outside its table.
  CContent unread[] = {{.type = 99}};
  CContent nested_part{.type = ORVALE_CONTENT_MULTIPART, .multipart = unread, .multipart_count = 1};
  CContent nested_parts[] = {part, nested_part};
  CContent nested{.type = ORVALE_CONTENT_MULTIPART, .multipart = nested_parts, .multipart_count = 2};
  CContent items[] = {absent, empty, nested};
  CMessage message{.role = ORVALE_ROLE_TOOL, .content = items, .content_count = 3, .tool_call_id = "c"};

  Content text_part{.type = ContentType::Text, .text = "p"};
  // What any second-level multipart part becomes: its type with an empty list, whatever it holds.
  Content cut{.type = ContentType::Multipart, .multipart = std::vector<Content>{}};
  EXPECT_EQ(to_messages(&message, 1).at(0).content,
            (std::vector<Content>{{.type = ContentType::Multipart},
                                  {.type = ContentType::Multipart, .multipart = std::vector<Content>{}},
                                  {.type = ContentType::Multipart, .multipart = std::vector<Content>{text_part, cut}}}));
}

// A chain of 100000 single-part multiparts reads like a two-level one. The conversion stops at the
// second level and does not follow the chain down.
TEST(CConversation, AChainOfPartsOfAnyDepthIsNotWalked) {
  std::vector<CContent> chain(100000, CContent{.type = ORVALE_CONTENT_MULTIPART});
  // Links each item to the next; the last keeps a NULL array with count 0.
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
    chain[i].multipart = &chain[i + 1];
    chain[i].multipart_count = 1;
  }
  CMessage message{.role = ORVALE_ROLE_TOOL, .content = chain.data(), .content_count = 1, .tool_call_id = "c"};
  Content cut{.type = ContentType::Multipart, .multipart = std::vector<Content>{}};
  // The top item holds one cut part; nothing below that part appears in the result.
  EXPECT_EQ(to_messages(&message, 1).at(0).content,
            (std::vector<Content>{{.type = ContentType::Multipart, .multipart = std::vector<Content>{cut}}}));
}

}  // namespace
}  // namespace zelvan_orvale::testing
