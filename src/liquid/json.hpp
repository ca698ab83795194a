// JSON values as the engine's values, for hosts that make variables of their own.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "liquid/value.hpp"

namespace zelvan_orvale::liquid {

// The value as Variables::from_json converts it; with `borrow`, strings
// refer to the JSON instead of copying it, which must then outlive the value.
// Nothing for values nested deeper than the engine converts (512 levels).
std::optional<Value> value_from_json(const nlohmann::ordered_json& json, bool borrow);

}  // namespace zelvan_orvale::liquid
