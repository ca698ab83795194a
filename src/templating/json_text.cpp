#include "templating/json_text.hpp"

#include "templating/json_build.hpp"

#include <utility>
#include <vector>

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

bool nests_deeper_than(const nlohmann::ordered_json& value, std::size_t limit) {
  std::vector<std::pair<const nlohmann::ordered_json*, std::size_t>> pending{{&value, 0}};
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    if (!node->is_structured()) continue;
    if (depth + 1 > limit) return true;
    if (node->is_object()) {
      for (const auto& member : node->items()) pending.emplace_back(&member.value(), depth + 1);
    } else {
      for (const auto& item : *node) pending.emplace_back(&item, depth + 1);
    }
  }
  return false;
}

Result<nlohmann::ordered_json> parse_json_text(std::string_view text, std::size_t limit) {
  return parse_ordered_json(text, JsonParseLimits{limit, DuplicateKeys::LastWins});
}

}  // namespace zelvan_orvale::templating
