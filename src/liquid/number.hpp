// Ruby's numeric behaviour for the engine: integers of any size (64-bit fast
// path, GMP beyond), floats printed as Ruby prints them, and the exact decimal
// arithmetic the math filters do before converting their result to a float.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <gmpxx.h>

namespace zelvan_orvale::liquid {

// Ruby's Float#to_s: shortest round-trip digits, "1.0", "1.0e+20", "1.0e-05".
void append_float(std::string& out, double value);
std::string format_float(double value);

// Ruby's String#to_i: optional leading whitespace and sign, then digits with
// single underscores between them; anything else ends the number (0 if none).
mpz_class string_to_i(std::string_view text);
// Ruby's String#to_f for the literals the template grammar accepts.
double string_to_f(std::string_view text);
// Ruby's Kernel#Integer on a string: prefixes 0x, 0b, 0o and 0 (octal),
// surrounding whitespace allowed; nullopt when the text is not an integer.
std::optional<mpz_class> strict_string_to_integer(std::string_view text);

// A decimal number as Ruby's BigDecimal holds it: mantissa * 10^exponent, or
// one of the special values that division by zero produces.
struct Decimal {
  enum class Kind : std::uint8_t { finite, positive_infinity, negative_infinity, not_a_number };
  Kind kind = Kind::finite;
  mpz_class mantissa;
  long exponent = 0;
  bool negative_zero = false;  // BigDecimal keeps the sign of a zero, as floats do

  static Decimal from_integer(const mpz_class& value) { return Decimal{Kind::finite, value, 0}; }
  // The decimal of the float's shortest printed form, as BigDecimal(float.to_s) is.
  static Decimal from_double(double value);
  // Text of the form -?\d+\.\d+ (already checked by the caller).
  static Decimal from_decimal_text(std::string_view text);
  bool is_finite() const { return kind == Kind::finite; }
  bool is_negative() const { return mantissa < 0 || (mantissa == 0 && negative_zero); }
  double to_double() const;
};

// A number as the math filters see their operands.
struct Number {
  bool is_decimal = false;
  mpz_class integer;
  Decimal decimal;

  static Number of_integer(mpz_class value) { return Number{false, std::move(value), {}}; }
  static Number of_decimal(Decimal value) { return Number{true, {}, std::move(value)}; }
  Decimal as_decimal() const { return is_decimal ? decimal : Decimal::from_integer(integer); }
};

struct ZeroDivision {};  // thrown by integer division or modulo by zero

Number add(const Number& a, const Number& b);
Number subtract(const Number& a, const Number& b);
Number multiply(const Number& a, const Number& b);
Number divide(const Number& a, const Number& b);   // integer division floors
Number modulo(const Number& a, const Number& b);   // sign follows the divisor
int compare(const Number& a, const Number& b);      // NaN compares equal to nothing: treated as 0
Number absolute(const Number& a);
// BigDecimal#round(digits) with half away from zero; integers round at
// negative digit counts only.
Number round_to(const Number& a, long digits);
mpz_class floor_of(const Number& a);
mpz_class ceil_of(const Number& a);
mpz_class truncate_of(const Number& a);  // toward zero

// The common case of the math filters without big numbers: a decimal whose
// mantissa fits 64 bits. Sums and products of two such numbers are exact in
// 128 bits; nullopt where they would not be.
struct SmallDecimal {
  std::int64_t mantissa = 0;
  int exponent = 0;
};
std::optional<SmallDecimal> small_decimal_of(double value);
std::optional<double> small_add(SmallDecimal a, SmallDecimal b);
std::optional<double> small_multiply(SmallDecimal a, SmallDecimal b);
// Rounded half away from zero to `digits` places (digits > 0).
std::optional<double> small_round(SmallDecimal a, int digits);

// Exact comparison of an integer with a float (nullopt when the float is NaN).
std::optional<int> compare_integer_double(const mpz_class& a, double b);

}  // namespace zelvan_orvale::liquid
