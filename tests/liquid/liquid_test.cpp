// The embedding interface: errors as values, limits, conversions, threads.
// Tag and filter semantics are compared with the reference by live_compare.py.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "liquid/liquid.hpp"

namespace liquid = zelvan_orvale::liquid;
using nlohmann::ordered_json;

namespace {

// Renders or returns the error message, so one comparison covers both.
std::string render(const std::string& source, const ordered_json& variables = ordered_json::object(),
                   const liquid::RenderOptions& render_options = {}, const liquid::ParseOptions& parse_options = {}) {
  auto parsed = liquid::Template::parse(source, parse_options);
  // A parse failure returns at once, so the render options are never used for a template that does
  // not parse.
  if (!parsed) return "ERROR " + parsed.error().message;
  auto rendered = parsed.value().render(variables, render_options);
  return rendered ? rendered.value() : "ERROR " + rendered.error().message;
}

// Puts depth copies of open in front of depth copies of close, so nested("[", "]", 3) gives
// "[[[]]]". This reaches depths that a recursive parser could not follow on the stack.
std::string nested(const std::string& open, const std::string& close, int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += open;
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

// A chat template of the kind the library renders: the features it relies on.
constexpr const char* kChatTemplate =
    "{% assign bos = '<BOS>' %}{{ bos }}"
    "{% if preamble %}<|SYSTEM|>{{ preamble | replace: '\n', ' ' }}<|END|>{% endif %}"
    "{% for m in messages %}"
    "{% capture role %}{{ m.role | upcase }}{% endcapture %}"
    "<|{{ role }}|>{{ m.content | default: '(empty)' }}"
    "{% unless forloop.last %}<|END|>{% endunless %}"
    "{% if m.tool_calls.size > 0 %}[{{ m.tool_calls[0].name | downcase }}]{% elsif m.role == 'tool' %}(result){% else %}{% endif %}"
    "{% endfor %}{{ missing }}<|{{ mode | default: 'chat' }}|>";

// Each part of the expected string comes from one feature. The newline in the preamble is replaced
// with a space. The second message has null content, so default gives "(empty)", and it has one
// tool call, so that call's lowercased name appears in brackets. The third message has role tool
// and gets "(result)". The last message does not pass the unless tag, so it gets no <|END|>. The
// undefined missing renders empty, and mode falls back to chat.
TEST(LiquidEmbedding, RendersAChatTemplate) {
  ordered_json vars = ordered_json::parse(R"({
    "preamble": "Be\nbrief.",
    "messages": [
      {"role": "user", "content": "Hi"},
      {"role": "chatbot", "content": null, "tool_calls": [{"name": "Search"}]},
      {"role": "tool", "content": "42"}
    ]
  })");
  EXPECT_EQ(render(kChatTemplate, vars),
            "<BOS><|SYSTEM|>Be brief.<|END|><|USER|>Hi<|END|><|CHATBOT|>(empty)<|END|>[search]<|TOOL|>42(result)<|chat|>");
}

TEST(LiquidEmbedding, ErrorsAreValuesWithLineNumbers) {
  struct Case {
    const char* source;
    std::string expected;
    // Cases default to lax mode, so only a case that names strict checks strict parsing.
    liquid::ErrorMode mode = liquid::ErrorMode::lax;
  };
  const Case cases[] = {
      {"a\nb\n{% nosuch %}", "ERROR Liquid syntax error (line 3): Unknown tag 'nosuch'"},
      {"{% if x %}\n\n", "ERROR Liquid syntax error (line 3): 'if' tag was never closed"},
      {"x\n{{ 1 | divided_by: 0 }}", "ERROR Liquid error (line 2): divided by 0"},
      {"{{ x | }}", ""},
      {"{{ x | }}", "ERROR Liquid syntax error (line 1): Expected id but found end_of_string in \"{{ x | }}\"", liquid::ErrorMode::strict},
      {"{% for x in %}{% endfor %}", "ERROR Liquid syntax error (line 1): Syntax Error in 'for loop' - Valid syntax: for [item] in [collection]"},
      {"ok\xff", "ERROR Liquid syntax error: invalid byte sequence in UTF-8"},
  };
  for (const Case& c : cases) {
    liquid::ParseOptions options;
    options.error_mode = c.mode;
    // The loop has no other way to say which case failed, so the source is streamed after the
    // message.
    EXPECT_EQ(render(c.source, ordered_json::object(), {}, options), c.expected) << c.source;
  }
}

TEST(LiquidEmbedding, LimitsEndTheRenderWithAnError) {
  struct Case {
    const char* name;
    std::string source;
    liquid::Limits limits;
    std::string expected;
  };
  // Each Limits object starts from its defaults and changes one field, so each case aims at a
  // single limit.
  liquid::Limits small_output;
  small_output.render_length = 10;
  liquid::Limits small_score;
  small_score.render_score = 50;
  liquid::Limits small_assign;
  small_assign.assign_score = 20;
  liquid::Limits few_iterations;
  few_iterations.loop_iterations = 1000;
  // Here, 100 rounds of "xx" make 200 characters against a render_length of 10. Five rounds make
  // exactly 10 and still pass, so output equal to the limit is allowed. The capture writes 30
  // characters against an assign_score of 20, showing that captured text counts as assigned. Two
  // nested loops of 100 run 10000 iterations, well over 1000, although each loop alone runs only
  // 100. So iterations add up across loops.
  const Case cases[] = {
      {"output length", "{% for i in (1..100) %}xx{% endfor %}", small_output, "ERROR Liquid error (line 1): Memory limits exceeded"},
      {"output within the limit", "{% for i in (1..5) %}xx{% endfor %}", small_output, "xxxxxxxxxx"},
      {"render score", "{% for i in (1..100) %}{{ i }}{% endfor %}", small_score, "ERROR Liquid error (line 1): Memory limits exceeded"},
      {"assign score", "{% assign s = 'abcdefghijklmnopqrstuvwxyz' %}", small_assign, "ERROR Liquid error (line 1): Memory limits exceeded"},
      {"captured text counts as assigned", "{% capture c %}{% for i in (1..30) %}x{% endfor %}{% endcapture %}", small_assign,
       "ERROR Liquid error (line 1): Memory limits exceeded"},
      {"huge range", "{% for i in (1..9000000000000000000) %}{% endfor %}", few_iterations, "ERROR Liquid error (line 1): Loop limit exceeded"},
      {"nested loops multiply", "{% for a in (1..100) %}{% for b in (1..100) %}{% endfor %}{% endfor %}", few_iterations,
       "ERROR Liquid error (line 1): Loop limit exceeded"},
      {"huge range in a filter", "{{ (1..9000000000000000000) | join }}", few_iterations, "ERROR Liquid error (line 1): Loop limit exceeded"},
  };
  for (const Case& c : cases) {
    liquid::RenderOptions options;
    // Limits travel in the render options; the parse options stay at their defaults.
    options.limits = c.limits;
    EXPECT_EQ(render(c.source, ordered_json::object(), options), c.expected) << c.name;
  }
}

TEST(LiquidEmbedding, DefaultLimitsStopRunawayTemplates) {
  // Doubling a string on every iteration would exhaust memory without them.
  std::string doubling = "{% assign s = 'x' %}{% for i in (1..64) %}{% assign s = s | append: s %}{% endfor %}{{ s | size }}";
  // Sixty-four doublings would reach 2^64 characters; the default memory limit ends the render
  // first.
  EXPECT_EQ(render(doubling), "ERROR Liquid error (line 1): Memory limits exceeded");
  std::string squaring = "{% assign n = 2 %}{% for i in (1..40) %}{% assign n = n | times: n %}{% endfor %}{{ n }}";
  // After i rounds n is 2^(2^i), so forty rounds would pass any number size. This ends in a number
  // error, not a memory limit.
  EXPECT_EQ(render(squaring), "ERROR Liquid error (line 1): number too large");
}

TEST(LiquidEmbedding, DeepNestingIsAnErrorNotACrash) {
  // 100000 nested if tags give a nesting error with no line number.
  EXPECT_EQ(render(nested("{% if true %}", "{% endif %}", 100000)), "ERROR Liquid error: Nesting too deep");
  // Lax markup reads a nested range as a lookup, as the reference does.
  EXPECT_EQ(render("{{ " + nested("(1..", ")", 100000) + " }}"), "0..0");
  liquid::ParseOptions strict;
  strict.error_mode = liquid::ErrorMode::strict;
  // Strict mode reads the brackets as index lookups. Its message quotes the whole markup, so the
  // expected text is built with the same helper.
  EXPECT_EQ(render("{{ a" + nested("[", "]", 100000) + " }}", ordered_json::object(), {}, strict),
            "ERROR Liquid syntax error (line 1): Nesting too deep in \"{{ a" + nested("[", "]", 100000) + " }}\"");
  // Parsed in place: copying JSON this deep would itself recurse too far.
  ordered_json deep = ordered_json::parse("{\"v\": " + std::string(10000, '[') + std::string(10000, ']') + "}");
  // The depth check also covers variables: 10000 nested arrays fail when the JSON is converted.
  EXPECT_EQ(render("{{ v | size }}", deep), "ERROR Liquid error: variables nested too deeply");
  // Block tags nested right up to the limit still render.
  EXPECT_EQ(render(nested("{% for i in (1..1) %}", "{% endfor %}", 99) + "x"), "x");
  liquid::ParseOptions shallow;
  shallow.max_nesting = 2;
  // With max_nesting set to 2, three nested if tags fail, so the parse options set the limit.
  EXPECT_EQ(render(nested("{% if true %}", "{% endif %}", 3), ordered_json::object(), {}, shallow), "ERROR Liquid error: Nesting too deep");
}

TEST(LiquidEmbedding, JsonValuesConvertToTheObjectModel) {
  ordered_json vars = ordered_json::parse(R"({
    "order": {"z": 1, "a": [true, null, 1.5], "m": "x"},
    "max_unsigned": 18446744073709551615,
    "min_signed": -9223372036854775808,
    "beyond_64_bits": 123456789012345678901234567890,
    "tiny": 1e-7
  })");
  // The keys of order keep their insertion order z, a, m, and null renders as nil. Adding 1 to the
  // unsigned maximum and subtracting 1 from the signed minimum go past 64 bits without wrapping.
  // The 30-digit integer becomes a float, and tiny prints with a two-digit exponent.
  EXPECT_EQ(render("{{ order }}|{{ max_unsigned | plus: 1 }}|{{ min_signed | minus: 1 }}|{{ beyond_64_bits }}|{{ tiny }}", vars),
            "{\"z\"=>1, \"a\"=>[true, nil, 1.5], \"m\"=>\"x\"}|18446744073709551616|-9223372036854775809|1.2345678901234568e+29|1.0e-07");
  // A top-level array has no names to look up, so x renders empty.
  EXPECT_EQ(render("[{{ x }}]", ordered_json::array({1, 2})), "[]");
}

TEST(LiquidEmbedding, VariablesConvertOnceAndRenderManyTimes) {
  auto parsed = liquid::Template::parse("{% increment c %}{{ v }}");
  ASSERT_TRUE(parsed);
  // The JSON is converted once here, and the same Variables object goes to all three renders.
  auto variables = liquid::Variables::from_json(ordered_json{{"v", "x"}, {"c", 5}});
  // Counters live in the render, not in the shared variables.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(parsed.value().render(variables).value(), "5x");
}

TEST(LiquidEmbedding, ParsedTemplatesRenderFromManyThreads) {
  auto parsed = liquid::Template::parse("{% for i in (1..n) %}{% cycle 'a', 'b' %}{{ forloop.index | times: n }}{% endfor %}");
  ASSERT_TRUE(parsed);
  // Eight threads share one Template by reference, so cycle and forloop state has to be kept per
  // render.
  const liquid::Template& shared = parsed.value();
  std::vector<std::string> results(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Each thread renders 200 times with n = t % 3 + 1. Every round overwrites the thread's
      // slot, so the check sees the final round.
      for (int round = 0; round < 200; ++round) results[static_cast<std::size_t>(t)] = shared.render(ordered_json{{"n", t % 3 + 1}}).value();
    });
  }
  for (auto& thread : threads) thread.join();
  // For n = 3, cycle gives a, b, a, and forloop.index times 3 gives 3, 6, 9, hence "a3b6a9".
  const std::string expected[] = {"a1", "a2b4", "a3b6a9"};
  for (int t = 0; t < 8; ++t) EXPECT_EQ(results[static_cast<std::size_t>(t)], expected[t % 3]);
}

TEST(LiquidEmbedding, NowFixesTheClockOfTheDateFilter) {
  liquid::RenderOptions options;
  options.now = 1457950830;  // 2016-03-14T10:20:30Z
  // All three date inputs take their value from now. The bare time '10:00' takes its date from now
  // and its hour from the text.
  EXPECT_EQ(render("{{ 'now' | date: '%F %T' }}|{{ 'today' | date: '%Y' }}|{{ '10:00' | date: '%F %H' }}", ordered_json::object(), options),
            "2016-03-14 10:20:30|2016|2016-03-14 10");
}

}  // namespace
