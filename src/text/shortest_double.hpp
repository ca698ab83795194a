// The shortest decimal text of a double that reads back as the same double,
// as std::to_chars writes it in scientific form.
#pragma once

#include <string_view>

namespace zelvan_orvale::text {

// Room for any double in scientific form.
struct ScientificBuffer {
  char text[32];
};

// `value` (finite) as the fewest significant digits that read back as it
// (the closest of them when several do) in scientific form: "1.5e+01",
// "-1e-07", "-0e+00". Points into `buffer`.
std::string_view shortest_scientific(double value, ScientificBuffer& buffer);

}  // namespace zelvan_orvale::text
