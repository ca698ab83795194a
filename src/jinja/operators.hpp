// Python's semantics for the operators templates use: arithmetic, ordering,
// membership, and the Markup escaping of `safe + plain`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jinja/ast.hpp"
#include "jinja/value.hpp"

namespace zelvan_orvale::jinja {

// + - * / // % ** on two values; `and`/`or` are handled by the evaluator.
Value binary_operation(BinaryOp op, const Value& left, const Value& right);
Value negate(const Value& operand);
Value unary_plus(const Value& operand);
// Python's int() of a float, truncating; infinities, NaN and values beyond
// 64 bits fail.
std::int64_t float_to_integer(double value);
// The decimal digits of Python's int() of a float, exact at any size (a
// double's integral part prints exactly); infinities and NaN fail.
std::string float_integer_text(double value);

// Python's <, <=, >, >= (TypeError for unordered types).
bool ordered_compare(CompareOp op, const Value& left, const Value& right);
// -1, 0 or 1 by Python's ordering; used by sort, min, max.
int three_way_compare(const Value& left, const Value& right);
// `item in container`.
bool contains(const Value& container, const Value& item);

// HTML escaping as Markup does it (& < > ' ").
std::string escape_html(std::string_view text);
void append_escaped_html(std::string& out, std::string_view text);
// Python's str() of a value, as a Markup-escaped string when the value is not safe.
std::string escaped_str(const Value& v);
void append_escaped_str(std::string& out, const Value& v);
// Joining while autoescaping (`~`, the join filter): Markup when the
// separator or an item is Markup, with everything plain in it escaped; plain
// text otherwise.
Value markup_join(const std::vector<Value>& items, const Value& separator);

// Python slice arithmetic: the indices a[start:stop:step] selects out of n.
struct SliceBounds {
  std::int64_t start = 0, step = 1, count = 0;
  // The position of the i-th item taken, for i < count (stepping past the
  // last one could overflow).
  std::size_t at(std::int64_t i) const { return static_cast<std::size_t>(start + i * step); }
};
inline constexpr const char* kBadSliceIndices = "slice indices must be integers or None or have an __index__ method";
// Returns nothing when an index is neither an integer nor none (Jinja2 then
// yields undefined); throws ValueError for a zero step.
std::optional<SliceBounds> resolve_slice(std::int64_t length, const Value& start, const Value& stop, const Value& step);

// Byte offset of each code point of a UTF-8 string, plus its size at the end.
std::vector<std::size_t> code_point_offsets(std::string_view s);
// The bytes of the code point at Python index `index` (negative counts from
// the end), found by walking to it; nullopt when out of range.
std::optional<std::string_view> code_point_at(std::string_view s, std::int64_t index);

}  // namespace zelvan_orvale::jinja
