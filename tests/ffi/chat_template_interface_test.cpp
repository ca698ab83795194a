// Chat-template handles of the C interface: what a render hands back (text,
// spans, errors) and what a handle keeps when its template cannot be parsed.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "c_records.hpp"
#include "zelvan_orvale/orvale.h"

namespace zelvan_orvale::testing {
namespace {

using Handle = std::unique_ptr<OrvaleChatTemplate, void (*)(OrvaleChatTemplate*)>;

// The handle frees the template with orvale_chat_template_free when it goes out of scope.
Handle chat_template(const char* source, const CLocalTime* now = nullptr) {
  return Handle(orvale_chat_template_new(source, now), orvale_chat_template_free);
}

// The text or "error: ...", then the spans as (start, end) pairs.
std::pair<std::string, std::vector<std::pair<std::size_t, std::size_t>>> outcome(CRenderResult* record) {
  // The record is freed when outcome returns, so every text is copied out before that.
  RenderResultPtr result(record);
  // Either a result or an error must be set, and spans are NULL exactly when their count is 0.
  EXPECT_NE(result->result == nullptr, result->error == nullptr) << "exactly one of result and error";
  EXPECT_EQ(result->generation_spans == nullptr, result->generation_spans_count == 0);
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (std::size_t i = 0; i < result->generation_spans_count; ++i) {
    spans.emplace_back(result->generation_spans[i].start, result->generation_spans[i].end);
  }
  // The "error: " prefix keeps an error text apart from a rendered one in the comparisons.
  return {result->result ? std::string(result->result) : "error: " + text_of(result->error), spans};
}

TEST(CChatTemplate, RendersJsonVariablesWithOrWithoutSpans) {
  // The first three fields are year, month and day, as the rendered "2025-01-15" shows.
  CLocalTime now{2025, 1, 15, 9, 30, 0};
  Handle t = chat_template(
      "{{ strftime_now('%Y-%m-%d') }} {% for m in messages %}{{ m.role }}: "
      "{% generation %}{{ m.content }}{% endgeneration %};{% endfor %}",
      &now);
  ASSERT_EQ(orvale_chat_template_error(t.get()), nullptr);
  const char* variables = R"({"messages": [{"role": "user", "content": "é"}, {"role": "assistant", "content": "ok"}]})";
  using Spans = std::vector<std::pair<std::size_t, std::size_t>>;
  // Spans count bytes: "2025-01-15 user: " is 17 bytes and "é" takes two in UTF-8, giving {17,
  // 19}; ";assistant: " adds 12 bytes, so "ok" gives {31, 33}.
  EXPECT_EQ(outcome(orvale_chat_template_render_with_generation_spans(t.get(), variables)),
            std::pair(std::string("2025-01-15 user: é;assistant: ok;"), Spans{{17, 19}, {31, 33}}));
  // The plain render gives the same text with no spans.
  EXPECT_EQ(outcome(orvale_chat_template_render(t.get(), variables)),
            std::pair(std::string("2025-01-15 user: é;assistant: ok;"), Spans{}));
  // With null variables the loop over messages writes nothing, leaving only the date and its
  // space.
  EXPECT_EQ(outcome(orvale_chat_template_render(t.get(), nullptr)).first, "2025-01-15 ");
}

TEST(CChatTemplate, ReportsEveryFailureAsAnErrorText) {
  Handle ok = chat_template("{{ x.y }}{{ raise_exception(message) }}");
  Handle broken = chat_template("line\n{% if x %}{% endfor %}");
  // A byte sequence that is not valid UTF-8, as the expected error states.
  Handle invalid = chat_template("\xC3(");
  Handle missing = chat_template(nullptr);
  CLocalTime month_13{2025, 13, 1, 0, 0, 0};
  Handle bad_time = chat_template("{{ strftime_now('%B') }}", &month_13);
  // Failures found while building a handle are read from the handle itself, before any render.
  EXPECT_EQ(text_of(orvale_chat_template_error(bad_time.get())), "now is not a valid time");
  const std::string parse_error = "TemplateSyntaxError: Encountered unknown tag 'endfor'. Jinja was looking for the following tags: 'elif' or 'else' or 'endif'. The innermost block that needs to be closed is 'if'. (line 2)";
  EXPECT_EQ(text_of(orvale_chat_template_error(broken.get())), parse_error);
  EXPECT_EQ(text_of(orvale_chat_template_error(invalid.get())), "template text is not valid UTF-8");
  EXPECT_EQ(text_of(orvale_chat_template_error(missing.get())), "null source pointer");
  struct Case {
    const OrvaleChatTemplate* handle;
    const char* variables;
    std::string error;
  };
  // A null handle and a handle whose template failed to parse each report their own error on
  // render.
  const Case cases[] = {
      {nullptr, "{}", "null chat template pointer"},
      {broken.get(), "{}", parse_error},
      {ok.get(), "[1]", "Invalid variables: not a JSON object"},
      {ok.get(), "{\"x\": ", "Invalid variables: "},
      {ok.get(), "{}", "UndefinedError: 'x' is undefined (line 1)"},
      {ok.get(), R"({"x": {"y": 1}, "message": "No tools here"})", "TemplateError: No tools here (line 1)"},
  };
  for (const Case& c : cases) {
    // Both render functions must report each failure with the same text.
    for (auto render : {orvale_chat_template_render, orvale_chat_template_render_with_generation_spans}) {
      std::string error = outcome(render(c.handle, c.variables)).first;
      // Only the first 7 + size characters are compared, so any detail after the expected text is
      // ignored.
      EXPECT_EQ(error.substr(0, 7 + c.error.size()), "error: " + c.error) << c.variables;
    }
  }
  // The error accessor also reports a null handle as text instead of returning null.
  EXPECT_EQ(text_of(orvale_chat_template_error(nullptr)), "null chat template pointer");
}

}  // namespace
}  // namespace zelvan_orvale::testing
