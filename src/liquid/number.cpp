/*
 * Arithmetic, parsing and formatting for template numbers. A Number holds either an exact integer
 * or a Decimal: a big mantissa times a power of ten, with kinds for the infinities and NaN and a
 * flag for negative zero. Decimal::from_double takes a double's shortest round-trip digits, so 0.1
 * becomes exactly 1e-1. Two integer operands stay integer. A decimal operand makes the result
 * decimal, exact while finite and computed with doubles once an infinity or NaN appears. Exact
 * sums, products and decimal quotients pass through finish, which throws RenderFailure when they
 * grow too large. The SmallDecimal functions are a faster path on int64 mantissas with 128-bit
 * intermediates, returning nullopt when values do not fit.
 */
#include "liquid/number.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "liquid/errors.hpp"
#include "text/shortest_double.hpp"

namespace zelvan_orvale::liquid {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
// Whitespace for parsing is space plus the control characters tab through carriage return.
bool is_ruby_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Shortest round-trip digits of |value| and the position of the decimal point
// relative to the first digit ("15", 2 for 15.0; "1", -4 for 0.00001).
void shortest_digits(double value, std::string& digits, int& point) {
  text::ScientificBuffer buffer;
  // Digits before 'e' lose the '.' and any trailing zeros. from_chars rejects a leading '+', so
  // the exponent is read after it.
  std::string_view text = text::shortest_scientific(std::fabs(value), buffer);
  std::size_t e = text.find('e');
  digits.clear();
  for (char c : text.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int exponent = 0;
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
  point = exponent + 1;
}

mpz_class power_of_ten(unsigned long n) {
  mpz_class result;
  mpz_ui_pow_ui(result.get_mpz_t(), 10, n);
  return result;
}

// Brings both decimals to the smaller exponent.
void align(const Decimal& a, const Decimal& b, mpz_class& ma, mpz_class& mb, long& exponent) {
  // For example, 1.5 (15e-1) and 2 (2e0) align at exponent -1 as 15 and 20. Only the larger
  // exponent is scaled up, so no digit is lost.
  exponent = std::min(a.exponent, b.exponent);
  ma = a.mantissa * power_of_ten(static_cast<unsigned long>(a.exponent - exponent));
  mb = b.mantissa * power_of_ten(static_cast<unsigned long>(b.exponent - exponent));
}

Decimal special_from_double(double value) {
  Decimal d;
  if (std::isnan(value)) d.kind = Decimal::Kind::not_a_number;
  else if (std::isinf(value)) d.kind = value > 0 ? Decimal::Kind::positive_infinity : Decimal::Kind::negative_infinity;
  else return Decimal::from_double(value);
  return d;
}

// Operations involving Infinity or NaN follow IEEE arithmetic.
template <class Op>
Number via_doubles(const Decimal& a, const Decimal& b, Op op) {
  // A finite double result comes back as an exact decimal: 1.0 divided by Infinity gives 0.0.
  return Number::of_decimal(special_from_double(op(a.to_double(), b.to_double())));
}

void guard_size(const mpz_class& value) {
  // Far beyond anything a template needs; keeps a runaway loop from
  // exhausting memory one doubling at a time.
  if (mpz_sizeinbase(value.get_mpz_t(), 2) > 100000) throw RenderFailure("number too large");
}

Number finish(Number n) {
  guard_size(n.is_decimal ? n.decimal.mantissa : n.integer);
  // Each later alignment with this value would scale the other mantissa by as many digits as the
  // exponent, so very negative exponents are refused as well.
  if (n.is_decimal && n.decimal.exponent < -100000) throw RenderFailure("number too large");
  return n;
}

}  // namespace

void append_float(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-Infinity" : "Infinity";
    return;
  }
  // The sign is written first, so -0.0 prints "-0.0".
  if (std::signbit(value)) out.push_back('-');
  if (value == 0) {
    out += "0.0";
    return;
  }
  std::string digits;
  int point = 0;
  shortest_digits(value, digits, point);
  const int count = static_cast<int>(digits.size());
  // Plain form is used when the point falls inside the digits, or up to 15 places after them
  // padded with zeros (1e14 prints "100000000000000.0"), or up to three zeros after "0." (0.0001
  // prints "0.0001"). Anything else is scientific with a signed exponent of at least two digits:
  // 1e16 prints "1.0e+16" and 0.00001 prints "1.0e-05".
  if (point > 0 && point < count) {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(point));
  } else if (point > 0 && point <= 15) {
    out += digits;
    out.append(static_cast<std::size_t>(point - count), '0');
    out += ".0";
  } else if (point <= 0 && point > -4) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    out.push_back('.');
    out += count > 1 ? digits.substr(1) : "0";
    char exponent[16];
    std::snprintf(exponent, sizeof exponent, "e%+03d", point - 1);
    out += exponent;
  }
}

std::string format_float(double value) {
  std::string out;
  append_float(out, value);
  return out;
}

mpz_class string_to_i(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size() && is_ruby_space(text[pos])) ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) negative = text[pos++] == '-';
  std::string digits;
  while (pos < text.size()) {
    if (is_ascii_digit(text[pos])) {
      digits.push_back(text[pos++]);
    } else if (text[pos] == '_' && !digits.empty() && pos + 1 < text.size() && is_ascii_digit(text[pos + 1])) {
      ++pos;
    } else {
      break;
    }
  }
  // No digits, as in "abc" or "-", yields 0 rather than a failure.
  if (digits.empty()) return 0;
  mpz_class result(digits, 10);
  return negative ? mpz_class(-result) : result;
}

double string_to_f(std::string_view text) {
  // Leading "-?digits(.digits)?" is all that counts; "1.2.3" reads as 1.2.
  std::size_t end = 0;
  // Neither whitespace nor '+' is accepted, and '.' needs a digit after it. ".5" and "+1" read 0;
  // "1." reads 1.
  if (end < text.size() && text[end] == '-') ++end;
  while (end < text.size() && is_ascii_digit(text[end])) ++end;
  if (end + 1 < text.size() && text[end] == '.' && is_ascii_digit(text[end + 1])) {
    ++end;
    while (end < text.size() && is_ascii_digit(text[end])) ++end;
  }
  std::string number(text.substr(0, end));
  return std::strtod(number.c_str(), nullptr);
}

std::optional<mpz_class> strict_string_to_integer(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && is_ruby_space(text[begin])) ++begin;
  while (end > begin && (is_ruby_space(text[end - 1]) || text[end - 1] == '\0')) --end;
  std::string_view body = text.substr(begin, end - begin);
  bool negative = false;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  int base = 10;
  // The prefixes 0x, 0b, 0o and 0d work in either case. Any other leading 0 means octal with the 0
  // dropped, so "010" is 8 and "08" fails. A lone "0" stays decimal.
  if (body.size() > 1 && body[0] == '0') {
    char p = static_cast<char>(body[1] | 0x20);
    if (p == 'x') base = 16, body.remove_prefix(2);
    else if (p == 'b') base = 2, body.remove_prefix(2);
    else if (p == 'o') base = 8, body.remove_prefix(2);
    else if (p == 'd') base = 10, body.remove_prefix(2);
    else base = 8, body.remove_prefix(1);
  }
  // A prefix with nothing after it, such as "0x", fails, as does a bare sign.
  if (body.empty()) return std::nullopt;
  std::string digits;
  for (std::size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c == '_') {
      // A leading, trailing or doubled underscore fails the whole string, unlike in string_to_i.
      if (i == 0 || i + 1 == body.size() || body[i + 1] == '_') return std::nullopt;
      continue;
    }
    // Letters in either case give 10 to 35 and anything else gives 99. Every character outside the
    // base is therefore rejected.
    int digit = is_ascii_digit(c) ? c - '0' : (c | 0x20) >= 'a' && (c | 0x20) <= 'z' ? (c | 0x20) - 'a' + 10 : 99;
    if (digit >= base) return std::nullopt;
    digits.push_back(c);
  }
  mpz_class result(digits, base);
  return negative ? mpz_class(-result) : result;
}

Decimal Decimal::from_double(double value) {
  if (!std::isfinite(value)) return special_from_double(value);
  Decimal d;
  if (value == 0) {
    d.negative_zero = std::signbit(value);
    return d;
  }
  std::string digits;
  int point = 0;
  shortest_digits(value, digits, point);
  d.mantissa = mpz_class(digits, 10);
  if (value < 0) d.mantissa = -d.mantissa;
  // The exponent counts from the last digit. 1.5 gives mantissa 15 and exponent -1; 1500.0 gives
  // 15 and 2.
  d.exponent = point - static_cast<long>(digits.size());
  return d;
}

Decimal Decimal::from_decimal_text(std::string_view text) {
  Decimal d;
  std::string digits;
  long fraction = 0;
  bool in_fraction = false;
  for (char c : text) {
    // Only digits and '-' are kept, and only digits after '.' count toward the fraction. "-1.25"
    // gives mantissa -125 and exponent -2.
    if (c == '.') in_fraction = true;
    else if (is_ascii_digit(c) || c == '-') {
      digits.push_back(c);
      if (in_fraction) ++fraction;
    }
  }
  d.mantissa = mpz_class(digits, 10);
  d.exponent = -fraction;
  return d;
}

double Decimal::to_double() const {
  switch (kind) {
    case Kind::positive_infinity: return HUGE_VAL;
    case Kind::negative_infinity: return -HUGE_VAL;
    case Kind::not_a_number: return std::nan("");
    case Kind::finite: break;
  }
  if (mantissa == 0) return negative_zero ? -0.0 : 0.0;
  // The exact value reaches strtod as text such as "125e-2", so it is rounded to a double only
  // there.
  std::string text = mantissa.get_str() + "e" + std::to_string(exponent);
  return std::strtod(text.c_str(), nullptr);
}

Number add(const Number& a, const Number& b) {
  if (!a.is_decimal && !b.is_decimal) return finish(Number::of_integer(a.integer + b.integer));
  Decimal x = a.as_decimal(), y = b.as_decimal();
  if (!x.is_finite() || !y.is_finite()) return via_doubles(x, y, [](double p, double q) { return p + q; });
  Decimal r;
  mpz_class mx, my;
  align(x, y, mx, my, r.exponent);
  r.mantissa = mx + my;
  // As in IEEE arithmetic, a zero sum is negative only when both zeros are negative.
  r.negative_zero = x.negative_zero && y.negative_zero;
  return finish(Number::of_decimal(r));
}

Number subtract(const Number& a, const Number& b) {
  Number negated = b;
  if (negated.is_decimal) {
    negated.decimal.mantissa = -negated.decimal.mantissa;
    // Negating zero flips its sign flag, and the two infinities swap; NaN keeps its kind.
    if (negated.decimal.mantissa == 0) negated.decimal.negative_zero = !negated.decimal.negative_zero;
    if (negated.decimal.kind == Decimal::Kind::positive_infinity) negated.decimal.kind = Decimal::Kind::negative_infinity;
    else if (negated.decimal.kind == Decimal::Kind::negative_infinity) negated.decimal.kind = Decimal::Kind::positive_infinity;
  } else {
    negated.integer = -negated.integer;
  }
  return add(a, negated);
}

Number multiply(const Number& a, const Number& b) {
  if (!a.is_decimal && !b.is_decimal) return finish(Number::of_integer(a.integer * b.integer));
  Decimal x = a.as_decimal(), y = b.as_decimal();
  if (!x.is_finite() || !y.is_finite()) return via_doubles(x, y, [](double p, double q) { return p * q; });
  Decimal r;
  r.mantissa = x.mantissa * y.mantissa;
  r.exponent = x.exponent + y.exponent;
  r.negative_zero = x.is_negative() != y.is_negative();
  return finish(Number::of_decimal(r));
}

Number divide(const Number& a, const Number& b) {
  if (!a.is_decimal && !b.is_decimal) {
    if (b.integer == 0) throw ZeroDivision{};
    mpz_class q;
    // Integer division rounds toward negative infinity: -7 / 2 is -4.
    mpz_fdiv_q(q.get_mpz_t(), a.integer.get_mpz_t(), b.integer.get_mpz_t());
    return Number::of_integer(q);
  }
  Decimal x = a.as_decimal(), y = b.as_decimal();
  // A decimal zero divisor goes through doubles, giving an infinity or NaN instead of
  // ZeroDivision.
  if (!x.is_finite() || !y.is_finite() || y.mantissa == 0) {
    return via_doubles(x, y, [](double p, double q) { return p / q; });
  }
  // Forty significant digits: more than a double can tell apart.
  long digits_x = static_cast<long>(mpz_sizeinbase(x.mantissa.get_mpz_t(), 10));
  long digits_y = static_cast<long>(mpz_sizeinbase(y.mantissa.get_mpz_t(), 10));
  // The dividend is widened so the quotient has about 40 digits. For 1.0 / 3.0, 1 is scaled by
  // 10^40 and divided by 3 with truncation, giving forty threes with exponent -40.
  long scale = std::max(0L, 40 - digits_x + digits_y);
  Decimal r;
  mpz_class scaled = x.mantissa * power_of_ten(static_cast<unsigned long>(scale));
  mpz_tdiv_q(r.mantissa.get_mpz_t(), scaled.get_mpz_t(), y.mantissa.get_mpz_t());
  r.exponent = x.exponent - y.exponent - scale;
  r.negative_zero = x.is_negative() != y.is_negative();
  return finish(Number::of_decimal(r));
}

Number modulo(const Number& a, const Number& b) {
  if (!a.is_decimal && !b.is_decimal) {
    if (b.integer == 0) throw ZeroDivision{};
    mpz_class r;
    // The integer remainder takes the divisor's sign: -7 % 3 is 2.
    mpz_fdiv_r(r.get_mpz_t(), a.integer.get_mpz_t(), b.integer.get_mpz_t());
    return Number::of_integer(r);
  }
  Decimal x = a.as_decimal(), y = b.as_decimal();
  // A finite zero divisor throws even for decimals. Only an infinite or NaN operand takes the
  // double path, where fmod's remainder is moved to the divisor's sign.
  if (y.is_finite() && y.mantissa == 0) throw ZeroDivision{};
  if (!x.is_finite() || !y.is_finite()) {
    return via_doubles(x, y, [](double p, double q) {
      double r = std::fmod(p, q);
      return (r != 0 && (r < 0) != (q < 0)) ? r + q : r;
    });
  }
  Decimal r;
  mpz_class mx, my;
  align(x, y, mx, my, r.exponent);
  // 5.5 % 2 aligns to 55 and 20 at exponent -1, leaving 15, which is 1.5.
  mpz_fdiv_r(r.mantissa.get_mpz_t(), mx.get_mpz_t(), my.get_mpz_t());
  return Number::of_decimal(r);
}

int compare(const Number& a, const Number& b) {
  if (!a.is_decimal && !b.is_decimal) return cmp(a.integer, b.integer);
  Decimal x = a.as_decimal(), y = b.as_decimal();
  if (!x.is_finite() || !y.is_finite()) {
    double p = x.to_double(), q = y.to_double();
    // A NaN operand passes neither test, so it compares as 0.
    return p < q ? -1 : p > q ? 1 : 0;
  }
  mpz_class mx, my;
  long exponent = 0;
  align(x, y, mx, my, exponent);
  return cmp(mx, my);
}

Number absolute(const Number& a) {
  Number r = a;
  if (!r.is_decimal) r.integer = abs(r.integer);
  else if (r.decimal.kind == Decimal::Kind::negative_infinity) r.decimal.kind = Decimal::Kind::positive_infinity;
  else r.decimal.mantissa = abs(r.decimal.mantissa), r.decimal.negative_zero = false;
  return r;
}

namespace {

// Rounds mantissa * 10^exponent to a multiple of 10^-digits, half away from zero.
mpz_class round_half_up_scaled(const mpz_class& mantissa, long shift) {
  mpz_class divisor = power_of_ten(static_cast<unsigned long>(shift));
  mpz_class q, r;
  mpz_tdiv_qr(q.get_mpz_t(), r.get_mpz_t(), mantissa.get_mpz_t(), divisor.get_mpz_t());
  // Rounding is half away from zero, because the truncated remainder keeps the mantissa's sign.
  // 125 with shift 1 gives 13, and -125 gives -13.
  if (2 * abs(r) >= divisor) q += sgn(mantissa);
  return q;
}

}  // namespace

Number round_to(const Number& a, long digits) {
  if (!a.is_decimal) {
    if (digits >= 0) return a;
    // Integers change only when rounded to tens or coarser. Rounding 1250 to -2 gives 1300, and
    // 1234 gives 1200.
    if (-digits > 100000) return Number::of_integer(0);
    Decimal d = Decimal::from_integer(a.integer);
    return Number::of_integer(round_half_up_scaled(d.mantissa, -digits) * power_of_ten(static_cast<unsigned long>(-digits)));
  }
  const Decimal& d = a.decimal;
  if (!d.is_finite()) throw RenderFailure(d.kind == Decimal::Kind::not_a_number ? "Computation results in 'NaN' (Not a Number)" : "Computation results in 'Infinity'");
  // 2.345 is 2345e-3, so rounding to two places gives shift 1. That rounds to 235, which is 2.35
  // with exponent -2.
  long shift = -digits - d.exponent;  // decimal places to drop
  if (shift <= 0) return a;
  if (shift > 100000) return Number::of_decimal(Decimal{});
  Decimal r;
  r.mantissa = round_half_up_scaled(d.mantissa, shift);
  r.exponent = -digits;
  // The sign flag follows the input, so a negative value that rounds to zero stays a negative
  // zero.
  r.negative_zero = d.is_negative();
  return Number::of_decimal(r);
}

namespace {

mpz_class integer_part(const Number& a, bool ceiling) {
  if (!a.is_decimal) return a.integer;
  const Decimal& d = a.decimal;
  if (!d.is_finite()) throw RenderFailure(d.kind == Decimal::Kind::not_a_number ? "NaN" : d.kind == Decimal::Kind::positive_infinity ? "Infinity" : "-Infinity");
  if (d.exponent >= 0) return d.mantissa * power_of_ten(static_cast<unsigned long>(d.exponent));
  // Beyond 100000 places the value is taken as lying strictly between -1 and 1. The floor of a
  // negative is -1, the ceiling of a positive is 1, and everything else gives 0.
  if (-d.exponent > 100000) return ceiling && d.mantissa > 0 ? 1 : (!ceiling && d.mantissa < 0 ? -1 : 0);
  mpz_class q;
  mpz_class divisor = power_of_ten(static_cast<unsigned long>(-d.exponent));
  // -2.5 is -25e-1: floor division by 10 gives -3, and ceiling division gives -2.
  if (ceiling) mpz_cdiv_q(q.get_mpz_t(), d.mantissa.get_mpz_t(), divisor.get_mpz_t());
  else mpz_fdiv_q(q.get_mpz_t(), d.mantissa.get_mpz_t(), divisor.get_mpz_t());
  return q;
}

}  // namespace

mpz_class floor_of(const Number& a) { return integer_part(a, false); }
mpz_class ceil_of(const Number& a) { return integer_part(a, true); }
mpz_class truncate_of(const Number& a) {
  bool negative = a.is_decimal ? (a.decimal.kind == Decimal::Kind::negative_infinity || a.decimal.mantissa < 0) : a.integer < 0;
  // Truncation takes the ceiling of negatives and the floor of everything else, so -2.5 gives -2.
  return integer_part(a, negative);
}

std::optional<SmallDecimal> small_decimal_of(double value) {
  // Zeros keep their sign in the exact path.
  if (!std::isfinite(value) || value == 0) return std::nullopt;
  std::string digits;
  int point = 0;
  shortest_digits(value, digits, point);
  std::int64_t mantissa = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), mantissa);
  return SmallDecimal{value < 0 ? -mantissa : mantissa, point - static_cast<int>(digits.size())};
}

namespace {

__extension__ using Int128 = __int128;
__extension__ using UInt128 = unsigned __int128;

// The nearest double to mantissa * 10^exponent, correctly rounded.
double decimal_to_double(Int128 mantissa, int exponent) {
  char buffer[64];
  char* end = buffer + sizeof buffer;
  char* p = end;
  bool negative = mantissa < 0;
  // Negating through the unsigned type yields the magnitude even for the most negative value.
  UInt128 magnitude = negative ? -static_cast<UInt128>(mantissa) : static_cast<UInt128>(mantissa);
  do {
    *--p = static_cast<char>('0' + static_cast<int>(magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) *--p = '-';
  char text[96];
  std::size_t length = static_cast<std::size_t>(end - p);
  std::memcpy(text, p, length);
  text[length++] = 'e';
  // One byte is held back for the terminating NUL.
  auto written = std::to_chars(text + length, text + sizeof text - 1, exponent);
  *written.ptr = '\0';
  return std::strtod(text, nullptr);
}

bool scale_up(Int128& value, int places) {
  for (; places > 0; --places) {
    if (__builtin_mul_overflow(value, 10, &value)) return false;
  }
  return true;
}

}  // namespace

std::optional<double> small_add(SmallDecimal a, SmallDecimal b) {
  int exponent = std::min(a.exponent, b.exponent);
  Int128 x = a.mantissa, y = b.mantissa, sum;
  // Aligning may scale a mantissa by at most 36 places, because 10^36 still fits the signed
  // 128-bit range. A larger gap or any overflow gives nullopt. 0.1 + 0.2 adds 1e-1 and 2e-1 to get
  // 3e-1, which converts to 0.3.
  if (a.exponent - exponent > 36 || b.exponent - exponent > 36) return std::nullopt;
  if (!scale_up(x, a.exponent - exponent) || !scale_up(y, b.exponent - exponent) || __builtin_add_overflow(x, y, &sum)) return std::nullopt;
  return decimal_to_double(sum, exponent);
}

std::optional<double> small_multiply(SmallDecimal a, SmallDecimal b) {
  // Two int64 mantissas always multiply within 128 bits, so this path never returns nullopt.
  return decimal_to_double(static_cast<Int128>(a.mantissa) * b.mantissa, a.exponent + b.exponent);
}

std::optional<double> small_round(SmallDecimal a, int digits) {
  int shift = -digits - a.exponent;  // decimal places to drop
  if (shift <= 0) return decimal_to_double(a.mantissa, a.exponent);
  // Dropping more than 18 digits would need a divisor beyond int64, while 10^18 still fits.
  if (shift > 18) return std::nullopt;
  std::int64_t divisor = 1;
  for (int i = 0; i < shift; ++i) divisor *= 10;
  std::int64_t quotient = a.mantissa / divisor, remainder = a.mantissa % divisor;
  // Rounding is half away from zero. 2.675 is 2675e-3; rounding to two places drops the 5, giving
  // 268 and then 2.68.
  if (2 * (remainder < 0 ? -static_cast<Int128>(remainder) : remainder) >= divisor) quotient += a.mantissa < 0 ? -1 : 1;
  // A zero quotient keeps the value's sign, as -0.0 or 0.0.
  if (quotient == 0) return a.mantissa < 0 ? -0.0 : 0.0;
  return decimal_to_double(quotient, -digits);
}

std::optional<int> compare_integer_double(const mpz_class& a, double b) {
  // NaN has no order against any integer, so the result is absent. Otherwise mpz_cmp_d compares
  // without first turning the integer into a double.
  if (std::isnan(b)) return std::nullopt;
  int c = mpz_cmp_d(a.get_mpz_t(), b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace zelvan_orvale::liquid
