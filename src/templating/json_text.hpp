// The house JSON style of every JSON text written into a prompt: compact, with
// exactly one space after each "," and ":" outside strings, keys in insertion
// order, non-ASCII characters as they are, floats in their shortest form that
// reads back the same and always with a fraction or an exponent.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zelvan_orvale::templating {

// Adds one space after every "," and ":" that is outside a string of compact
// JSON text; everything else is copied as it is.
std::string add_spaces_to_json_encoding(std::string_view json_text);

// The value in the house style. Throws nlohmann::json::exception when a string
// is not valid UTF-8.
std::string to_house_json(const nlohmann::ordered_json& value);

}  // namespace zelvan_orvale::templating
