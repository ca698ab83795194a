/*
 * Implements Python's int arithmetic on Values. A result that fits in int64 stays an inline Int.
 * integer_from_mpz is the single point where a GMP result becomes a Value: it chooses Int or a
 * pooled BigInt and enforces kMaxIntegerBits. Add, subtract, multiply and negate try the 64-bit
 * path first with overflow builtins, and go through to_mpz only on overflow or a BigInt operand.
 * Conversions to double go through round_to_double, which rounds a scaled integer exactly once, so
 * integer_to_double and integer_quotient are correctly rounded.
 */
#include "jinja/integer.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "jinja/block_pool.hpp"
#include "jinja/error.hpp"
#include "integers/int64.hpp"

namespace zelvan_orvale::jinja {
namespace {

using integers::fits_int64;
using integers::int64_of;
using integers::mpz_from_int64;

// mpz_sizeinbase ignores the sign and returns 1 for zero, so bit_length(0) is 1, not 0.
std::size_t bit_length(const mpz_class& v) { return mpz_sizeinbase(v.get_mpz_t(), 2); }

[[noreturn]] void too_large() { fail(ErrorKind::Limit, "integer larger than " + std::to_string(kMaxIntegerBits) + " bits"); }

// The double nearest to m * 2^exponent (m >= 0), ties to even; `sticky`
// tells whether nonzero bits below m were dropped before.
double round_to_double(mpz_class m, long exponent, bool sticky) {
  // Keeps the top 53 bits. For example, with 55 bits, drop is 2: bit 1 is the half bit, and bit 0
  // or `sticky` decides whether the value lies above half.
  std::size_t bits = bit_length(m);
  if (bits > 53) {
    auto drop = static_cast<unsigned long>(bits - 53);
    bool half = mpz_tstbit(m.get_mpz_t(), drop - 1) != 0;
    // m is nonzero here, so mpz_scan1 finds its lowest set bit; an index below drop - 1 means a
    // dropped bit under the half bit was set.
    bool below = sticky || mpz_scan1(m.get_mpz_t(), 0) < drop - 1;
    mpz_fdiv_q_2exp(m.get_mpz_t(), m.get_mpz_t(), drop);
    exponent += static_cast<long>(drop);
    // Rounds up above half, or at exactly half when the kept part is odd. A carry to 2^53 is still
    // exact as a double.
    if (half && (below || mpz_odd_p(m.get_mpz_t()))) ++m;
  }
  // m is at most 2^53 here, so it fits in uint64. ldexp gives infinity when the exponent passes
  // the double range, which is reported as Python's OverflowError.
  double result = std::ldexp(static_cast<double>(integers::magnitude_uint64(m)), static_cast<int>(exponent));
  if (std::isinf(result)) fail(ErrorKind::Overflow, "int too large to convert to float");
  return result;
}

}  // namespace

// Any kind other than BigInt is read through as_int.
mpz_class to_mpz(const Value& integral) {
  if (integral.kind() == ValueKind::BigInt) return integral.as_big().value;
  return mpz_from_int64(integral.as_int());
}

Value integer_from_mpz(mpz_class value) {
  // The fits check comes first, so the bit limit only ever applies to values outside int64; 2^63,
  // for example, has 64 bits and becomes a BigInt.
  if (fits_int64(value)) return Value::integer(int64_of(value));
  if (bit_length(value) > kMaxIntegerBits) too_large();
  return Value::big_integer(make_pooled<BigInt>(BigInt{std::move(value)}));
}

Value integer_from_digits(std::string_view digits, int base) {
  mpz_class value;
  // mpz_set_str needs a NUL-terminated string, hence the copy of the view.
  mpz_set_str(value.get_mpz_t(), std::string(digits).c_str(), base);
  return integer_from_mpz(std::move(value));
}

Value integer_from_double(double value) {
  // Infinity is checked before NaN, each with Python's own error kind.
  if (std::isinf(value)) fail(ErrorKind::Overflow, "cannot convert float infinity to integer");
  if (std::isnan(value)) fail(ErrorKind::Value, "cannot convert float NaN to integer");
  // Below 2^63 in magnitude the cast is exact and truncates toward zero as int() does: -2.7 gives
  // -2. Exactly -2^63 takes the GMP path, and integer_from_mpz still returns an Int for it.
  if (std::fabs(value) < 0x1p63) return Value::integer(static_cast<std::int64_t>(value));
  mpz_class v(std::trunc(value));  // exact: a double this large is integral
  return integer_from_mpz(std::move(v));
}

double integer_to_double(const mpz_class& value) {
  // Rounding the magnitude and then applying the sign keeps the rounding symmetric around zero.
  double magnitude = round_to_double(abs(value), 0, false);
  return value < 0 ? -magnitude : magnitude;
}

double integer_quotient(const mpz_class& a, const mpz_class& b) {
  mpz_class n = abs(a), d = abs(b);
  bool negative = (a < 0) != (b < 0);
  // Scale so that the quotient has at least 55 bits, then round it once.
  long shift = 55 - (static_cast<long>(bit_length(n)) - static_cast<long>(bit_length(d)));
  if (shift > 0) mpz_mul_2exp(n.get_mpz_t(), n.get_mpz_t(), static_cast<unsigned long>(shift));
  else mpz_mul_2exp(d.get_mpz_t(), d.get_mpz_t(), static_cast<unsigned long>(-shift));
  mpz_class q, r;
  mpz_tdiv_qr(q.get_mpz_t(), r.get_mpz_t(), n.get_mpz_t(), d.get_mpz_t());
  // q is zero only when a is zero. The sign still follows the operands, so 0 / -5 gives -0.0.
  if (q == 0) return negative ? -0.0 : 0.0;
  // The remainder becomes the sticky bit, so a quotient just above a halfway point still rounds
  // up.
  double magnitude = round_to_double(std::move(q), -shift, r != 0);
  return negative ? -magnitude : magnitude;
}

std::string integer_digits(const Value& integral, int base) {
  if (integral.kind() == ValueKind::BigInt) {
    std::string digits = integral.as_big().value.get_str(base);
    // Python 3.11 refuses decimal text of integers this long.
    if (base == 10 && digits.size() - (digits[0] == '-') > kMaxDecimalDigits) {
      fail(ErrorKind::Value, "Exceeds the limit (" + std::to_string(kMaxDecimalDigits) +
                                 " digits) for integer string conversion; use sys.set_int_max_str_digits() to increase the limit");
    }
    return digits;
  }
  // The longest text is INT64_MIN in base 2: a sign and 64 digits, 65 characters. to_chars writes
  // lower-case digits.
  char digits[72];  // 64 binary digits and a sign
  auto end = std::to_chars(digits, digits + sizeof digits, integral.as_int(), base).ptr;
  return std::string(digits, end);
}

int compare_integer_float(const mpz_class& a, double b) {
  // Infinities are decided first: any integer is below +inf and above -inf.
  if (std::isinf(b)) return b > 0 ? -1 : 1;
  int c = mpz_cmp_d(a.get_mpz_t(), b);  // exact
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int compare_int_float(const Value& integral, const Value& f) {
  double y = f.as_float();
  // NaN is unordered with everything, which is signalled by 2.
  if (std::isnan(y)) return 2;
  constexpr std::int64_t kExact = std::int64_t{1} << 53;
  std::int64_t x = integral.as_int();
  // Within ±2^53 every int64 converts to double exactly. Beyond that, 2^53+1 would round to 2^53
  // and compare equal to it, so those values are compared exactly through GMP.
  if (x >= -kExact && x <= kExact) {
    auto d = static_cast<double>(x);
    return d < y ? -1 : d > y ? 1 : 0;
  }
  return compare_integer_float(mpz_from_int64(x), y);
}

Value integer_add(const Value& a, const Value& b) {
  std::int64_t r;
  if (a.kind() != ValueKind::BigInt && b.kind() != ValueKind::BigInt && !__builtin_add_overflow(a.as_int(), b.as_int(), &r)) {
    return Value::integer(r);
  }
  // Reached on int64 overflow (INT64_MAX + 1 gives the BigInt 2^63) or on a BigInt operand. A
  // result back inside int64, such as 2^63 + (-1), returns as an Int.
  return integer_from_mpz(to_mpz(a) + to_mpz(b));
}

Value integer_subtract(const Value& a, const Value& b) {
  std::int64_t r;
  if (a.kind() != ValueKind::BigInt && b.kind() != ValueKind::BigInt && !__builtin_sub_overflow(a.as_int(), b.as_int(), &r)) {
    return Value::integer(r);
  }
  return integer_from_mpz(to_mpz(a) - to_mpz(b));
}

Value integer_multiply(const Value& a, const Value& b) {
  std::int64_t r;
  if (a.kind() != ValueKind::BigInt && b.kind() != ValueKind::BigInt && !__builtin_mul_overflow(a.as_int(), b.as_int(), &r)) {
    return Value::integer(r);
  }
  mpz_class x = to_mpz(a), y = to_mpz(b);
  // A product has bits(x)+bits(y) or one fewer bits. Checking before multiplying avoids building a
  // huge product; integer_from_mpz then checks the exact size.
  if (bit_length(x) + bit_length(y) > kMaxIntegerBits + 1) too_large();
  return integer_from_mpz(x * y);
}

Value integer_floor_divide(const Value& a, const Value& b) {
  mpz_class q;
  // fdiv rounds toward minus infinity as Python does: -7 // 2 is -4 and -7 % 2 is 1, taking the
  // sign of the divisor. No 64-bit fast path is taken.
  mpz_fdiv_q(q.get_mpz_t(), to_mpz(a).get_mpz_t(), to_mpz(b).get_mpz_t());
  return integer_from_mpz(std::move(q));
}

Value integer_modulo(const Value& a, const Value& b) {
  mpz_class r;
  mpz_fdiv_r(r.get_mpz_t(), to_mpz(a).get_mpz_t(), to_mpz(b).get_mpz_t());
  return integer_from_mpz(std::move(r));
}

Value integer_power(const Value& base, const Value& exponent) {
  mpz_class b = to_mpz(base);
  bool zero_exponent = exponent.kind() != ValueKind::BigInt && exponent.as_int() == 0;
  // The order of the tests matters: a zero exponent gives 1 even for base 0, and base 1 gives 1
  // for any exponent, including a BigInt one.
  if (zero_exponent || b == 1) return Value::integer(1);
  if (b == 0) return Value::integer(0);
  // Only the parity of the exponent matters for -1, so even a BigInt exponent is accepted here.
  if (b == -1) return Value::integer(mpz_odd_p(to_mpz(exponent).get_mpz_t()) ? -1 : 1);
  // Any other base with a BigInt exponent exceeds the bit limit.
  if (exponent.kind() == ValueKind::BigInt) too_large();
  auto power = static_cast<std::uint64_t>(exponent.as_int());
  // The first test keeps the product within uint64, since both factors are at most 2^20. The
  // result has at least power*(bits-1) bits; integer_from_mpz catches the remaining case at the
  // limit, such as 2 ** 2^20.
  if (power > kMaxIntegerBits || power * (bit_length(b) - 1) > kMaxIntegerBits) too_large();
  mpz_class result;
  mpz_pow_ui(result.get_mpz_t(), b.get_mpz_t(), static_cast<unsigned long>(power));
  return integer_from_mpz(std::move(result));
}

Value integer_negate(const Value& a) {
  // Negating INT64_MIN overflows int64, so it goes through GMP and becomes the BigInt 2^63.
  if (a.kind() != ValueKind::BigInt && a.as_int() != std::numeric_limits<std::int64_t>::min()) return Value::integer(-a.as_int());
  return integer_from_mpz(-to_mpz(a));
}

}  // namespace zelvan_orvale::jinja
