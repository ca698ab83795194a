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

#include <nlohmann/json.hpp>

#include "zelvan_orvale/errors.hpp"

namespace zelvan_orvale::templating {

// Sets members of one object; the object must outlive the builder and not
// be changed by anything else meanwhile.
class OrderedObjectBuilder {
 public:
  explicit OrderedObjectBuilder(nlohmann::ordered_json& object);

  // Position of the member with this key, if there is one.
  std::optional<std::size_t> find(const std::string& key);
  nlohmann::ordered_json& value_at(std::size_t position) { return members_[position].second; }
  // Appends a member whose key the object does not hold.
  void append(std::string key, nlohmann::ordered_json value);
  // A new key is appended; an existing one keeps its place and takes the value.
  void set(std::string key, nlohmann::ordered_json value);

 private:
  static constexpr std::size_t kIndexFrom = 8;  // smaller objects are searched linearly

  // The vector underneath the object, past its linear search on insertion.
  nlohmann::ordered_json::object_t::Container& members_;
  std::unordered_map<std::string, std::size_t> index_;  // built once the object has kIndexFrom members
};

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
