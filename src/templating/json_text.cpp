#include "templating/json_text.hpp"

#include "templating/json_build.hpp"


namespace zelvan_orvale::templating {

std::string add_spaces_to_json_encoding(std::string_view json_text) {
  std::string out;
  out.reserve(json_text.size() + json_text.size() / 8);
  bool in_string = false;
  bool escape_pending = false;
  for (char ch : json_text) {
    out += ch;
    if (in_string) {
      if (ch == '"' && !escape_pending) in_string = false;
    } else if (ch == '"') {
      in_string = true;
    } else if (ch == ',' || ch == ':') {
      out += ' ';
    }
    escape_pending = ch == '\\' && !escape_pending;
  }
  return out;
}

std::string to_house_json(const nlohmann::ordered_json& value) {
  // Compact, non-ASCII unescaped; the writer's escapes are the house escapes.
  return add_spaces_to_json_encoding(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict));
}

Result<std::string> try_house_json(const nlohmann::ordered_json& value) {
  try {
    return to_house_json(value);
  } catch (const nlohmann::json::exception& error) {
    return OrvaleError::json(error.what());
  }
}

namespace {

// Descends at most `levels_left` levels, so the recursion stays shallow
// however deep the value is.
bool exceeds(const nlohmann::ordered_json& value, std::size_t levels_left) {
  if (!value.is_structured()) return false;
  if (levels_left == 0) return true;
  if (value.is_object()) {
    for (const auto& member : value.items()) {
      if (exceeds(member.value(), levels_left - 1)) return true;
    }
    return false;
  }
  for (const auto& item : value) {
    if (exceeds(item, levels_left - 1)) return true;
  }
  return false;
}

}  // namespace

bool nests_deeper_than(const nlohmann::ordered_json& value, std::size_t limit) { return exceeds(value, limit); }

Result<nlohmann::ordered_json> parse_json_text(std::string_view text, std::size_t limit) {
  return parse_ordered_json(text, JsonParseLimits{limit, DuplicateKeys::LastWins});
}

}  // namespace zelvan_orvale::templating
