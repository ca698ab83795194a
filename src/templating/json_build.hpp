// Building and parsing ordered JSON in time linear in its size. nlohmann's
// ordered objects search their members linearly on every insertion, which
// makes an object of n keys cost n^2 to build (a caller's document with a
// million keys would take hours); these keep an index instead.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "zelvan_orvale/errors.hpp"

namespace zelvan_orvale::templating {

// Collects the members of one object, then makes it. Members wait in a
// vector of their own: the object's storage holds pairs with a const key,
// which a growing vector copies (deeply) instead of moving, so it is filled
// once, at its final size.
class OrderedObjectBuilder {
 public:
  void reserve(std::size_t members) { members_.reserve(members); }

  // Position of the member with this key, if there is one.
  std::optional<std::size_t> find(const std::string& key);
  nlohmann::ordered_json& value_at(std::size_t position) { return members_[position].second; }
  // Appends a member whose key the object does not hold; returns its value.
  nlohmann::ordered_json& append(std::string key, nlohmann::ordered_json value);
  // A new key is appended; an existing one keeps its place and takes the value.
  void set(std::string key, nlohmann::ordered_json value);

  // The object, its members in order; the builder is left empty.
  nlohmann::ordered_json take();

 private:
  static constexpr std::size_t kIndexFrom = 8;  // smaller objects are searched linearly

  std::vector<std::pair<std::string, nlohmann::ordered_json>> members_;
  std::unordered_map<std::string, std::size_t> index_;  // built once the object has kIndexFrom members
};

namespace detail {
inline void append_members(nlohmann::ordered_json::object_t::Container&) {}
template <class Value, class... Rest>
void append_members(nlohmann::ordered_json::object_t::Container& members, std::string_view key, Value&& value,
                    Rest&&... rest) {
  members.emplace_back(std::string(key), nlohmann::ordered_json(std::forward<Value>(value)));
  append_members(members, std::forward<Rest>(rest)...);
}
}  // namespace detail

// An object of distinct keys and their values, given alternately, in order:
// object_with("role", role, "content", std::move(content)). Built straight
// into its storage, values moved where they can be; nlohmann's braced
// constructor copies every value and costs several times as much.
template <class... Members>
nlohmann::ordered_json object_with(Members&&... members) {
  static_assert(sizeof...(Members) % 2 == 0, "keys and values come in pairs");
  nlohmann::ordered_json object(nlohmann::ordered_json::value_t::object);
  auto& storage = static_cast<nlohmann::ordered_json::object_t::Container&>(object.get_ref<nlohmann::ordered_json::object_t&>());
  storage.reserve(sizeof...(Members) / 2);
  detail::append_members(storage, std::forward<Members>(members)...);
  return object;
}

// A path to a value, as errors name it: messages[2].content, a member whose
// key is not a plain name as ["a key"].
void append_member_path(std::string& path, std::string_view key);
void append_item_path(std::string& path, std::size_t index);

enum class DuplicateKeys {
  Reject,    // a key given twice in one object is an error naming its path
  LastWins,  // the later value replaces the earlier one, at the earlier one's place
};

struct JsonParseLimits {
  std::size_t max_nesting = 0;  // arrays and objects inside each other; deeper is an error
  DuplicateKeys duplicate_keys = DuplicateKeys::LastWins;
};

// Parses one JSON text. Errors are Json errors: the parser's message, or
// "<path>: duplicate field 'k'" / "<path>: nested deeper than N levels".
Result<nlohmann::ordered_json> parse_ordered_json(std::string_view text, const JsonParseLimits& limits);

}  // namespace zelvan_orvale::templating
