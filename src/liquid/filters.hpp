// The standard filters, registered by name in one table.
#pragma once

#include <string_view>
#include <vector>

#include "liquid/context.hpp"
#include "liquid/value.hpp"

namespace zelvan_orvale::liquid {

// The standard filter of that name, looked up once at parse time; -1 when
// there is none.
int find_filter(std::string_view name);
// Applies a filter; an unknown one (-1) returns the input unchanged.
// `arguments` holds the positional arguments and, last, a hash of the
// keyword arguments when there are any. Throws RenderFailure.
Value apply_filter(int filter, const Value& input, const std::vector<Value>& arguments, Context& context);

// Ruby's to_s as the filters apply it to their input.
std::string filter_text(const Value& value);

// Ruby's Integer(): integers pass, other values are read from their text;
// throws "invalid integer". to_integer clamps far beyond any length, as
// clamped_integer does.
mpz_class to_exact_integer(const Value& value);
std::int64_t to_integer(const Value& value);
std::int64_t clamped_integer(const mpz_class& number);

// The date filter's parsing and formatting (date.cpp).
struct Moment {
  std::int64_t seconds = 0;      // since the epoch, UTC
  std::int64_t nanoseconds = 0;
  int utc_offset = 0;            // seconds east of UTC
  bool utc = true;               // prints its zone as "UTC"
};
std::optional<Moment> parse_time(std::string_view text, std::time_t now);
// A moment that format_time can print (within about 35 million years).
bool is_printable_time(std::int64_t seconds);
std::string format_time(const Moment& moment, std::string_view format);

}  // namespace zelvan_orvale::liquid
