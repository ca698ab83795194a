#include "templating/jinja_tojson.hpp"

#include <string>

#include "templating/json_text.hpp"

namespace zelvan_orvale::templating {

namespace {

jinja::Error serialization_error(std::string cause) {
  return jinja::Error{"FilterError", "cannot serialize to JSON", 0, std::move(cause)};
}

// The house style written straight from the values, and from the JSON of
// containers the template never looked into. False for what this writer
// leaves to the general path: integers beyond 64 bits, dict keys that are not
// strings (JSON makes them strings, which may then collide), values JSON
// cannot hold, nesting deeper than the engine converts.
class HouseWriter {
 public:
  explicit HouseWriter(std::string& out) : out_(out) {}

  bool write(const jinja::Value& value, int depth) {
    if (const nlohmann::ordered_json* json = value.pending_json()) {
      append_house_json(out_, *json);
      return true;
    }
    if (depth > jinja::kMaxValueDepth) return false;
    switch (value.kind()) {
      case jinja::ValueKind::Undefined:
      case jinja::ValueKind::None: out_ += "null"; return true;
      case jinja::ValueKind::Bool: out_ += value.as_bool() ? "true" : "false"; return true;
      case jinja::ValueKind::Int: out_ += std::to_string(value.as_int()); return true;
      case jinja::ValueKind::Float: append_house_float(out_, value.as_float()); return true;
      case jinja::ValueKind::String: append_house_string(out_, value.as_string()); return true;
      case jinja::ValueKind::List: return write_list(value.as_list(), depth);
      case jinja::ValueKind::Dict: return write_dict(value.as_dict(), depth);
      default: return false;
    }
  }

 private:
  bool write_list(const jinja::List& list, int depth) {
    out_ += '[';
    for (std::size_t i = 0; i < list.items.size(); ++i) {
      if (i > 0) out_ += ", ";
      if (!write(list.items[i], depth + 1)) return false;
    }
    out_ += ']';
    return true;
  }

  bool write_dict(const jinja::Dict& dict, int depth) {
    out_ += '{';
    bool first = true;
    for (const auto& [key, member] : dict.entries()) {
      if (!key.is_string()) return false;
      if (!first) out_ += ", ";
      first = false;
      append_house_string(out_, key.as_string());
      out_ += ": ";
      if (!write(member, depth + 1)) return false;
    }
    out_ += '}';
    return true;
  }

  std::string& out_;
};

// Through JSON values: the conversion names what JSON cannot hold, then the
// writer what it cannot write.
jinja::Result<std::string> house_text_through_json(const jinja::Value& value) {
  auto json = jinja::to_json(value, {.undefined_as_null = true});
  if (!json) return serialization_error(json.error().message);
  auto text = to_house_json(json.value());
  if (!text) return serialization_error(text.error().detail());
  return std::move(text).value();
}

}  // namespace

jinja::Result<jinja::Value> house_tojson(const jinja::Value& value) {
  std::string text;
  bool written = false;
  try {
    written = HouseWriter(text).write(value, 0);
  } catch (const InvalidUtf8Text&) {
  }
  if (!written) {
    // Rare values, and failures, whose error must name the first fault as the conversion finds it.
    auto through_json = house_text_through_json(value);
    if (!through_json) return through_json.error();
    text = std::move(through_json).value();
  }
  return jinja::Value::string(std::move(text), /*safe=*/true);
}

void install_house_tojson(jinja::Environment& environment) {
  environment.set_filter("tojson", {}, [](const jinja::Value& input, std::span<const jinja::Value>) { return house_tojson(input); });
}

}  // namespace zelvan_orvale::templating
