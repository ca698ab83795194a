// Python values as JSON values, walked directly (no detour through JSON
// text): dict and other mappings with str keys to objects in their iteration
// order, list, tuple and other sequences to arrays, str, bool, int, float and
// None to their JSON counterparts.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>

#include <pybind11/pybind11.h>

#include <nlohmann/json.hpp>

namespace zelvan_orvale::python {

// A value that has no JSON form: its description names where it sits
// ("messages[0].content: ..."), or is refused for nesting too deeply.
struct JsonConversionError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What a Python value is as JSON: dict, list and tuple by their types, other
// containers by the collections.abc class they register with; str before
// the sequences, bytes never.
enum class PythonKind { None, Boolean, Integer, Float, String, Mapping, Sequence, Other };
PythonKind python_kind(pybind11::handle value);

// An int as a JSON number: signed when it fits 64 bits so, else unsigned
// when it fits that; nothing for a larger one.
std::optional<nlohmann::ordered_json> json_integer(pybind11::handle value);

// The value as JSON; `depth` is how many containers hold it, which counts
// towards the nesting limit of a configuration.
nlohmann::ordered_json json_from_python(pybind11::handle value, std::size_t depth = 0);

}  // namespace zelvan_orvale::python
