// Python's pprint.pformat, which Jinja2's pprint filter prints.
#pragma once

#include <string>

#include "jinja/value.hpp"

namespace zelvan_orvale::jinja {

// pprint.pformat(value): repr() with dict keys sorted, and values whose repr
// does not fit in 80 columns laid out over several lines (dicts, lists and
// tuples one item per line, long strings cut at whitespace into adjacent
// literals).
std::string pformat(const Value& value);

}  // namespace zelvan_orvale::jinja
