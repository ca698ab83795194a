// The house JSON style of every JSON text written into a prompt: compact, with
// exactly one space after each "," and ":" outside strings, keys in insertion
// order, non-ASCII characters as they are, floats in their shortest form that
// reads back the same and always with a fraction or an exponent.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zelvan_orvale/errors.hpp"

namespace zelvan_orvale::templating {

// The value in the house style, or a Json error when a string is not valid
// UTF-8. Floats are written in decimal from 1e-4 up to below 1e15 (1.0,
// 0.001, 123456789.0) and with an exponent outside that (1e+15, 2.5e-05);
// NaN and infinities, which JSON cannot hold, as null.
Result<std::string> to_house_json(const nlohmann::ordered_json& value);

// The pieces of the house style, for writers over other values (engine
// values, template messages). Each appends to `out`, and throws
// InvalidUtf8Text for a string that is not valid UTF-8.
struct InvalidUtf8Text {};
void append_house_json(std::string& out, const nlohmann::ordered_json& value);
void append_house_string(std::string& out, std::string_view text);
void append_house_float(std::string& out, double value);

// Whether arrays and objects nest deeper than `limit` levels: a scalar has
// no level, [] one, [[1]] two. Looks no deeper than `limit` + 1 levels, so
// any depth can be asked about.
bool nests_deeper_than(const nlohmann::ordered_json& value, std::size_t limit);

// Parses a JSON text, refusing nesting deeper than `limit` levels before it
// is built; of a key given twice the last value counts. A Json error carries
// the parser's message.
Result<nlohmann::ordered_json> parse_json_text(std::string_view text, std::size_t limit);

}  // namespace zelvan_orvale::templating
