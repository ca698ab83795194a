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
}

}  // namespace
}  // namespace zelvan_orvale::templating
