/*
 * Implements Python's semantics for the operators templates apply to Value. binary_operation sends
 * + - * / // % ** to add, multiply, divide_family and power. These take 64-bit fast paths and hand
 * BigInt or overflowing cases to the integer_* helpers. ordering backs <, <=, >, >= and
 * three_way_compare, and contains implements `in`. The rest serves strings: Markup-style HTML
 * escaping and joining where safe and plain text meet, Python slice arithmetic, and UTF-8 code
 * point indexing. Every failure raises through fail with a Python error kind and message.
 */
#include "jinja/operators.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "jinja/error.hpp"
#include "jinja/integer.hpp"
#include "jinja/interpreter.hpp"
#include "jinja/python_format.hpp"
#include "text/utf8.hpp"

namespace zelvan_orvale::jinja {
namespace {

// Gives the operator's text for error messages; any other BinaryOp reads as "?".
const char* symbol_of(BinaryOp op) {
  switch (op) {
    case BinaryOp::Add: return "+";
    case BinaryOp::Sub: return "-";
    case BinaryOp::Mul: return "*";
    case BinaryOp::Div: return "/";
    case BinaryOp::FloorDiv: return "//";
    case BinaryOp::Mod: return "%";
    case BinaryOp::Pow: return "** or pow()";
    default: return "?";
  }
}

// Always raises. Callers put it last in a non-void function, so control never falls out of the
// function.
[[noreturn]] void unsupported(BinaryOp op, const Value& a, const Value& b) {
  fail(ErrorKind::Type, std::string("unsupported operand type(s) for ") + symbol_of(op) + ": '" + type_name(a) + "' and '" +
                            type_name(b) + "'");
}

[[noreturn]] void overflow() { fail(ErrorKind::Overflow, "integer result does not fit in 64 bits"); }

// Infinity is tested first, so each of the two non-finite cases gets its own Python error kind.
void require_finite(double value) {
  if (std::isinf(value)) fail(ErrorKind::Overflow, "cannot convert float infinity to integer");
  if (std::isnan(value)) fail(ErrorKind::Value, "cannot convert float NaN to integer");
}

}  // namespace

std::int64_t float_to_integer(double value) {
  require_finite(value);
  // Written as a negated `<` so that only magnitudes strictly below 2^63 pass. The cast below then
  // always has a value in range; -2^63 itself is refused too.
  if (!(std::fabs(value) < 0x1p63)) overflow();
  // The cast truncates toward zero as int() does, so -2.7 gives -2 and 2.9 gives 2.
  return static_cast<std::int64_t>(value);
}

std::string float_integer_text(double value) {
  require_finite(value);
  char digits[320];  // DBL_MAX has 309 digits
  int length = std::snprintf(digits, sizeof digits, "%.0f", std::trunc(value) + 0.0);  // + 0.0: no "-0"
  // snprintf returns the count of characters written. A double's integral part has at most 309
  // digits, so a sign and the digits fit the buffer. For example, -0.5 truncates to -0.0, the
  // added 0.0 makes it 0.0, and the text is "0".
  return std::string(digits, static_cast<std::size_t>(length));
}

namespace {

// A sequence repeated by an integer beyond 64 bits: Python cannot index that far.
[[noreturn]] void repeat_overflow() { fail(ErrorKind::Overflow, "cannot fit 'int' into an index-sized integer"); }

// The most items `list * n` may produce.
constexpr std::uint64_t kMaxRepeatedItems = std::uint64_t{1} << 24;

// Python's `sequence * times`. The size is checked before any work, and an
// empty sequence repeats to nothing at once, however large `times` is.
Value repeat_sequence(const Value& sequence, std::int64_t times) {
  if (sequence.is_string()) {
    std::string_view s = sequence.as_string();
    std::string out;
    // A non-positive count or an empty string yields "", as Python's 'ab' * -3 does, however large
    // `times` is.
    if (times > 0 && !s.empty()) {
      // Dividing the limit by the size keeps the test from overflowing. In unsigned integers,
      // times > limit / size holds exactly when times * size > limit.
      if (static_cast<std::uint64_t>(times) > kMaxBuiltText / s.size()) {
        // Python refuses a length past a ssize_t before it tries the memory.
        auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / text::count_code_points(s);
        // The bound is in code points, as Python measures str length. A string of one two-byte
        // character may be repeated twice as often as a byte count would allow.
        if (static_cast<std::uint64_t>(times) > most) fail(ErrorKind::Overflow, "repeated string is too long");
        // Below that bound the result still exceeds kMaxBuiltText, and checked_text_size is handed
        // a size one past it to report the failure.
        checked_text_size(kMaxBuiltText + 1);
      }
      // Here the product is at most kMaxBuiltText, so the reservation is exact and cannot
      // overflow.
      out.reserve(s.size() * static_cast<std::size_t>(times));
      for (std::int64_t i = 0; i < times; ++i) out += s;
    }
    // The repeated string keeps the Markup flag of the original.
    return Value::string(std::move(out), sequence.is_safe());
  }
  const List& list = sequence.as_list();
  std::vector<Value> out;
  if (times > 0 && !list.items.empty()) {
    // Uses the same division form as the string case. With 3 items, at most 2^24 / 3 = 5592405
    // repetitions pass.
    if (static_cast<std::uint64_t>(times) > kMaxRepeatedItems / list.items.size()) fail(ErrorKind::Limit, "repeated list too large");
    out.reserve(list.items.size() * static_cast<std::size_t>(times));
    for (std::int64_t i = 0; i < times; ++i) out.insert(out.end(), list.items.begin(), list.items.end());
  }
  // A tuple repeats to a tuple and a list to a list.
  return list.is_tuple ? Value::tuple(std::move(out)) : Value::list(std::move(out));
}

Value add(const Value& a, const Value& b) {
  // Integer operands stay exact through integer_add. If either operand is a float, the sum is
  // computed in doubles.
  if (is_integral(a) && is_integral(b)) return integer_add(a, b);
  if (a.is_number() && b.is_number()) return Value::number(a.as_float() + b.as_float());
  if (a.is_string() && b.is_string()) {
    // Markup concatenation escapes the plain operand.
    if (a.is_safe() != b.is_safe()) {
      std::string text;
      // append_escaped_str copies the safe operand as it is and escapes the plain one. Safe "<b>"
      // plus plain "<" gives "<b>&lt;", marked safe.
      append_escaped_str(text, a);
      append_escaped_str(text, b);
      return Value::string(std::move(text), true);
    }
    std::string text;
    text.reserve(a.as_string().size() + b.as_string().size());
    text.append(a.as_string()).append(b.as_string());
    // When both sides have the same safety, they are concatenated as they are; the result is safe
    // exactly when both were.
    return Value::string(std::move(text), a.is_safe());
  }
  // Only a plain string raises str's own concatenation message. A safe string with a non-string
  // operand falls through to unsupported.
  if (a.is_string() && !a.is_safe()) {
    fail(ErrorKind::Type, "can only concatenate str (not \"" + type_name(b) + "\") to str");
  }
  // list + list and tuple + tuple build a new value of the same kind. A list mixed with a tuple
  // goes to the list message below.
  if (a.is_list() && b.is_list() && a.is_tuple() == b.is_tuple()) {
    std::vector<Value> items = a.as_list().items;
    items.insert(items.end(), b.as_list().items.begin(), b.as_list().items.end());
    return a.is_tuple() ? Value::tuple(std::move(items)) : Value::list(std::move(items));
  }
  if (a.is_list()) {
    const char* kind = a.is_tuple() ? "tuple" : "list";
    fail(ErrorKind::Type, std::string("can only concatenate ") + kind + " (not \"" + type_name(b) + "\") to " + kind);
  }
  unsupported(BinaryOp::Add, a, b);
}

Value multiply(const Value& a, const Value& b) {
  if (is_integral(a) && is_integral(b)) return integer_multiply(a, b);
  if (a.is_number() && b.is_number()) return Value::number(a.as_float() * b.as_float());
  bool a_sequence = a.is_string() || a.is_list(), b_sequence = b.is_string() || b.is_list();
  // A BigInt count is refused before repeat_sequence, because as_int could not hold it. This
  // applies even to an empty sequence.
  if ((a_sequence && b.kind() == ValueKind::BigInt) || (b_sequence && a.kind() == ValueKind::BigInt)) repeat_overflow();
  if (a_sequence && is_integral(b)) return repeat_sequence(a, b.as_int());
  if (is_integral(a) && b_sequence) return repeat_sequence(b, a.as_int());
  // The message names whichever operand is not the sequence, for example the float in 'ab' * 1.5.
  if (a.is_string() || a.is_list() || b.is_string() || b.is_list()) {
    fail(ErrorKind::Type, "can't multiply sequence by non-int of type '" + type_name(a.is_string() || a.is_list() ? b : a) + "'");
  }
  unsupported(BinaryOp::Mul, a, b);
}

// A BigInt counts as non-zero; any other number is tested through its float value.
bool is_zero(const Value& v) { return v.kind() == ValueKind::BigInt ? false : v.as_float() == 0.0; }

// Whether an integer division needs more than 64-bit arithmetic.
bool needs_big_division(const Value& a, const Value& b) {
  // INT64_MIN // -1 would be 2^63, one past the int64 range, so that pair also takes the
  // big-integer path.
  return a.kind() == ValueKind::BigInt || b.kind() == ValueKind::BigInt ||
         (b.as_int() == -1 && a.as_int() == std::numeric_limits<std::int64_t>::min());
}

// Python's true division of integers: exact quotient rounded once (a double
// holds integers exactly only up to 2^53).
double integer_true_quotient(const Value& a, const Value& b) {
  constexpr std::int64_t kExact = std::int64_t{1} << 53;
  // Integers within ±2^53 convert to doubles exactly, so a single IEEE division rounds the true
  // quotient once. Larger operands go to integer_quotient, which works on exact integers.
  bool exact = a.kind() != ValueKind::BigInt && b.kind() != ValueKind::BigInt && a.as_int() >= -kExact && a.as_int() <= kExact &&
               b.as_int() >= -kExact && b.as_int() <= kExact;
  return exact ? a.as_float() / b.as_float() : integer_quotient(to_mpz(a), to_mpz(b));
}

Value divide_family(BinaryOp op, const Value& a, const Value& b) {
  if (!a.is_number() || !b.is_number()) unsupported(op, a, b);
  bool integral = is_integral(a) && is_integral(b);
  // `/` always yields a float, even 6 / 3 gives 2.0.
  if (op == BinaryOp::Div) {
    if (is_zero(b)) fail(ErrorKind::ZeroDivision, integral ? "division by zero" : "float division by zero");
    return Value::number(integral ? integer_true_quotient(a, b) : a.as_float() / b.as_float());
  }
  if (integral) {
    if (is_zero(b)) fail(ErrorKind::ZeroDivision, "integer division or modulo by zero");
    if (needs_big_division(a, b)) return op == BinaryOp::FloorDiv ? integer_floor_divide(a, b) : integer_modulo(a, b);
    std::int64_t x = a.as_int(), y = b.as_int();
    if (op == BinaryOp::FloorDiv) {
      // C++ truncates toward zero while Python floors. For -7 // 2: q = -3, the remainder -1 is
      // non-zero and the signs differ, so the result is -4.
      std::int64_t q = x / y;
      return Value::integer((x % y != 0) && ((x < 0) != (y < 0)) ? q - 1 : q);
    }
    // A divisor of -1 always leaves remainder 0, and returning early avoids computing INT64_MIN %
    // -1.
    if (y == -1) return Value::integer(0);  // INT64_MIN % -1 would trap
    std::int64_t r = x % y;
    // The remainder takes the divisor's sign. For -7 % 2: r = -1, whose sign differs from y, so r
    // + y = 1.
    return Value::integer(r != 0 && (r < 0) != (y < 0) ? r + y : r);
  }
  double x = a.as_float(), y = b.as_float();
  if (y == 0.0) fail(ErrorKind::ZeroDivision, op == BinaryOp::FloorDiv ? "float floor division by zero" : "float modulo");
  double mod = std::fmod(x, y);
  // fmod keeps the dividend's sign, and adding y moves it to the divisor's: fmod(-7.5, 2) = -1.5
  // becomes 0.5.
  if (mod != 0.0 && ((mod < 0) != (y < 0))) mod += y;
  // A zero remainder takes y's sign, so -4.0 % 2.0 gives 0.0 and 4.0 % -2.0 gives -0.0.
  if (op == BinaryOp::Mod) return Value::number(mod == 0.0 ? std::copysign(0.0, y) : mod);
  // CPython's float floor division: exact quotient of x - mod, then rounded.
  double raw_mod = std::fmod(x, y);
  // For -7.5 // 2: raw_mod = -1.5 and (x - raw_mod) / y = -3.0. The mismatched signs then subtract
  // one, giving -4.0.
  double quotient = (x - raw_mod) / y;
  if (raw_mod != 0.0 && ((raw_mod < 0) != (y < 0))) quotient -= 1.0;
  // A zero quotient takes the sign of x / y, so 0.0 // -2.0 gives -0.0.
  if (quotient == 0.0) return Value::number(std::copysign(0.0, x / y));
  double floored = std::floor(quotient);
  // The quotient is floored, then raised by one when its fraction is above a half; a quotient of
  // 2.9999999 becomes 3.0.
  if (quotient - floored > 0.5) floored += 1.0;
  return Value::number(floored);
}

bool is_negative(const Value& v) { return v.kind() == ValueKind::BigInt ? v.as_big().value < 0 : v.as_float() < 0; }

Value power(const Value& a, const Value& b) {
  if (!a.is_number() || !b.is_number()) unsupported(BinaryOp::Pow, a, b);
  // Only a non-negative integer exponent keeps an integer result. A negative one goes to the float
  // path, so 2 ** -1 gives 0.5.
  if (is_integral(a) && is_integral(b) && !is_negative(b)) {
    if (a.kind() == ValueKind::BigInt || b.kind() == ValueKind::BigInt) return integer_power(a, b);
    std::int64_t base = a.as_int(), exp = b.as_int(), result = 1;
    // Square-and-multiply over the exponent's bits. For 3 ** 5: result = 3, base = 9, base = 81,
    // result = 243. Any product that overflows restarts in integer_power from the original
    // operands.
    while (exp > 0) {
      if (exp & 1) {
        if (__builtin_mul_overflow(result, base, &result)) return integer_power(a, b);
      }
      exp >>= 1;
      // The base is squared only while bits remain, so the square after the last bit is never
      // computed.
      if (exp > 0 && __builtin_mul_overflow(base, base, &base)) return integer_power(a, b);
    }
    return Value::integer(result);
  }
  double base = a.as_float(), exponent = b.as_float();
  if (base == 0.0 && exponent < 0) fail(ErrorKind::ZeroDivision, "0.0 cannot be raised to a negative power");
  if (base < 0 && std::isfinite(base) && std::isfinite(exponent) && exponent != std::trunc(exponent)) {
    // Python's result is a complex number, a type this engine does not have.
    fail(ErrorKind::Runtime, "a negative number raised to a fractional power is complex, and complex numbers are not supported");
  }
  // Infinite operands may give an infinite result without error. Only a finite pair that overflows
  // is reported below.
  double result = std::pow(base, exponent);
  // CPython reports the ERANGE of a finite power that overflows.
  if (std::isinf(result) && std::isfinite(base) && std::isfinite(exponent)) {
    fail(ErrorKind::Overflow, "(34, 'Numerical result out of range')");
  }
  return Value::number(result);
}

// Python compares integers and floats exactly, however large.
int compare_big_numbers(const Value& a, const Value& b) {
  if (is_integral(a) && is_integral(b)) {
    int c = cmp(to_mpz(a), to_mpz(b));
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  // A float NaN on either side compares as 0 here.
  if (std::isnan(a.is_float() ? a.as_float() : b.as_float())) return 0;
  // compare_integer_float reads integer against float. The sign is flipped when the float is the
  // left operand, so the result still reads a against b.
  return is_integral(a) ? compare_integer_float(to_mpz(a), b.as_float()) : -compare_integer_float(to_mpz(b), a.as_float());
}

int compare_numbers(const Value& a, const Value& b) {
  if (a.kind() == ValueKind::BigInt || b.kind() == ValueKind::BigInt) return compare_big_numbers(a, b);
  if (is_integral(a) && is_integral(b)) return a.as_int() < b.as_int() ? -1 : a.as_int() > b.as_int() ? 1 : 0;
  if (is_integral(a) != is_integral(b)) {
    int c = is_integral(a) ? compare_int_float(a, b) : -compare_int_float(b, a);
    // compare_int_float's results 2 and -2 are read as equal here, and -1, 0 and 1 are kept.
    return c == 2 || c == -2 ? 0 : c;
  }
  double x = a.as_float(), y = b.as_float();
  return x < y ? -1 : x > y ? 1 : 0;
}

[[noreturn]] void unordered(const char* op, const Value& a, const Value& b) {
  fail(ErrorKind::Type, std::string("'") + op + "' not supported between instances of '" + type_name(a) + "' and '" +
                            type_name(b) + "'");
}

// Python's ordering; `op` names the operator for the error message.
int ordering(const char* op, const Value& a, const Value& b) {
  if (a.is_undefined()) fail_undefined(a);
  if (b.is_undefined()) fail_undefined(b);
  if (a.is_number() && b.is_number()) return compare_numbers(a, b);
  if (a.is_string() && b.is_string()) {
    // Byte order of UTF-8 text matches code point order, which is how Python orders strings.
    int c = a.as_string().compare(b.as_string());
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  if (a.is_list() && b.is_list() && a.is_tuple() == b.is_tuple()) {
    ValueWalk walk;
    const auto& x = a.as_list().items;
    const auto& y = b.as_list().items;
    // Lexicographic order. The first pair that differs under == decides, by the same operator's
    // ordering, so [1, 2] < [1, 3] because 2 < 3. When one side runs out first, the shorter one is
    // smaller.
    for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
      if (!values_equal(x[i], y[i])) return ordering(op, x[i], y[i]);
    }
    return x.size() < y.size() ? -1 : x.size() > y.size() ? 1 : 0;
  }
  unordered(op, a, b);
}

}  // namespace

Value binary_operation(BinaryOp op, const Value& left, const Value& right) {
  if (left.is_undefined()) fail_undefined(left);
  // str % x formats x whatever it is; Python asks an undefined x nothing.
  if (op == BinaryOp::Mod && left.is_string()) {
    return Value::string(percent_format(left.as_string(), right, left.is_safe()), left.is_safe());
  }
  if (right.is_undefined()) fail_undefined(right);
  switch (op) {
    case BinaryOp::Add: return add(left, right);
    // unsupported never returns, so control never reaches the Mul case.
    case BinaryOp::Sub:
      if (is_integral(left) && is_integral(right)) return integer_subtract(left, right);
      if (left.is_number() && right.is_number()) return Value::number(left.as_float() - right.as_float());
      unsupported(op, left, right);
    case BinaryOp::Mul: return multiply(left, right);
    case BinaryOp::Mod:
    case BinaryOp::Div:
    case BinaryOp::FloorDiv: return divide_family(op, left, right);
    case BinaryOp::Pow: return power(left, right);
    default: break;
  }
  fail(ErrorKind::Runtime, "unknown operator");
}

Value negate(const Value& operand) {
  if (operand.is_undefined()) fail_undefined(operand);
  if (is_integral(operand)) return integer_negate(operand);
  if (operand.is_float()) return Value::number(-operand.as_float());
  fail(ErrorKind::Type, "bad operand type for unary -: '" + type_name(operand) + "'");
}

Value unary_plus(const Value& operand) {
  if (operand.is_undefined()) fail_undefined(operand);
  // Unary plus turns a bool into its integer, as +True gives 1 in Python; other numbers come back
  // unchanged.
  if (operand.is_bool()) return Value::integer(operand.as_int());
  if (operand.is_number()) return operand;
  fail(ErrorKind::Type, "bad operand type for unary +: '" + type_name(operand) + "'");
}

bool ordered_compare(CompareOp op, const Value& left, const Value& right) {
  switch (op) {
    case CompareOp::Lt: return ordering("<", left, right) < 0;
    case CompareOp::LtEq: return ordering("<=", left, right) <= 0;
    case CompareOp::Gt: return ordering(">", left, right) > 0;
    case CompareOp::GtEq: return ordering(">=", left, right) >= 0;
    default: return false;
  }
}

// "<" only names the operator in a TypeError message; the result is the sign of the ordering.
int three_way_compare(const Value& left, const Value& right) { return ordering("<", left, right); }

bool contains(const Value& container, const Value& item) {
  switch (container.kind()) {
    // Membership in an undefined value is false rather than an error.
    case ValueKind::Undefined: return false;
    case ValueKind::String:
      if (!item.is_string()) {
        fail(ErrorKind::Type, "'in <string>' requires string as left operand, not " + type_name(item));
      }
      // Substring search on the bytes; an empty item is found in every string.
      return container.as_string().find(item.as_string()) != std::string::npos;
    case ValueKind::List:
      for (const Value& v : container.as_list().items) {
        if (values_equal(v, item)) return true;
      }
      return false;
    case ValueKind::Dict:
      require_hashable(item);
      // A dict still held as JSON can only contain string keys, so any other item is absent.
      if (const nlohmann::ordered_json* json = container.pending_json()) return item.is_string() && json->contains(item.as_string());
      return container.as_dict().find(item) != nullptr;
    case ValueKind::Iterator: {
      Iterator& it = container.as_iterator();
      // The iterator is consumed up to and including the match, so later iteration resumes after
      // it, as Python's `in` on an iterator does.
      while (it.position < it.items.size()) {
        if (values_equal(it.items[it.position++], item)) return true;
      }
      return false;
    }
    default: fail(ErrorKind::Type, "argument of type '" + type_name(container) + "' is not iterable");
  }
}

namespace {

// The entity for each character Markup escapes, empty for the others.
constexpr std::array<std::string_view, 256> kHtmlEntities = [] {
  // Characters left empty in the table are copied unchanged.
  std::array<std::string_view, 256> table{};
  table['&'] = "&amp;";
  table['<'] = "&lt;";
  table['>'] = "&gt;";
  table['\''] = "&#39;";
  table['"'] = "&#34;";
  return table;
}();

}  // namespace

void append_escaped_html(std::string& out, std::string_view text) {
  // Reserves a quarter extra for the entities that replace characters.
  out.reserve(out.size() + text.size() + text.size() / 4);
  std::size_t run = 0;  // start of the characters copied as they are
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Runs of unescaped characters are copied with one append each. For "a<b", "a" is copied, then
    // "&lt;", and "b" after the loop.
    std::string_view entity = kHtmlEntities[static_cast<unsigned char>(text[i])];
    if (entity.empty()) continue;
    out.append(text, run, i - run);
    out += entity;
    run = i + 1;
  }
  out.append(text, run);
}

std::string escape_html(std::string_view text) {
  std::string out;
  append_escaped_html(out, text);
  return out;
}

void append_escaped_str(std::string& out, const Value& v) {
  if (v.is_string()) {
    if (v.is_safe()) {
      out += v.as_string();
    } else {
      append_escaped_html(out, v.as_string());
    }
    return;
  }
  // A non-string value goes through to_str, and its text is always escaped.
  append_escaped_html(out, to_str(v));
}

Value markup_join(const std::vector<Value>& items, const Value& separator) {
  // One safe piece makes the whole join Markup: every plain item, and a plain separator, is then
  // escaped with append_escaped_str. Otherwise everything is joined as plain text.
  bool markup = separator.is_safe() || std::any_of(items.begin(), items.end(), [](const Value& v) { return v.is_safe(); });
  auto append = markup ? append_escaped_str : append_str;
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) append(out, separator);
    append(out, items[i]);
  }
  return Value::string(std::move(out), markup);
}

std::string escaped_str(const Value& v) {
  std::string out;
  append_escaped_str(out, v);
  return out;
}

std::optional<SliceBounds> resolve_slice(std::int64_t length, const Value& start, const Value& stop, const Value& step) {
  // Any other index, such as a float or a string, gives nullopt.
  auto index_ok = [](const Value& v) { return v.is_none() || v.is_undefined() || is_integral(v); };
  if (!index_ok(start) || !index_ok(stop) || !index_ok(step)) return std::nullopt;
  // Python clamps an index beyond 64 bits to the largest one.
  auto index = [](const Value& v) {
    if (v.kind() != ValueKind::BigInt) return v.as_int();
    // A negative BigInt becomes INT64_MIN + 1 and a positive one INT64_MAX. Both then clamp like
    // any out-of-range index.
    return v.as_big().value < 0 ? std::numeric_limits<std::int64_t>::min() + 1 : std::numeric_limits<std::int64_t>::max();
  };
  std::int64_t s = is_integral(step) ? index(step) : 1;
  if (s == 0) fail(ErrorKind::Value, "slice step cannot be zero");
  // A negative index counts from the end. What is still out of range clamps to the nearest edge;
  // with a negative step the low edge is -1, so a backward slice can include index 0.
  auto clamp = [&](const Value& v, std::int64_t fallback) {
    if (!is_integral(v)) return fallback;
    std::int64_t i = index(v);
    if (i < 0) {
      i += length;
      if (i < 0) i = s < 0 ? -1 : 0;
    } else if (i >= length) {
      i = s < 0 ? length - 1 : length;
    }
    return i;
  };
  // The defaults are 0 to length for a forward step and length - 1 down past index 0 for a
  // backward one.
  std::int64_t lo = clamp(start, s < 0 ? length - 1 : 0);
  std::int64_t hi = clamp(stop, s < 0 ? -1 : length);
  SliceBounds bounds;
  bounds.start = lo;
  bounds.step = s;
  // For length 5, [-2:] gives lo = 3, hi = 5 and count (5 - 3 - 1) / 1 + 1 = 2. [::-1] gives lo =
  // 4, hi = -1 and count (4 + 1 - 1) / 1 + 1 = 5.
  if (s > 0) {
    bounds.count = lo < hi ? (hi - lo - 1) / s + 1 : 0;
  } else {
    // Counted in unsigned: the step may be INT64_MIN, whose negation overflows.
    bounds.count = hi < lo ? static_cast<std::int64_t>(static_cast<std::uint64_t>(lo - hi - 1) / (0 - static_cast<std::uint64_t>(s)) + 1) : 0;
  }
  return bounds;
}

std::vector<std::size_t> code_point_offsets(std::string_view s) {
  std::vector<std::size_t> offsets;
  // A string has at most one code point per byte, plus the closing entry.
  offsets.reserve(s.size() + 1);
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (!text::is_continuation_byte(static_cast<unsigned char>(s[i]))) offsets.push_back(i);
  }
  // The closing size lets code point i span offsets[i] up to offsets[i + 1].
  offsets.push_back(s.size());
  return offsets;
}

std::optional<std::string_view> code_point_at(std::string_view s, std::int64_t index) {
  auto starts_code_point = [&s](std::size_t i) { return !text::is_continuation_byte(static_cast<unsigned char>(s[i])); };
  std::size_t begin = 0;
  if (index >= 0) {
    // Counts code point starts until the index-th one. Reaching the end first means the index is
    // out of range.
    for (std::int64_t seen = -1;; ++begin) {  // `begin` ends on code point number `index`
      if (begin == s.size()) return std::nullopt;
      if (starts_code_point(begin) && ++seen == index) break;
    }
  } else {
    begin = s.size();
    // Walks back from the end, counting starts. For "aé" and index -1, begin stops at byte 1,
    // where the two-byte é starts.
    for (std::int64_t seen = 0; seen > index;) {
      if (begin == 0) return std::nullopt;
      if (starts_code_point(--begin)) --seen;
    }
  }
  // The code point ends at the next start byte or at the end of s.
  std::size_t end = begin + 1;
  while (end < s.size() && !starts_code_point(end)) ++end;
  return s.substr(begin, end - begin);
}

}  // namespace zelvan_orvale::jinja
