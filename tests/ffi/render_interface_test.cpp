// The render functions of the C interface against the core's renders of the
// same options read from JSON, and the errors only the interface reports.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "c_records.hpp"
#include "sample_conversation.hpp"
#include "zelvan_orvale/templating/render.hpp"

namespace zelvan_orvale::testing {
namespace {

using json = nlohmann::ordered_json;
using namespace templating;

// A result as one text: the prompt, or "error: " and the error.
std::string outcome(CRenderResult* record) {
  // Takes ownership of the record so that it is freed on every return path.
  RenderResultPtr result(record);
  if (!result) return "no result record";
  // A record must hold a prompt or an error, never both and never neither.
  EXPECT_NE(result->result == nullptr, result->error == nullptr) << "exactly one of result and error";
  // Mapping both kinds of outcome to one string lets a prompt and an error be compared in a single
  // EXPECT_EQ.
  return result->result != nullptr ? std::string(result->result) : "error: " + text_of(result->error);
}

// The same shape for the core's Result, using the error's display text, so C and core outcomes
// compare as plain strings.
std::string outcome(const Result<std::string>& rendered) {
  return rendered ? rendered.value() : "error: " + rendered.error().display();
}

std::string with_sample(const std::string& members) {
  // Appends extra members after the sample's members, adding the comma only when there are some.
  // with_sample("") is the sample alone.
  return std::string("{") + SampleConversation::kJsonMembers + (members.empty() ? "" : ", ") + members + "}";
}

// Prints what the conversion could get wrong, in both engines.
constexpr const char* kJinjaTemplate =
    "{{ messages|tojson }}\n{{ documents|tojson }}\n{{ tools|tojson }}\n{{ developer_preamble }}|"
    "{{ platform_instruction_override }}|{{ grounding }}|{{ citation_mode }}|{{ safety_mode }}|{{ reasoning }}|"
    "{{ response_prefix }}|{{ response_format|tojson }}|{{ extra }}";
constexpr const char* kLiquidTemplate =
    "{% for m in messages %}{{ m.role }}:{% for c in m.content %}{{ c.data }}{% endfor %}"
    "{% for r in m.tool_results %}{{ r.documents }}{% endfor %}{{ m.tool_calls }}\n{% endfor %}"
    "{{ documents }}|{{ available_tools[0].definition.json_schema }}|{{ grounding }}{{ citation_mode }}|{{ extra }}";

// For each template choice, renders fmt3, fmt4 and fmt5 twice: through the C interface, and
// through the core with the same settings read from JSON. Both must give the same prompt.
TEST(CRender, EachFunctionGivesTheCoresPrompt) {
  // json(...).dump() quotes and escapes the template, so it can sit in the JSON as a string
  // member.
  const std::string jinja_members = R"("use_jinja": true, "template_jinja": )" + json(kJinjaTemplate).dump();
  const std::string liquid_members = R"("template": )" + json(kLiquidTemplate).dump();
  struct Case {
    const char* name;
    // Template texts placed in the C records; NULL leaves the built-in templates in use.
    const char* liquid;
    const char* jinja;
    bool use_jinja;
    std::string members;
  };
  const Case cases[] = {
      {"built-in templates", nullptr, nullptr, false, ""},
      {"built-in Jinja templates", nullptr, nullptr, true, R"("use_jinja": true)"},
      {"a Jinja template", nullptr, kJinjaTemplate, true, jinja_members},
      {"a Liquid template", kLiquidTemplate, nullptr, false, liquid_members},
  };
  // The JSON form of what set writes into both records; the two must be kept in step.
  const std::string settings_members =
      R"("dev_instruction": "Dev", "reasoning_type": "enabled", "json_mode": true,
         "additional_template_fields": {"extra": "E"}, "escaped_special_tokens": {"cats": "CATS"})";
  for (const Case& c : cases) {
    SampleConversation sample;
    // A generic lambda, so that one body fills both the fmt3 and the fmt4 record.
    auto set = [&](auto& options) {
      options.template_ = c.liquid;
      options.template_jinja = c.jinja;
      options.use_jinja = c.use_jinja;
      options.dev_instruction = "Dev";
      options.reasoning_type = ORVALE_REASONING_ENABLED;
      options.has_reasoning_type = true;
      options.json_mode = true;
      options.additional_template_fields = R"({"extra": "E"})";
      options.escaped_special_tokens = R"({"cats": "CATS"})";
    };
    // The case's template members follow the shared settings.
    std::string members = settings_members + (c.members.empty() ? "" : ", " + c.members);

    auto fmt3 = sample.options<CRenderFmt3Options>();
    set(fmt3);
    fmt3.safety_mode = ORVALE_SAFETY_MODE_CONTEXTUAL;
    fmt3.has_safety_mode = true;
    // safety_mode is added only on this side, because only fmt3 has it.
    auto fmt3_core = read_render_fmt3_options(json::parse(with_sample(members + R"(, "safety_mode": "contextual")")));
    // fmt3 refuses nothing in the sample; a multipart item is tried below.
    auto fmt3_expected = render_fmt3(fmt3_core.value());
    // ASSERT ends the test on a core error, so the error is reported before any comparison is
    // attempted.
    ASSERT_TRUE(fmt3_expected) << c.name << ": " << fmt3_expected.error().display();
    EXPECT_EQ(outcome(orvale_render_fmt3(&fmt3)), fmt3_expected.value()) << c.name;

    auto fmt4 = sample.options<CRenderFmt4Options>();
    set(fmt4);
    fmt4.platform_instruction = "Platform";
    fmt4.grounding = ORVALE_GROUNDING_DISABLED;
    fmt4.has_grounding = true;
    auto fmt4_core = read_render_fmt4_options(
        json::parse(with_sample(members + R"(, "platform_instruction": "Platform", "grounding": "disabled")")));
    auto fmt4_expected = render_fmt4(fmt4_core.value());
    ASSERT_TRUE(fmt4_expected) << c.name << ": " << fmt4_expected.error().display();
    EXPECT_EQ(outcome(orvale_render_fmt4(&fmt4)), fmt4_expected.value()) << c.name;
    // fmt5 takes the fmt4 record. Its outcome is compared as text, so an fmt5 refusal must read
    // the same on both sides.
    EXPECT_EQ(outcome(orvale_render_fmt5(&fmt4)), outcome(render_fmt5(fmt4_core.value()))) << c.name;
  }
}

TEST(CRender, Fmt5TakesJinjaTemplatesOnly) {
  SampleConversation sample;
  auto options = sample.options<CRenderFmt4Options>();
  // A Liquid template, with no Jinja template or template id chosen, is refused by name for fmt5.
  options.template_ = "{{ messages.size }}";
  EXPECT_EQ(outcome(orvale_render_fmt5(&options)),
            "error: Template validation error: FMT5 does not support liquid templates; use template_jinja or "
            "template_id instead");

  // With a Jinja template chosen, the Liquid one is ignored.
  auto core = read_render_fmt4_options(json::parse(with_sample(""))).value();
  // The core side has no Liquid template. Matching outcomes show the Liquid template is ignored
  // once template_id chooses a Jinja template.
  options.template_id = "fmt5-strict";
  core.template_id = "fmt5-strict";
  EXPECT_EQ(outcome(orvale_render_fmt5(&options)), outcome(render_fmt5(core)));
  options.template_id = nullptr;
  // A Jinja text of its own is used as given; bos_token renders as <BOS_TOKEN>.
  options.template_jinja = "{{ bos_token }}mine";
  EXPECT_EQ(outcome(orvale_render_fmt5(&options)), "<BOS_TOKEN>mine");
  options.template_jinja = nullptr;
  // With neither an id nor a Jinja text, use_jinja alone must give the core's rendering of the
  // sample, again ignoring the Liquid template.
  options.use_jinja = true;
  core.template_id.reset();
  EXPECT_EQ(outcome(orvale_render_fmt5(&options)), outcome(render_fmt5(core)));
}

// Each code outside its enumeration is refused with an error naming the field and the code, and,
// for conversation items, the item's path.
TEST(CRender, CodesOutsideTheirTablesAreRefusedByName) {
  struct Case {
    const char* error;
    std::function<CRenderResult*(SampleConversation&)> render;
  };
  auto fmt4 = [](SampleConversation& sample) {
    auto options = sample.options<CRenderFmt4Options>();
    return orvale_render_fmt4(&options);
  };
  // 6 is outside the content type table. It is reached as the first part of a multipart item.
  CContent unknown_part{.type = 6};
  CContent multipart{.type = ORVALE_CONTENT_MULTIPART, .multipart = &unknown_part, .multipart_count = 1};
  const Case cases[] = {
      {"invalid role code 7 in messages[2]",
       [&](SampleConversation& s) {
         // The sample's message 2 gets role 7, and the error names it as messages[2].
         s.messages[2].role = 7;
         return fmt4(s);
       }},
      {"invalid content type code -1 in messages[1].content[1]",
       [&](SampleConversation& s) {
         // As the expected path shows, s.user is the content of messages[1].
         s.user[1].type = -1;
         return fmt4(s);
       }},
      {"invalid content type code 6 in messages[3].content[0].multipart[0]",
       [&](SampleConversation& s) {
         // s.result is the content of messages[3]; its first item becomes a multipart holding the
         // unknown part.
         s.result[0] = multipart;
         return fmt4(s);
       }},
      {"invalid safety_mode code 4",
       [](SampleConversation& s) {
         auto options = s.options<CRenderFmt3Options>();
         options.safety_mode = 4;
         options.has_safety_mode = true;
         return orvale_render_fmt3(&options);
       }},
      {"invalid citation_quality code 3",
       [](SampleConversation& s) {
         auto options = s.options<CRenderFmt3Options>();
         options.citation_quality = 3;
         options.has_citation_quality = true;
         return orvale_render_fmt3(&options);
       }},
      {"invalid grounding code 3",
       [](SampleConversation& s) {
         auto options = s.options<CRenderFmt4Options>();
         options.grounding = 3;
         options.has_grounding = true;
         // fmt5 also checks grounding, through the fmt4 record.
         return orvale_render_fmt5(&options);
       }},
      {"invalid reasoning_type code -2147483648",
       [](SampleConversation& s) {
         auto options = s.options<CRenderFmt4Options>();
         // INT32_MIN is printed in full in the error, as -2147483648.
         options.reasoning_type = INT32_MIN;
         options.has_reasoning_type = true;
         return orvale_render_fmt4(&options);
       }},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh sample, since each case changes it.
    SampleConversation sample;
    EXPECT_EQ(outcome(c.render(sample)), std::string("error: ") + c.error);
  }
}

TEST(CRender, ErrorsOfTheCoreByTheirText) {
  struct Case {
    const char* name;
    std::function<void(CRenderFmt4Options&, SampleConversation&)> change;
    const char* json;      // the same change, for the core's error
    const char* expected;  // else the error itself
  };
  const Case cases[] = {
      {"unknown template id",
       [](CRenderFmt4Options& o, SampleConversation&) {
         o.use_jinja = true;
         // fmt4 renders with Jinja here, and the core's own error for this id is the expected
         // text.
         o.template_id = "fmt3-v1";
       },
       R"("use_jinja": true, "template_id": "fmt3-v1")", nullptr},
      {"Jinja syntax",
       [](CRenderFmt4Options& o, SampleConversation&) {
         o.use_jinja = true;
         o.template_jinja = "{% if %}";
       },
       R"("use_jinja": true, "template_jinja": "{% if %}")", nullptr},
      {"Liquid syntax", [](CRenderFmt4Options& o, SampleConversation&) { o.template_ = "{% if %}"; },
       R"("template": "{% if %}")", nullptr},
      {"a tool message without its call's id",
       [](CRenderFmt4Options&, SampleConversation& s) { s.messages[3].tool_call_id = nullptr; }, nullptr,
       "Template validation error: tool message[3] missing tool_call_id"},
      {"a document nested deeper than rendering takes",
       [](CRenderFmt4Options&, SampleConversation& s) {
         // Static, so the pointer stored in documents[1] stays valid after the lambda returns.
         // kMaxValueNesting arrays inside an object make the text one level deeper than
         // kMaxValueNesting.
         static const std::string deep =
             "{\"a\": " + std::string(kMaxValueNesting, '[') + std::string(kMaxValueNesting, ']') + "}";
         s.documents[1] = deep.c_str();
       },
       nullptr, "Template validation error: documents[1] is nested deeper than 256 levels"},
  };
  for (const Case& c : cases) {
    SampleConversation sample;
    auto options = sample.options<CRenderFmt4Options>();
    c.change(options, sample);
    // Where the change has a JSON form, the expected text is the core's own outcome for it;
    // otherwise it is the fixed error text.
    std::string expected = c.expected != nullptr
                               ? std::string("error: ") + c.expected
                               : outcome(render_fmt4(read_render_fmt4_options(json::parse(with_sample(c.json))).value()));
    EXPECT_EQ(outcome(orvale_render_fmt4(&options)), expected) << c.name;
  }
}

TEST(CRender, ErrorsOfTheInterface) {
  // A NULL options pointer gives a record carrying an error, not a missing record.
  for (auto* record : {orvale_render_fmt3(nullptr), orvale_render_fmt4(nullptr), orvale_render_fmt5(nullptr)}) {
    EXPECT_EQ(outcome(record), "error: null options pointer");
  }
  // Freeing a NULL result does nothing.
  orvale_render_result_free(nullptr);

  // Templates are never repaired: invalid UTF-8 in either is an internal
  // failure, even where the template would not be used.
  CRenderFmt3Options fmt3{};
  fmt3.template_ = "ok \xff";
  EXPECT_EQ(outcome(orvale_render_fmt3(&fmt3)), "error: internal error: template is not valid UTF-8");
  // With use_jinja set, the Liquid template goes unread, yet it is still checked and refused.
  fmt3.use_jinja = true;
  EXPECT_EQ(outcome(orvale_render_fmt3(&fmt3)), "error: internal error: template is not valid UTF-8");
  CRenderFmt4Options fmt4{};
  // A trailing lead byte with nothing after it is an incomplete sequence, and so not valid UTF-8.
  fmt4.template_jinja = "{{ x }}\xc3";
  // fmt4 and fmt5 share the record type, and both report the same error naming template_jinja.
  for (auto render : {orvale_render_fmt4, orvale_render_fmt5}) {
    EXPECT_EQ(outcome(render(&fmt4)), "error: internal error: template_jinja is not valid UTF-8");
  }
}

// A prompt is handed over whole or not at all: never cut at a NUL.
TEST(CRender, APromptHoldingANulIsRefused) {
  SampleConversation sample;
  auto options = sample.options<CRenderFmt3Options>();
  // The template prints each content's data, so the escape's replacement text reaches the prompt.
  options.template_ = "{% for m in messages %}{% for c in m.content %}{{ c.data }}{% endfor %}{% endfor %}";
  options.escaped_special_tokens = R"({"cats": "c\u0000ts"})";
  EXPECT_EQ(outcome(orvale_render_fmt3(&options)), "error: result contained null bytes");
  // The same render with a replacement free of NULs succeeds, and it shows the escape is applied
  // to message text.
  options.escaped_special_tokens = R"({"cats": "dogs"})";
  EXPECT_NE(outcome(orvale_render_fmt3(&options)).find("How long do dogs sleep?"), std::string::npos);

  auto fmt4 = sample.options<CRenderFmt4Options>();
  fmt4.template_jinja = "{{ value }}";
  // A template field can carry the NUL as well, and fmt5 refuses it the same way.
  fmt4.additional_template_fields = R"({"value": "a\u0000"})";
  EXPECT_EQ(outcome(orvale_render_fmt5(&fmt4)), "error: result contained null bytes");
}

// Multipart content renders through fmt4 like the core's JSON equivalent. fmt3 refuses it, and
// fmt4 refuses a multipart nested in another.
TEST(CRender, MultipartContent) {
  CContent part = text_item("a");
  CContent item{.type = ORVALE_CONTENT_MULTIPART, .multipart = &part, .multipart_count = 1};
  CMessage message{.role = ORVALE_ROLE_TOOL, .content = &item, .content_count = 1, .tool_call_id = "c"};
  // The record holds only this one message; every other field is zero.
  CRenderFmt4Options fmt4{.messages = &message, .messages_count = 1};
  fmt4.template_jinja = "{{ messages|tojson }}";
  fmt4.use_jinja = true;
  EXPECT_EQ(outcome(orvale_render_fmt4(&fmt4)),
            outcome(render_fmt4(read_render_fmt4_options(json::parse(R"({"use_jinja": true,
                "template_jinja": "{{ messages|tojson }}", "messages": [{"role": "tool", "tool_call_id": "c",
                "content": [{"type": "multipart", "multipart": [{"type": "text", "text": "a"}]}]}]})"))
                                    .value())));
  CRenderFmt3Options fmt3{.messages = &message, .messages_count = 1};
  EXPECT_EQ(outcome(orvale_render_fmt3(&fmt3)),
            "error: Template validation error: multipart content type is not supported for fmt 3");

  // A part that is multipart itself, however deep the caller's chain goes.
  std::vector<CContent> chain(100000, CContent{.type = ORVALE_CONTENT_MULTIPART});
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
    chain[i].multipart = &chain[i + 1];
    chain[i].multipart_count = 1;
  }
  // The message now starts at the chain of 100000, and fmt4 refuses the nested multipart however
  // long the chain is.
  message.content = chain.data();
  EXPECT_EQ(outcome(orvale_render_fmt4(&fmt4)),
            "error: Template validation error: multipart content cannot be nested in other multipart content");
}

}  // namespace
}  // namespace zelvan_orvale::testing
