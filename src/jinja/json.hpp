// Conversions between engine values and JSON, and Python's json.dumps.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "jinja/value.hpp"

namespace zelvan_orvale::jinja {

// With `borrow`, strings and keys refer to the document instead of copying
// it; the document must then outlive the value (a render's variables do).
// Borrowed lists and dicts are converted one level at a time, when first
// accessed (see convert_pending).
Value value_from_json(const nlohmann::ordered_json& json, bool borrow);

// Converts the children of a container made from borrowed JSON.
void convert_pending(List& list);
void convert_pending(Dict& dict);

// Reads a member or an item of a container that is still its JSON, without
// converting it: scalars and strings are read in place. Returns false when
// the child is itself a list or dict, which needs the conversion (every path
// to a container must reach the same object). A missing member or an index
// out of range gives an undefined value.
bool read_pending_member(const nlohmann::ordered_json& object, std::string_view key, Value& out);
bool read_pending_item(const nlohmann::ordered_json& array, std::size_t index, Value& out);

// Python's repr of a list or dict that is still its JSON, read in place: a
// container printed without ever being looked into is never converted.
void append_pending_repr(std::string& out, const nlohmann::ordered_json& json);

// Fails (returns nothing, with the reason in `error`) for values JSON cannot
// hold: undefined (unless `undefined_as_null`), callables, generators,
// non-string-like dict keys.
std::optional<nlohmann::ordered_json> value_to_json(const Value& value, std::string* error, bool undefined_as_null = false);

struct DumpOptions {
  std::optional<std::string> indent;  // null: single line
  bool ensure_ascii = false;
  bool sort_keys = false;
  std::string item_separator = ", ";
  std::string key_separator = ": ";
};

// Python's json.dumps(value, ...) text. Throws TemplateException(Type) for
// values that are not JSON serializable, with Python's message.
std::string dumps(const Value& value, const DumpOptions& options);
// The same text, appended to `out`.
void append_dumps(std::string& out, const Value& value, const DumpOptions& options);

}  // namespace zelvan_orvale::jinja
