// Python's integers beyond 64 bits. An integer that fits in 64 bits is always
// an Int, held in the Value itself; only one outside that range is a BigInt,
// held by GMP. Arithmetic on Ints checks for overflow and moves to GMP only
// then, so templates whose numbers fit never reach this code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <gmpxx.h>

#include "jinja/value.hpp"

namespace zelvan_orvale::jinja {

struct BigInt {
  mpz_class value;
};

// Integers past this many bits fail with a ResourceLimitError, where Python
// would go on until memory runs out.
inline constexpr std::size_t kMaxIntegerBits = 1u << 20;

// Int, Bool and BigInt: Python's int.
inline bool is_integral(const Value& v) { return v.is_int() || v.is_bool() || v.kind() == ValueKind::BigInt; }
mpz_class to_mpz(const Value& integral);
// An Int when it fits in 64 bits, a BigInt otherwise.
Value integer_from_mpz(mpz_class value);
// A literal or a parsed string: digits in `base`, already checked.
Value integer_from_digits(std::string_view digits, int base);
// Python's int() of a finite float: its integral part, exact at any size.
Value integer_from_double(double value);
// Python's float() of an integer: correctly rounded; OverflowError past the
// largest double.
double integer_to_double(const mpz_class& value);
// Python's a / b of two integers (b not zero): the exact quotient, rounded
// once.
double integer_quotient(const mpz_class& a, const mpz_class& b);
// Sign and digits in base 2, 8, 10 or 16 (lower case). Decimal text is
// refused past kMaxDecimalDigits, as Python 3.11 refuses it (ValueError).
inline constexpr std::size_t kMaxDecimalDigits = 4300;
std::string integer_digits(const Value& integral, int base);
// Python's comparison of an integer with a float that is not NaN.
int compare_integer_float(const mpz_class& a, double b);
// The same for an Int or a bool, and a float that may be NaN (then 2: no
// order holds); exact beyond 2^53, where a double skips integers.
int compare_int_float(const Value& integral, const Value& f);

Value integer_add(const Value& a, const Value& b);
Value integer_subtract(const Value& a, const Value& b);
Value integer_multiply(const Value& a, const Value& b);
// Floor division and modulo as Python rounds them; `b` is not zero.
Value integer_floor_divide(const Value& a, const Value& b);
Value integer_modulo(const Value& a, const Value& b);
Value integer_power(const Value& base, const Value& exponent);  // exponent >= 0
Value integer_negate(const Value& a);

}  // namespace zelvan_orvale::jinja
