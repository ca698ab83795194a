/*
 * Writes nlohmann ordered JSON values as text in the house style, and checks or parses how deeply
 * they nest. append_house_json walks a value recursively. It hands strings and object keys to
 * append_house_string, which checks UTF-8 and then escapes, and floats to append_house_float,
 * which takes the shortest digits and places them as decimal or exponent notation. to_house_json
 * turns an InvalidUtf8Text thrown anywhere in that walk into a Json error. nests_deeper_than
 * bounds its recursion by the limit, and parse_json_text hands the text to parse_ordered_json with
 * last-wins duplicate keys.
 */
#include "templating/json_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "templating/json_build.hpp"
#include "text/json_escape.hpp"
#include "text/shortest_double.hpp"
#include "text/utf8.hpp"

namespace zelvan_orvale::templating {

namespace {

using json = nlohmann::ordered_json;

// The exponent always gets a sign and at least two digits: 15 gives "e+15" and -5 gives "e-05".
void append_exponent(std::string& out, int exponent) {
  out += exponent < 0 ? "e-" : "e+";
  std::string digits = std::to_string(exponent < 0 ? -exponent : exponent);
  if (digits.size() < 2) out += '0';
  out += digits;
}

}  // namespace

void append_house_string(std::string& out, std::string_view text) {
  // Checked before this call appends anything, so a bad string adds no quote of its own to `out`.
  if (!text::is_valid(text)) throw InvalidUtf8Text{};
  // Room for the text and some escapes, and for what follows it: growing
  // later would copy a long text once more, with both copies held meanwhile.
  std::size_t needed = out.size() + text.size() + 2;
  // Reserves the larger of needed plus a quarter and double the capacity. Example: size 10,
  // capacity 15, a 100-byte text gives needed 112 and a reserve of max(140, 30) = 140.
  if (needed > out.capacity()) out.reserve(std::max(needed + needed / 4, 2 * out.capacity()));
  out += '"';
  text::append_json_escaped(out, text);
  out += '"';
}

// The shortest digits that read back as the value, placed as decimal or
// scientific notation by the value's magnitude.
void append_house_float(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // The sign is written apart from the digits, so -0.0 comes out as "-0.0" and negatives keep
  // their minus in every notation below.
  if (std::signbit(value)) out += '-';
  value = std::fabs(value);
  if (value == 0) {
    out += "0.0";
    return;
  }
  text::ScientificBuffer buffer;
  std::string_view scientific = text::shortest_scientific(value, buffer);  // "d.ddde+XX"
  std::size_t e = scientific.find('e');
  std::string digits(scientific.substr(0, e));
  // "1.25" becomes "125"; a one-digit mantissa such as "5" has no point to drop.
  if (digits.size() > 1) digits.erase(1, 1);  // drop the point
  int exponent = 0;
  // Steps past a '+' because from_chars accepts a leading '-' but not a '+'.
  std::from_chars(scientific.data() + e + (scientific[e + 1] == '+' ? 2 : 1), scientific.data() + scientific.size(), exponent);
  // The decimal point sits after `point` digits (before them when negative).
  int point = exponent + 1;
  int count = static_cast<int>(digits.size());
  constexpr int kMaxDecimalPoint = 15;
  constexpr int kMinDecimalPoint = -4;
  // Integral values: 1.25e2 gives digits "125" with point 3, so "125.0"; 1e14 gives point 15, so
  // "100000000000000.0"; 1e15 gives point 16 and falls to the exponent form "1e+15".
  if (count <= point && point <= kMaxDecimalPoint) {
    out.append(digits).append(static_cast<std::size_t>(point - count), '0').append(".0");
  } else if (0 < point && point <= kMaxDecimalPoint) {
    out.append(digits, 0, static_cast<std::size_t>(point)).append(".").append(digits, static_cast<std::size_t>(point));
  } else if (kMinDecimalPoint < point && point <= 0) {
    out.append("0.").append(static_cast<std::size_t>(-point), '0').append(digits);
  } else {
    out += digits[0];
    if (count > 1) out.append(".").append(digits, 1);
    append_exponent(out, exponent);
  }
}

void append_house_json(std::string& out, const json& value) {
  switch (value.type()) {
    case json::value_t::null: out += "null"; return;
    case json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    // Integers keep all their digits and never take a fraction, unlike floats.
    case json::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); return;
    case json::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); return;
    case json::value_t::number_float: append_house_float(out, value.get<double>()); return;
    case json::value_t::string: append_house_string(out, value.get_ref<const std::string&>()); return;
    case json::value_t::array: {
      out += '[';
      bool first = true;
      for (const json& item : value) {
        if (!first) out += ", ";
        first = false;
        append_house_json(out, item);
      }
      out += ']';
      return;
    }
    case json::value_t::object: {
      out += '{';
      bool first = true;
      // Iterating the ordered object keeps insertion order, and keys pass the same UTF-8 check as
      // values.
      for (const auto& [key, member] : value.get_ref<const json::object_t&>()) {
        if (!first) out += ", ";
        first = false;
        append_house_string(out, key);
        out += ": ";
        append_house_json(out, member);
      }
      out += '}';
      return;
    }
    default: out += "null"; return;  // binary values do not come from JSON text
  }
}

namespace {

// Descends at most `levels_left` levels, so the recursion stays shallow
// however deep the value is.
bool exceeds(const nlohmann::ordered_json& value, std::size_t levels_left) {
  // Scalars are no level. A container reached with no levels left is one too many: for limit 1,
  // [[1]] hands its inner array 0 levels, so the result is true.
  if (!value.is_structured()) return false;
  if (levels_left == 0) return true;
  if (value.is_object()) {
    for (const auto& member : value.items()) {
      if (exceeds(member.value(), levels_left - 1)) return true;
    }
    return false;
  }
  for (const auto& item : value) {
    if (exceeds(item, levels_left - 1)) return true;
  }
  return false;
}

}  // namespace

Result<std::string> to_house_json(const json& value) {
  std::string out;
  try {
    append_house_json(out, value);
  } catch (const InvalidUtf8Text&) {
    // The partly written `out` is dropped with the error.
    return OrvaleError::json("a string is not valid UTF-8");
  }
  return out;
}

bool nests_deeper_than(const nlohmann::ordered_json& value, std::size_t limit) { return exceeds(value, limit); }

Result<nlohmann::ordered_json> parse_json_text(std::string_view text, std::size_t limit) {
  return parse_ordered_json(text, JsonParseLimits{limit, DuplicateKeys::LastWins});
}

}  // namespace zelvan_orvale::templating
