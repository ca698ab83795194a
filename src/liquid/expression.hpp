// Reading a single expression: literals, ranges and variable lookups.
#pragma once

#include <string_view>

#include "liquid/tree.hpp"

namespace zelvan_orvale::liquid {

// An operand as tags and filters read it: quoted strings (without escape
// sequences), integers, floats, ranges, nil/true/false/blank/empty, else a
// variable lookup such as a.b[0]["c"].size.
ExpressionPtr parse_expression(std::string_view markup);
// The same, but `blank` and `empty` stay special (conditions and when).
ExpressionPtr parse_condition_operand(std::string_view markup);

}  // namespace zelvan_orvale::liquid
