#include <gtest/gtest.h>

#include <string>

#include "jinja/jinja.hpp"
#include "templating/jinja_tojson.hpp"

namespace zelvan_orvale::templating {
namespace {

jinja::Result<std::string> render_with_house_tojson(const std::string& source, const nlohmann::ordered_json& variables) {
  jinja::Environment environment;
  install_house_tojson(environment);
  auto parsed = environment.parse(source);
  if (!parsed) return parsed.error();
  return parsed.value().render(variables);
}

struct Case {
  const char* source;
  const char* variables;
  const char* expected;
};

TEST(HouseTojson, WritesTheHouseStyleInsteadOfTheEnginesOwn) {
  const Case cases[] = {
      {"{{ {} | tojson }}", "{}", "{}"},
      {"{{ [1.0] | tojson }}", "{}", "[1.0]"},
      {"{{ s | tojson }}", R"({"s": "a\"b\\c\nd\u0001é</"})", "\"a\\\"b\\\\c\\nd\\u0001\xC3\xA9</\""},
      // Keys keep their order (the engine's own filter would sort them) and
      // nothing is HTML-escaped.
      {"{{ d | tojson }}", R"({"d": {"z": [1, 2], "a": {"k": "<&>'"}}})", R"({"z": [1, 2], "a": {"k": "<&>'"}})"},
      // Undefined and none are null, also inside containers.
      {"{{ missing | tojson }} {{ none | tojson }} {{ [missing, none, true] | tojson }}", "{}", "null null [null, null, true]"},
      {"{{ {'a': x.nope} | tojson }}", R"({"x": {}})", R"({"a": null})"},
      // The result is safe: concatenated with markup it is not escaped.
      {"{{ ('<b>' | safe) ~ ('<i>' | tojson) }}", "{}", "<b>\"<i>\""},
      // A container the template changed is written from its values, the rest from their JSON.
      {"{% set _ = d.l.append(3) %}{{ d | tojson }} {{ e | tojson }}", R"({"d": {"l": [1, 2.5e-05], "s": "x"}, "e": [{"k": 1e15}]})",
       R"({"l": [1, 2.5e-05, 3], "s": "x"} [{"k": 1e+15}])"},
      // Integers beyond 64 bits, and keys JSON makes strings of (the last of equal ones wins).
      {"{{ [u] | tojson }}", R"({"u": 18446744073709551615})", "[18446744073709551615]"},
      {"{{ {1: 'a', '1': 'b', none: 2, 1.5: 3} | tojson }}", "{}", R"({"1": "b", "null": 2, "1.5": 3})"},
  };
  for (const Case& c : cases) {
    auto rendered = render_with_house_tojson(c.source, nlohmann::ordered_json::parse(c.variables));
    ASSERT_TRUE(rendered) << c.source << ": " << rendered.error().describe();
    EXPECT_EQ(rendered.value(), c.expected) << c.source;
  }
}

TEST(HouseTojson, RefusesArgumentsAndValuesJsonCannotHold) {
  for (const char* source : {"{{ x | tojson(2) }}", "{{ x | tojson(indent=2) }}"}) {
    auto rendered = render_with_house_tojson(source, {{"x", 1}});
    ASSERT_FALSE(rendered) << source;
    EXPECT_EQ(rendered.error().type, "TypeError") << source;
  }

  auto macro = render_with_house_tojson("{% macro m() %}{% endmacro %}{{ [m] | tojson }}", {});
  ASSERT_FALSE(macro);
  EXPECT_EQ(macro.error().message, "cannot serialize to JSON");
  EXPECT_FALSE(macro.error().cause.empty());
  EXPECT_EQ(macro.error().line, 1);

  // Text that is not UTF-8 is refused by the writer, not passed through.
  auto bad_text = render_with_house_tojson("{{ s | tojson }}", {{"s", "\xFF"}});
  ASSERT_FALSE(bad_text);
  EXPECT_EQ(bad_text.error().message, "cannot serialize to JSON");
  EXPECT_EQ(bad_text.error().cause, "a string is not valid UTF-8");
  // What JSON cannot hold is named before text that is not UTF-8, wherever each sits.
  auto both = render_with_house_tojson("{% macro m() %}{% endmacro %}{{ [s, m] | tojson }}", {{"s", "\xFF"}});
  ASSERT_FALSE(both);
  EXPECT_NE(both.error().cause.find("is not JSON serializable"), std::string::npos) << both.error().cause;
  auto too_big = render_with_house_tojson("{{ [u + 1] | tojson }}", {{"u", 18446744073709551615u}});
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().cause, "integer 18446744073709551616 does not fit in a 64-bit JSON number");
}

}  // namespace
}  // namespace zelvan_orvale::templating
