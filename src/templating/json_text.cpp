#include "templating/json_text.hpp"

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

}  // namespace zelvan_orvale::templating
