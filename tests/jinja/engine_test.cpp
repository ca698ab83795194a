// The engine's own guarantees: error messages with lines, resource limits,
// the embedding interface and sharing a parsed template between threads.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "jinja/jinja.hpp"

namespace jinja = zelvan_orvale::jinja;
using json = nlohmann::ordered_json;

namespace {

// With both settings on, a block tag's line leaves neither its leading indentation nor its
// trailing newline in the output.
jinja::Settings chat_settings() {
  jinja::Settings settings;
  settings.trim_blocks = true;
  settings.lstrip_blocks = true;
  return settings;
}

// Parse and render share one Result type, so a parse error is returned as is and a render never
// runs on a failed parse.
jinja::Result<std::string> render(const jinja::Environment& env, const std::string& source, const json& variables = json::object()) {
  auto parsed = env.parse(source);
  if (!parsed) return parsed.error();
  return parsed.value().render(variables);
}

// Each call builds a fresh environment with the chat settings, so no filter or global set in
// another test applies.
jinja::Result<std::string> render(const std::string& source, const json& variables = json::object()) {
  return render(jinja::Environment(chat_settings()), source, variables);
}

// ------------------------------------------------------------ errors

struct ErrorCase {
  const char* source;
  // The error type name the engine reports, compared exactly.
  const char* type;
  const char* message;  // a part of the message
  // The 1-based source line the error is reported on, counted by newlines before the failing
  // construct.
  int line;
};

// Each case's error type and line must match exactly, while its message only has to contain the
// given text.
TEST(Errors, CarryJinja2StyleMessagesAndLines) {
  const ErrorCase cases[] = {
      {"line one\n{% if x %}\nopen", "TemplateSyntaxError",
       "Unexpected end of template. Jinja was looking for the following tags: 'elif' or 'else' or 'endif'. The innermost "
       "block that needs to be closed is 'if'.",
       3},
      {"{% for x in y %}\n{% endif %}", "TemplateSyntaxError",
       "Encountered unknown tag 'endif'. Jinja was looking for the following tags: 'endfor' or 'else'.", 2},
      {"\n\n{{ x + }}", "TemplateSyntaxError", "unexpected 'end of print statement'", 3},
      {"{{ (1 ]", "TemplateSyntaxError", "unexpected ']', expected ')'", 1},
      {"{{ 'open", "TemplateSyntaxError", "unexpected char", 1},
      {"{{ x|nope }}", "TemplateAssertionError", "No filter named 'nope'.", 1},
      {"a\n{# no end", "TemplateSyntaxError", "Missing end of comment tag", 2},
      {"{% set x = 1", "TemplateSyntaxError", "unexpected end of template, expected 'end of statement block'.", 1},
      {"{% macro m(a, b=1,\n a=2) %}{% endmacro %}", "TemplateSyntaxError", "duplicate argument 'a' in macro definition", 2},
      {"{% include 'other.jinja' %}", "TemplateRuntimeError", "needs a template loader", 1},
      {"\n{{ missing.attr }}", "UndefinedError", "'missing' is undefined", 2},
      {"{% set d = {} %}\n\n{{ d.a.b }}", "UndefinedError", "'dict object' has no attribute 'a'", 3},
      {"{% set d = {} %}{% set k = 'a' ~ 'b' %}{{ d[k].c }}", "UndefinedError", "'dict object' has no attribute 'ab'", 1},
      {"{% set k = 'z' ~ 'z' %}{{ [1][k].c }}", "UndefinedError", "'list object' has no attribute 'zz'", 1},
      {"{{ 'a' + 1 }}", "TypeError", "can only concatenate str (not \"int\") to str", 1},
      {"x\n{{ raise_exception('bad roles') }}", "TemplateError", "bad roles", 2},
      {"{% if true %}{{ 1|nope }}{% endif %}", "TemplateRuntimeError", "No filter named 'nope' found.", 1},
      // Python's result would be complex; no silent nan instead.
      {"{{ (-8) ** (1 / 3) }}", "TemplateRuntimeError", "complex numbers are not supported", 1},
      {"{% set x = -2.0 %}\n{{ x ** 0.5 }}", "TemplateRuntimeError", "complex numbers are not supported", 2},
  };
  for (const ErrorCase& c : cases) {
    auto result = render(c.source);
    ASSERT_FALSE(result.ok()) << c.source;
    EXPECT_EQ(result.error().type, c.type) << c.source;
    EXPECT_NE(result.error().message.find(c.message), std::string::npos) << c.source << "\n got: " << result.error().message;
    EXPECT_EQ(result.error().line, c.line) << c.source;
  }
}

// describe() joins type, message and line as "Type: message (line N)".
TEST(Errors, DescribeNamesTypeMessageAndLine) {
  auto result = render("\n{{ missing.x }}");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().describe(), "UndefinedError: 'missing' is undefined (line 2)");
}

// ------------------------------------------------------------ limits

TEST(Limits, DeepBracketNestingIsAnError) {
  // 100000 opening brackets followed by as many closing ones must be refused as a syntax error,
  // once for each bracket kind.
  for (const char* open_close : {"()", "[]", "{}"}) {
    std::string source = "{{ " + std::string(100000, open_close[0]) + std::string(100000, open_close[1]) + " }}";
    auto result = render(source);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().type, "TemplateSyntaxError");
  }
}

// Five thousand unclosed ifs, a 100000-term addition and 100000 unary minuses each nest too deep,
// so each render must fail.
TEST(Limits, DeepStatementNestingAndLongChainsAreErrors) {
  std::string ifs;
  for (int i = 0; i < 5000; ++i) ifs += "{% if true %}";
  EXPECT_FALSE(render(ifs).ok());
  std::string chain = "{{ 1";
  for (int i = 0; i < 100000; ++i) chain += " + 1";
  EXPECT_FALSE(render(chain + " }}").ok());
  std::string negations = "{{ " + std::string(100000, '-') + "1 }}";
  EXPECT_FALSE(render(negations).ok());
}

// With no limits changed, endless macro recursion must stop with ResourceLimitError.
TEST(Limits, RunawayMacroRecursionIsAnError) {
  auto result = render("{% macro f(n) %}{{ f(n + 1) }}{% endmacro %}{{ f(0) }}");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().type, "ResourceLimitError");
}

// The call depth limit is raised out of reach, so only the 64 KiB stack budget can end the
// recursion, and it does so with its own message.
TEST(Limits, SmallStackBudgetStopsRecursionEarly) {
  jinja::Settings settings = chat_settings();
  settings.max_stack_bytes = 64 * 1024;
  settings.max_call_depth = 100000;
  auto result = render(jinja::Environment(settings), "{% macro f(n) %}{{ f(n + 1) }}{% endmacro %}{{ f(0) }}");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "template recursion too deep");
}

// Every step here stays inside the 1000-byte budget or exceeds it: 100 loops of 9 bytes are 900
// and pass, while 200 loops are 1800 and fail. A 2000-byte string fails too.
TEST(Limits, OutputSizeIsBounded) {
  jinja::Settings settings = chat_settings();
  settings.max_output_bytes = 1000;
  jinja::Environment env(settings);
  EXPECT_TRUE(render(env, "{% for i in range(100) %}123456789{% endfor %}").ok());
  auto result = render(env, "{% for i in range(200) %}123456789{% endfor %}");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().type, "ResourceLimitError");
  EXPECT_FALSE(render(env, "{% set s = 'x' * 2000 %}{{ s }}").ok());
  // A macro's text counts when the body writes it and again when it is
  // printed, whether it is printed from a string or rendered in place.
  const std::string macro =
      "{% macro m(n) %}{% if caller is defined %}{{ caller() }}{% endif %}{% for i in range(n) %}123456789{% endfor %}{% endmacro %}";
  // m(50) writes 450 bytes in its body and 450 more when printed, 900 in all, which fits.
  for (const char* print : {"{{ m(50) }}", "{% call m(50) %}{% endcall %}", "{{ m(50) ~ '' }}"}) {
    EXPECT_TRUE(render(env, macro + print).ok()) << print;
  }
  // m(60) counts 540 twice, 1080 in all, which is over 1000 in every form of printing.
  for (const char* print : {"{{ m(60) }}", "{% call m(60) %}{% endcall %}", "{{ m(60) ~ '' }}"}) {
    EXPECT_EQ(render(env, macro + print).error().type, "ResourceLimitError") << print;
  }
}

// range allows up to max_range items, and asking for more is an OverflowError. The nested loops
// run only 10 iterations each, but 100 or more in total, so the iteration limit counts across the
// whole render rather than per loop.
TEST(Limits, RangeAndLoopIterationsAreBounded) {
  jinja::Settings settings = chat_settings();
  settings.max_range = 10;
  settings.max_loop_iterations = 50;
  jinja::Environment env(settings);
  EXPECT_EQ(render(env, "{{ range(10)|length }}").value(), "10");
  EXPECT_EQ(render(env, "{{ range(11)|length }}").error().type, "OverflowError");
  EXPECT_EQ(render(env, "{% for a in range(10) %}{% for b in range(10) %}{% endfor %}{% endfor %}").error().type,
            "ResourceLimitError");
}

// Each source asks for a string, padding, indent or list far too large to build, ending with 1000
// items repeated 2 ** 54 times, and each must fail with ResourceLimitError.
TEST(Limits, HugeRequestedSizesAreErrors) {
  for (const char* source : {"{{ 'x'.center(999999999999) }}", "{{ '{:>99999999999}'.format(1) }}", "{{ 'ab' * 99999999999 }}",
                             "{{ 'x'|indent(999999999999) }}", "{{ [1]|batch(99999999999, 0)|list }}",
                             "{{ [1]|slice(99999999999)|list }}", "{{ '%99999999999d' % 1 }}",
                             "{{ {'a': 1}|tojson(indent=99999999999) }}", "{{ (range(1000)|list) * 2 ** 54 }}"}) {
    auto result = render(source);
    ASSERT_FALSE(result.ok()) << source;
    EXPECT_EQ(result.error().type, "ResourceLimitError") << source;
  }
}

// Python computes 10 ** -precision first, which for these takes forever;
// the integer is below it, so it rounds to 0 at once.
TEST(Limits, RoundingAnIntegerToAHugeNegativePrecisionIsImmediate) {
  // Rounding 2 ** 64, which is 18446744073709551616, to -19 gives the nearest multiple of 10 **
  // 19, which is 2 * 10 ** 19. With -20 it rounds to 0, since the value is below half of 10 ** 20.
  EXPECT_EQ(render("{{ 5|round(-9223372036854775808) }} {{ -12345|round(-2000000) }} {{ (2 ** 64)|round(-9223372036854775807) }} "
                   "{{ (2 ** 64)|round(-19) }} {{ (2 ** 64)|round(-20) }}")
                .value(),
            "0 0 0 20000000000000000000 0");
}

// An empty string, list or tuple repeated 10 ** 15 times stays empty, so its length is 0 and no
// size limit applies.
TEST(Limits, RepeatingAnEmptySequenceAnyNumberOfTimesIsImmediate) {
  for (const char* source : {"{{ ('' * 10 ** 15)|length }}", "{{ ([] * 10 ** 15)|length }}", "{{ (() * 10 ** 15)|length }}"}) {
    auto result = render(source);
    ASSERT_TRUE(result.ok()) << source << ": " << result.error().describe();
    EXPECT_EQ(result.value(), "0") << source;
  }
}

// The loop wraps the list 100000 times. Its length is still 1, but printing, comparing or
// serializing it would recurse 100000 deep, so each must fail. A 10000-deep JSON variable must
// also fail when it is converted or printed.
TEST(Limits, DeeplyNestedValuesFailInsteadOfOverflowing) {
  const std::string nest = "{% set ns = namespace(x=[]) %}{% for i in range(100000) %}{% set ns.x = [ns.x] %}{% endfor %}";
  EXPECT_EQ(render(nest + "{{ ns.x|length }}").value(), "1");
  EXPECT_EQ(render(nest + "{{ ns.x }}").error().type, "ResourceLimitError");
  EXPECT_FALSE(render(nest + "{{ ns.x == ns.x[0] }}").ok());
  EXPECT_FALSE(render(nest + "{{ ns.x|tojson }}").ok());
  std::string deep_json = std::string(10000, '[') + std::string(10000, ']');
  EXPECT_FALSE(render("{{ v }}", json{{"v", json::parse(deep_json)}}).ok());
}

// A list containing itself prints its inner reference as [...], as Python does. A namespace
// holding itself can be followed through its attribute.
TEST(Limits, SelfContainingValuesPrintLikePython) {
  EXPECT_EQ(render("{% set l = [1] %}{% do l.append(l) %}{{ l }}").value(), "[1, [...]]");
  EXPECT_EQ(render("{% set ns = namespace() %}{% set ns.me = ns %}{{ ns.me.me is defined }}").value(), "True");
}

// ------------------------------------------------------------ embedding interface

// An if/elif chain is one statement: its length is no nesting.
TEST(Limits, ThousandsOfElifBranchesRender) {
  // 5000 branches, numbered 0 to 4999, in one if statement. For n = 5000 no branch matches, so the
  // else branch gives "none".
  std::string chain = "{% if n == 0 %}0";
  for (int i = 1; i < 5000; ++i) chain += "{% elif n == " + std::to_string(i) + " %}" + std::to_string(i);
  chain += "{% else %}none{% endif %}";
  for (int n : {0, 2500, 4999, 5000}) {
    EXPECT_EQ(render(chain, json{{"n", n}}).value(), n < 5000 ? std::to_string(n) : "none");
  }
}

// A host's JSON filter in its own style, built on the public conversion.
jinja::Result<jinja::Value> compact_json(const jinja::Value& input, std::span<const jinja::Value>) {
  // A conversion error is passed on as the filter's error. dump() with no arguments writes JSON
  // without spaces and leaves é as UTF-8.
  auto converted = jinja::to_json(input);
  if (!converted) return converted.error();
  return jinja::Value::string(converted.value().dump());
}

TEST(Embedding, HostFilterReplacesTojson) {
  jinja::Environment env(chat_settings());
  // An empty parameter list means the filter takes only its input, so any extra positional or
  // keyword argument is a TypeError worded as in Python.
  env.set_filter("tojson", {}, compact_json);
  EXPECT_EQ(render(env, "{{ {'a': [1, 'é']}|tojson }}").value(), "{\"a\":[1,\"é\"]}");
  auto extra = render(env, "{{ 1|tojson(2) }}");
  ASSERT_FALSE(extra.ok());
  EXPECT_EQ(extra.error().type, "TypeError");
  EXPECT_EQ(extra.error().message, "tojson() takes 1 positional argument but 2 were given");
  EXPECT_EQ(render(env, "{{ 1|tojson(indent=2) }}").error().message, "tojson() got an unexpected keyword argument 'indent'");
  // select yields a generator, which to_json cannot convert, and the failure is reported as a
  // FilterError.
  auto not_json = render(env, "{{ [1]|select|tojson }}");
  ASSERT_FALSE(not_json.ok());
  EXPECT_EQ(not_json.error().type, "FilterError");
  EXPECT_EQ(not_json.error().message, "Object of type generator is not JSON serializable");
}

// JSON holds integers of 64 bits, signed or not: those convert both ways
// exactly, and a larger one fails instead of becoming a float.
TEST(Embedding, IntegersBeyond64BitsConvertExactlyOrFail) {
  jinja::Environment env(chat_settings());
  env.set_filter("tojson", {}, compact_json);
  // The uint64 maximum plus one is 2 ** 64, which fits neither signed nor unsigned 64-bit JSON, so
  // tojson must fail rather than round it.
  auto rendered = render(env, "{{ [big + 1]|tojson }}", json{{"big", std::numeric_limits<std::uint64_t>::max()}});
  ASSERT_FALSE(rendered.ok());
  EXPECT_EQ(rendered.error().type, "FilterError");
  EXPECT_EQ(rendered.error().message, "integer 18446744073709551616 does not fit in a 64-bit JSON number");
  // The uint64 maximum and (2 ** 64) // 2 = 2 ** 63 fit as unsigned, and -2 ** 63, which parses as
  // -(2 ** 63), fits as signed.
  EXPECT_EQ(render(env, "{{ big|tojson }} {{ ((big + 1) // 2)|tojson }} {{ (-2 ** 63)|tojson }}",
                   json{{"big", std::numeric_limits<std::uint64_t>::max()}})
                .value(),
            "18446744073709551615 9223372036854775808 -9223372036854775808");
  // The uint64 maximum goes to an engine value and back and stays an unsigned JSON number with the
  // same value.
  auto back = jinja::to_json(jinja::from_json(json(std::numeric_limits<std::uint64_t>::max())).value());
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(back.value().is_number_unsigned());
  EXPECT_EQ(back.value().get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
}

TEST(Embedding, FilterParametersBindLikePython) {
  jinja::Environment env;
  // Each parameter has a name and a default, where nullopt makes it required. The callback
  // receives the bound arguments in declared order, so args[0] is left and args[1] is right.
  env.set_filter("wrap", {{"left", std::nullopt}, {"right", jinja::Value::string("]")}},
                 [](const jinja::Value& input, std::span<const jinja::Value> args) -> jinja::Result<jinja::Value> {
                   return jinja::Value::string(jinja::to_str(args[0]) + jinja::to_str(input) + jinja::to_str(args[1]));
                 });
  // '[' binds to left while right keeps its default "]", and keywords can be given in any order.
  EXPECT_EQ(render(env, "{{ 1|wrap('[') }}{{ 2|wrap(right='>', left='<') }}").value(), "[1]<2>");
  EXPECT_EQ(render(env, "{{ 1|wrap }}").error().message, "wrap() missing 1 required positional argument: 'left'");
  EXPECT_EQ(render(env, "{{ 1|wrap('a', left='b') }}").error().message, "wrap() got multiple values for argument 'left'");
}

// A parsed template keeps the filter it was parsed with, so replacing a filter affects only
// templates parsed afterwards.
TEST(Embedding, TemplatesKeepTheFiltersTheyWereParsedWith) {
  jinja::Environment env;
  auto before = env.parse("{{ 'x'|upper }}");
  env.set_filter("upper", {}, [](const jinja::Value&, std::span<const jinja::Value>) -> jinja::Result<jinja::Value> {
    return jinja::Value::string("replaced");
  });
  EXPECT_EQ(before.value().render(json::object()).value(), "X");
  EXPECT_EQ(render(env, "{{ 'x'|upper }}").value(), "replaced");
}

TEST(Embedding, GlobalsAndSettings) {
  jinja::Settings settings;  // Jinja2's defaults: no trimming
  settings.keep_trailing_newline = true;
  // strftime_now reads this fixed clock, so the date in the output is exact.
  settings.clock = [] { return jinja::CivilTime{2024, 2, 29, 23, 5, 9}; };
  jinja::Environment env(settings);
  env.set_global("bos", jinja::from_json("<s>").value());
  // Without trim_blocks, the newline after the if tag stays, and keep_trailing_newline keeps the
  // template's final newline.
  EXPECT_EQ(render(env, "{% if true %}\n{{ bos }}{{ strftime_now('%d %b %Y %H:%M:%S') }}{% endif %}\n").value(),
            "\n<s>29 Feb 2024 23:05:09\n");
  // A render variable with the same name as a global hides the global.
  EXPECT_EQ(render(env, "{{ bos }}", json{{"bos", "variables win"}}).value(), "variables win");
}

// Expected text from Jinja2's SandboxedEnvironment(autoescape=True).
TEST(Embedding, AutoescapeSettingEscapesEverywhere) {
  jinja::Settings settings;
  settings.autoescape = true;
  jinja::Environment env(settings);
  // A macro's result is already safe, so only its argument is escaped. Concatenating an escaped
  // string with a safe one keeps the safe part raw. Inside autoescape false, x prints raw, but m
  // still escapes its argument because of where it was defined.
  EXPECT_EQ(render(env,
                   "{{ x }}|{% macro m(a) %}<{{ a }}>{% endmacro %}{{ m(x) }}|{{ x ~ (x|safe) }}|"
                   "{% autoescape false %}{{ x }}{{ m(x) }}{% endautoescape %}",
                   json{{"x", "<&>"}})
                .value(),
            "&lt;&amp;&gt;|<&lt;&amp;&gt;>|&lt;&amp;&gt;<&>|<&><&lt;&amp;&gt;>");
}

// Object key order survives the round trip. Undefined has no JSON form, and a tuple key is
// rejected with a message as in Python.
TEST(Embedding, ConversionToJsonKeepsOrderAndRejectsWhatJsonCannotHold) {
  auto value = jinja::from_json(json::parse(R"({"z": 1, "a": [true, null, 1.5, "s"]})"));
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(jinja::to_json(value.value()).value().dump(), R"({"z":1,"a":[true,null,1.5,"s"]})");
  EXPECT_FALSE(jinja::to_json(jinja::Value::undefined()).ok());
  jinja::Dict dict;
  dict.set(jinja::Value::tuple({}), jinja::Value::none());
  EXPECT_EQ(jinja::to_json(jinja::Value::dict(dict)).error().message, "keys must be str, int, float, bool or None, not tuple");
}

// Variables given as JSON must be an object, so an array fails while an empty object renders.
TEST(Embedding, VariablesMustBeAnObject) {
  jinja::Environment env;
  auto parsed = env.parse("x");
  EXPECT_FALSE(parsed.value().render(json::array()).ok());
  EXPECT_EQ(parsed.value().render(json::object()).value(), "x");
}

// Attributes, items and filter inputs are read from a variable in place; a
// macro called while one is read assigns the same names in its own scope.
TEST(Embedding, VariablesReadInPlaceOutliveMacroCallsInTheSameExpression) {
  // m assigns x and d only in its own scope and returns "changed", whose length 7 gives the indent
  // in the tojson case.
  const std::string macro = "{% macro m() %}{% set x = ['changed'] %}{% set d = {} %}{{ x[0] }}{% endmacro %}";
  const struct {
    const char* source;
    const char* expected;
  } cases[] = {
      {"{% set x = [1, 2] %}{{ x|join(m()) }}", "1changed2"},
      {"{% for x in [[1, 2]] %}{{ x|join(m()) }}{% endfor %}", "1changed2"},
      {"{% set x = [1, 2] %}{{ x|tojson(indent=m()|length) }}", "[\n       1,\n       2\n]"},
      {"{% set d = {'a': 'b'} %}{{ d.get(m(), d['a']) }}", "b"},
  };
  // Each case reads the outer x or d while m runs in the same expression, and the outer value must
  // be what is used. In the d.get case the key "changed" is missing, so the default d['a'] gives
  // "b".
  for (const auto& c : cases) EXPECT_EQ(render(macro + c.source).value(), c.expected) << c.source;
}

// A thread reuses its renders' working storage: what one render leaves there
// (it failed inside a macro and a loop, or another render runs inside it from
// a host filter) must not show in the next.
TEST(Embedding, RendersStartCleanAfterFailedOrNestedRenders) {
  // The first render fails inside a macro inside two loops. The next render must see x from its
  // own variables, not the loop's leftover "inner".
  jinja::Environment env(chat_settings());
  auto failing = render(env,
                        "{% macro m(a, k=0) %}{% for i in [a] %}{{ raise_exception('stop') }}{% endfor %}{% endmacro %}"
                        "{% for x in ['inner'] %}{{ m(x, k=1) }}{% endfor %}");
  ASSERT_FALSE(failing.ok());
  EXPECT_EQ(render(env, "{% for y in [1] %}{{ x }}{% endfor %}", json{{"x", "outer"}}).value(), "outer");

  auto nested = env.parse("{% for y in [1, 2] %}{{ y }}{% endfor %}");
  ASSERT_TRUE(nested.ok());
  const jinja::Template& inner = nested.value();
  // The filter renders another template on the same thread inside the outer render. Each outer
  // iteration prints the inner template's "12" and then z, giving "123124".
  env.set_filter("nested", {}, [&inner](const jinja::Value&, std::span<const jinja::Value>) -> jinja::Result<jinja::Value> {
    auto text = inner.render(json::object());
    if (!text) return text.error();
    return jinja::Value::string(text.value());
  });
  EXPECT_EQ(render(env, "{% for z in [3, 4] %}{{ z|nested }}{{ z }}{% endfor %}").value(), "123124");
}

TEST(Embedding, ParsedTemplateRendersFromSeveralThreads) {
  jinja::Environment env(chat_settings());
  auto parsed = env.parse(
      "{% set ns = namespace(total=0) %}{% for m in messages %}{% set ns.total = ns.total + m.n %}"
      "{{ m.role|upper }}:{{ m.n }};{% endfor %}{{ ns.total }}");
  ASSERT_TRUE(parsed.ok());
  const jinja::Template& shared = parsed.value();
  std::vector<std::thread> threads;
  // This is a vector of char rather than a vector of bool, so each thread writes its own byte
  // instead of sharing packed bits.
  std::vector<char> correct(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      json vars = {{"messages", json::array({{{"role", "user"}, {"n", t}}, {{"role", "bot"}, {"n", 10}}})}};
      std::string expected = "USER:" + std::to_string(t) + ";BOT:10;" + std::to_string(t + 10);
      bool ok = true;
      // Each thread renders the shared template 300 times with its own variables, and the total t
      // + 10 shows no other thread's values leaked in.
      for (int i = 0; i < 300; ++i) ok = ok && shared.render(vars).value() == expected;
      correct[static_cast<std::size_t>(t)] = ok;
    });
  }
  for (auto& thread : threads) thread.join();
  for (char ok : correct) EXPECT_TRUE(ok);
}

}  // namespace

// Variables given as engine values: shared with the caller, the later of two
// names counts, and unknown names are ignored.
TEST(Embedding, RendersWithEngineValuesAsVariables) {
  auto parsed = jinja::Environment(chat_settings()).parse("{% for m in messages %}{{ m.role }}={{ m.n }};{% endfor %}{{ tag }}");
  ASSERT_TRUE(parsed.ok());
  jinja::Dict message;
  message.set(jinja::Value::string("role"), jinja::Value::string("user"));
  message.set(jinja::Value::string("n"), jinja::Value::integer(7));
  std::string tag = "first";
  // The two "tag" entries leave only the later "last" in effect, so the borrowed string is never
  // printed, and "unused" has no effect on the output.
  std::vector<jinja::Template::Variable> variables = {
      {"messages", jinja::Value::list({jinja::Value::dict(std::move(message))})},
      {"tag", jinja::Value::borrowed_string(&tag)},
      {"unused", jinja::Value::none()},
      {"tag", jinja::Value::string("last")},
  };
  EXPECT_EQ(parsed.value().render(variables).value(), "user=7;last");
}
