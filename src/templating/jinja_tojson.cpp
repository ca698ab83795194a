#include "templating/jinja_tojson.hpp"

#include "templating/json_text.hpp"

namespace zelvan_orvale::templating {

namespace {

jinja::Error serialization_error(std::string cause) {
  return jinja::Error{"FilterError", "cannot serialize to JSON", 0, std::move(cause)};
}

}  // namespace

jinja::Result<jinja::Value> house_tojson(const jinja::Value& value) {
  auto json = jinja::to_json(value, {.undefined_as_null = true});
  if (!json) return serialization_error(json.error().message);
  auto text = to_house_json(json.value());
  if (!text) return serialization_error(text.error().detail());
  return jinja::Value::string(std::move(text).value(), /*safe=*/true);
}

void install_house_tojson(jinja::Environment& environment) {
  environment.set_filter("tojson", {}, [](const jinja::Value& input, std::span<const jinja::Value>) { return house_tojson(input); });
}

}  // namespace zelvan_orvale::templating
