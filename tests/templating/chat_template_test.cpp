// ChatTemplate: the chat hosts' environment, errors, generation spans and
// their units, engine values, threads.
#include "zelvan_orvale/templating/chat_template.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "templating/chat_template_values.hpp"

namespace {

using namespace zelvan_orvale::templating;
using json = nlohmann::ordered_json;
namespace jinja = zelvan_orvale::jinja;

// Parses with the given clock, or a value-initialized Clock when none is passed. A parse failure
// is recorded as a non-fatal failure carrying the error's description, so one bad case does not
// stop the rest of a test's table.
ChatTemplate parsed(const std::string& source, ChatTemplate::Clock clock = {}) {
  auto result = ChatTemplate::parse(source, std::move(clock));
  EXPECT_TRUE(result.ok()) << result.error().describe();
  return std::move(result).value();
}

// Renders with an empty object by default. On failure it records the error and returns an empty
// string, so the caller's EXPECT_EQ reports a mismatch instead of reading a missing value.
std::string rendered(const std::string& source, const json& variables = json::object()) {
  auto result = parsed(source).render(variables);
  EXPECT_TRUE(result.ok()) << result.error().describe();
  return result.ok() ? result.value() : "";
}

TEST(ChatTemplate, RendersInTheChatHostsEnvironment) {
  struct Case {
    const char* source;
    json variables;
    const char* expected;
  };
  // In the first case trim_blocks drops the newline after each block tag and lstrip_blocks drops
  // the spaces before one. Each pass therefore keeps only "{{ m }}|\n", giving "a|\nb|\n", then
  // "end" without its newline.
  const Case cases[] = {
      // trim_blocks and lstrip_blocks; the final newline dropped
      {"{% for m in messages %}\n  {% if m %}\n{{ m }}|\n  {% endif %}\n{% endfor %}end\n", {{"messages", {"a", "b"}}},
       "a|\nb|\nend"},
      // tojson is json.dumps: ", " and ": ", non-ASCII kept, its keywords
      {"{{ x | tojson }}", {{"x", {{"b", "é"}, {"a", {1, 2.5}}}}}, R"({"b": "é", "a": [1, 2.5]})"},
      {"{{ x | tojson(indent=1, sort_keys=true) }}", {{"x", {{"b", 1}, {"a", nullptr}}}}, "{\n \"a\": null,\n \"b\": 1\n}"},
      // lenient undefined, loop controls, the generation block renders its body
      {"[{{ missing }}]{% for i in range(5) %}{% if i == 3 %}{% break %}{% endif %}{{ i }}{% endfor %}", json::object(), "[]012"},
      {"{% generation %}hi{% endgeneration %}", json::object(), "hi"},
  };
  // The source is streamed with a failure so the failing case can be told apart from the others in
  // the table.
  for (const Case& c : cases) EXPECT_EQ(rendered(c.source, c.variables), c.expected) << c.source;
}

TEST(ChatTemplate, FailsWithJinja2sExceptionsAndLines) {
  struct Case {
    const char* source;
    TemplateError expected;
  };
  const Case cases[] = {
      {"{{ raise_exception('Only user and assistant roles') }}", {"TemplateError", "Only user and assistant roles", 1}},
      {"\n{{ x.y.z }}", {"UndefinedError", "'x' is undefined", 2}},
      {"{{ 1 / 0 }}", {"ZeroDivisionError", "division by zero", 1}},
      {"{{ ''.__class__.__mro__ }}", {"SecurityError", "access to attribute '__class__' of 'str' object is unsafe.", 1}},
  };
  // Each of these sources parses and fails only when rendered, so parsed() records no failure here
  // and the error comes from render().
  for (const Case& c : cases) {
    auto result = parsed(c.source).render(json::object());
    ASSERT_FALSE(result.ok()) << c.source;
    EXPECT_EQ(result.error(), c.expected) << result.error().describe();
  }
  // A mismatched end tag is found while parsing, and the line reported is that of the unexpected
  // endfor (3), not of the if it fails to close (2).
  auto syntax = ChatTemplate::parse("line one\n{% if x %}\n{% endfor %}");
  ASSERT_FALSE(syntax.ok());
  EXPECT_EQ(syntax.error().type, "TemplateSyntaxError");
  EXPECT_EQ(syntax.error().line, 3);
  // rfind from position 0 returns 0 only when describe() begins with the error type followed by ":
  // ".
  EXPECT_EQ(syntax.error().describe().rfind("TemplateSyntaxError: ", 0), 0u);
  // The variables passed to render must be a JSON object; an array is refused with a TypeError.
  auto not_an_object = parsed("x").render(json::array());
  ASSERT_FALSE(not_an_object.ok());
  EXPECT_EQ(not_an_object.error().type, "TypeError");
}

TEST(ChatTemplate, StrftimeNowReadsTheTemplatesClock) {
  // fixed_clock takes year, month, day, hour, minute and second, and month 1 is printed as
  // January.
  auto fixed = parsed("{{ strftime_now('%d %B %Y %H:%M:%S') }}", ChatTemplate::fixed_clock({2025, 1, 15, 9, 30, 5}));
  EXPECT_EQ(fixed.render(json::object()).value(), "15 January 2025 09:30:05");
  // The default clock is the local time when the template renders.
  std::time_t now = std::time(nullptr);
  // localtime_r is the POSIX thread-safe form and tm_year counts from 1900. The tolerance of 1
  // covers the year changing between this reading and the render.
  std::tm local{};
  localtime_r(&now, &local);
  std::string year = parsed("{{ strftime_now('%Y') }}").render(json::object()).value();
  EXPECT_NEAR(std::stoi(year), local.tm_year + 1900, 1);
}

// Byte spans, each case's text the same as a plain render's.
TEST(ChatTemplate, GenerationSpansFollowTheBlocksText) {
  // Spans are byte offsets into text, start inclusive and end exclusive: in "<a><bb>" the written
  // "a" is {1, 2} and "bb" is {4, 6}.
  struct Case {
    const char* name;
    const char* source;
    const char* text;
    std::vector<GenerationSpan> spans;
  };
  // A nested block adds no span of its own, and leaving by break closes the span where output
  // stopped. Set-block text carries its spans to each place it is printed, and has none when never
  // printed. A filter that leaves the text unchanged keeps the span, while one that changes it
  // drops it. Macro output used inside an expression before printing gets no span, even when the
  // slice leaves it as "x".
  const Case cases[] = {
      {"written in a loop", "{% for m in ['a', 'bb'] %}<{% generation %}{{ m }}{% endgeneration %}>{% endfor %}",
       "<a><bb>", {{1, 2}, {4, 6}}},
      {"empty block", "x{% generation %}{% endgeneration %}y", "xy", {{1, 1}}},
      {"nested blocks: the outer one", "{% generation %}a{% generation %}b{% endgeneration %}c{% endgeneration %}",
       "abc", {{0, 3}}},
      {"left by break", "{% for i in [1, 2] %}{% generation %}{{ i }}{% break %}z{% endgeneration %}{% endfor %}.",
       "1.", {{0, 1}}},
      {"macro called twice",
       "{% macro turn(t) %}[{% generation %}{{ t }}{% endgeneration %}]{% endmacro %}{{ turn('ab') }}-{{ turn('c') }}",
       "[ab]-[c]", {{1, 3}, {6, 7}}},
      {"set block printed twice, and never",
       "{% set a %}<{% generation %}A{% endgeneration %}>{% endset %}"
       "{% set b %}{% generation %}B{% endgeneration %}{% endset %}{{ a }}{{ a }}",
       "<A><A>", {{1, 2}, {4, 5}}},
      {"call block's caller", "{% macro wrap() %}({{ caller() }}){% endmacro %}{% call wrap() %}{% generation %}in{% endgeneration %}{% endcall %}",
       "(in)", {{1, 3}}},
      {"filter block, unchanged or changed",
       "{% filter trim %}{% generation %}kept{% endgeneration %}{% endfilter %}|"
       "{% filter upper %}{% generation %}lost{% endgeneration %}{% endfilter %}",
       "kept|LOST", {{0, 4}}},
      {"captured text changed before printing",
       "{% macro m() %}{% generation %}x{% endgeneration %}{% endmacro %}{{ m() ~ '!' }}{{ m() | upper }}{{ m()[:1] }}",
       "x!Xx", {}},
      {"macro inside a block", "{% macro m() %}{% generation %}in{% endgeneration %}{% endmacro %}{% generation %}<{{ m() }}>{% endgeneration %}",
       "<in>", {{0, 4}}},
      {"recursive loop",
       "{% for n in tree recursive %}{% generation %}{{ n.v }}{% endgeneration %}{{ loop(n.c) }}{% endfor %}", "abc",
       {{0, 1}, {1, 2}, {2, 3}}},
  };
  // Each recursion level yields one node, so the recursive case writes "a", "b" and "c" with a
  // one-byte span for each.
  json tree = json::parse(R"([{"v": "a", "c": [{"v": "b", "c": [{"v": "c", "c": []}]}]}])");
  for (const Case& c : cases) {
    ChatTemplate t = parsed(c.source);
    // Every case gets the tree, though only the recursive one reads it.
    json variables = {{"tree", tree}};
    auto with_spans = t.render_with_generation_spans(variables);
    ASSERT_TRUE(with_spans.ok()) << c.name << ": " << with_spans.error().describe();
    EXPECT_EQ(with_spans.value().text, c.text) << c.name;
    // Comparing with a plain render checks that tracking spans does not change the text.
    EXPECT_EQ(with_spans.value().text, t.render(variables).value()) << c.name;
    EXPECT_EQ(with_spans.value().generation_spans, c.spans) << c.name;
  }
}

TEST(ChatTemplate, SpansConvertToCodePointsAndUtf16Units) {
  // "é" is 2 bytes, 1 code point, 1 UTF-16 unit; "😀" 4 bytes, 1 code point, 2 units.
  ChatTemplate t = parsed("é{% generation %}😀a{% endgeneration %}é{% generation %}é{% endgeneration %}");
  RenderedChat chat = t.render_with_generation_spans(json::object()).value();
  // In bytes, "é" is 0..2, the block "😀a" 2..7, the next "é" 7..9 and the second block 9..11.
  EXPECT_EQ(chat.generation_spans, (std::vector<GenerationSpan>{{2, 7}, {9, 11}}));
  using Spans = std::vector<GenerationSpan>;
  // With TextUnit::Bytes the spans come back unchanged. In code points each character counts once,
  // giving 1..3 and 4..5. In UTF-16 units the emoji counts twice, giving 1..4 and 5..6.
  EXPECT_EQ(spans_in_unit(chat.text, chat.generation_spans, TextUnit::Bytes), (Spans{{2, 7}, {9, 11}}));
  EXPECT_EQ(spans_in_unit(chat.text, chat.generation_spans, TextUnit::CodePoints), (Spans{{1, 3}, {4, 5}}));
  EXPECT_EQ(spans_in_unit(chat.text, chat.generation_spans, TextUnit::Utf16CodeUnits), (Spans{{1, 4}, {5, 6}}));
}

TEST(ChatTemplate, RendersEngineValuesAsItRendersJson) {
  ChatTemplate t = parsed(
      "{% for m in messages %}{{ m.role }}: {% generation %}{{ m.content }}{% endgeneration %}\n{% endfor %}{{ n + 1 }}");
  json variables = {{"messages", {{{"role", "user"}, {"content", "hi"}}, {{"role", "assistant"}, {"content", "yo"}}}},
                    {"n", 41}};
  // The same data is given as engine values: messages converted from the JSON and n as an engine
  // integer, so n + 1 must give 42 on both paths.
  std::vector<ChatVariable> values = {{"messages", jinja::from_json(variables["messages"]).value()},
                                      {"n", jinja::Value::integer(41)}};
  // These value-based functions take a list of named values instead of a JSON object.
  auto from_values = render_values_with_generation_spans(t, values);
  ASSERT_TRUE(from_values.ok());
  auto from_json = t.render_with_generation_spans(variables).value();
  EXPECT_EQ(from_values.value().text, from_json.text);
  EXPECT_EQ(from_values.value().generation_spans, from_json.generation_spans);
  // render_values gives the text alone, which must match the text of the render with spans.
  EXPECT_EQ(render_values(t, values).value(), from_json.text);
}

TEST(ChatTemplate, ThreadsRenderOneTemplateAlike) {
  // One template is shared by eight threads. The fixed clock makes strftime_now('%Y') print 2030
  // on every render, so each output must equal the single-threaded one exactly.
  ChatTemplate t = parsed(
      "{% macro say(m) %}{% generation %}{{ m.content }}{% endgeneration %}{% endmacro %}"
      "{% for m in messages %}{{ m.role }}: {{ say(m) }}{{ strftime_now('%Y') }}\n{% endfor %}",
      ChatTemplate::fixed_clock({2030, 1, 1, 0, 0, 0}));
  json messages = json::array();
  // Fifty messages, each going through the macro's generation block, give fifty spans per render
  // to compare.
  for (int i = 0; i < 50; ++i) messages.push_back({{"role", "user"}, {"content", "message " + std::to_string(i)}});
  json variables = {{"messages", messages}};
  // The reference result is rendered once, before any thread starts.
  RenderedChat expected = t.render_with_generation_spans(variables).value();
  // Each thread counts only in its own slot, so the counters need no lock; they are read only
  // after every thread has been joined.
  std::vector<int> mismatches(8, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // i is captured by value because the loop variable changes while threads still run; everything
    // else is captured by reference.
    threads.emplace_back([&, i] {
      for (int round = 0; round < 200; ++round) {
        auto chat = t.render_with_generation_spans(variables);
        if (!chat.ok() || chat.value().text != expected.text || chat.value().generation_spans != expected.generation_spans) {
          ++mismatches[i];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}

}  // namespace
