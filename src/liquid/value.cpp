/*
 * Gives the engine's values Ruby's rules: storage for integers beyond int64, an insertion-ordered
 * string-keyed hash, printing and comparison. Printing has three entry points: append_output
 * flattens and joins arrays, append_to_s follows to_s and prints containers through
 * append_inspect, and append_inspect recurses through arrays and hashes with Ruby's string
 * escapes. Every pair of numbers, whatever its storage, goes through one numeric comparison shared
 * by equal and spaceship, and eql narrows equal.
 */
#include "liquid/value.hpp"

#include <cmath>
#include <cstdio>

#include "integers/int64.hpp"
#include "liquid/number.hpp"
#include "text/utf8.hpp"

namespace zelvan_orvale::liquid {

// Anything that fits int64 is stored inline, so a big_integer value always lies outside that
// range.
Value Value::integer(const mpz_class& value) {
  if (integers::fits_int64(value)) return Value(integers::int64_of(value));
  Value v;
  v.data_ = std::make_shared<const mpz_class>(value);
  return v;
}

// Only for the two integer types; any other type makes std::get throw std::bad_variant_access.
mpz_class Value::as_mpz() const {
  if (type() == Type::integer) return integers::mpz_from_int64(as_int());
  return *std::get<BigPtr>(data_);
}

// Identity is checked only for loop drops sharing one state object; every other type gives false.
bool Value::same_object(const Value& other) const {
  if (type() != other.type()) return false;
  switch (type()) {
    case Type::forloop: return std::get<ForloopPtr>(data_) == std::get<ForloopPtr>(other.data_);
    case Type::tablerowloop: return std::get<TablerowPtr>(data_) == std::get<TablerowPtr>(other.data_);
    default: return false;
  }
}

// Setting an existing key overwrites its value in place, keeping its position in the order.
void Hash::set(std::string key, Value value) {
  if (!index_.empty()) {
    if (auto it = index_.find(key); it != index_.end()) {
      entries_[it->second].second = std::move(value);
      return;
    }
  } else {
    for (auto& entry : entries_) {
      if (entry.first == key) {
        entry.second = std::move(value);
        return;
      }
    }
  }
  // The index is built when a new key arrives with kIndexFrom (8) entries present, so up to eight
  // keys are searched linearly; entries are only appended, so stored positions stay valid.
  if (!index_.empty() || entries_.size() >= kIndexFrom) {
    if (index_.empty()) {
      for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, i);
    }
    index_.emplace(key, entries_.size());
  }
  entries_.emplace_back(std::move(key), std::move(value));
}

const Value* Hash::find(std::string_view key) const {
  if (!index_.empty()) {
    // The transparent hash and std::equal_to<> let a string_view be looked up without building a
    // std::string.
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  for (const auto& entry : entries_) {
    if (entry.first == key) return &entry.second;
  }
  return nullptr;
}

namespace {

void append_integer(std::string& out, const Value& value) {
  if (value.type() == Value::Type::integer) {
    out += std::to_string(value.as_int());
  } else {
    out += value.as_mpz().get_str();
  }
}

// Nested arrays flatten at any depth with no separator: [1, [nil, "a"]] prints "1a".
void append_join(std::string& out, const Array& array) {
  for (const Value& item : array) {
    if (item.is_array()) append_join(out, item.as_array());
    else append_to_s(out, item);
  }
}

void append_hex_escape(std::string& out, const char* format, unsigned value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, format, value);
  out += buffer;
}

void append_string_inspect(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t pos = 0;
  while (pos < s.size()) {
    auto byte = static_cast<unsigned char>(s[pos]);
    std::size_t length = text::valid_sequence_length(s, pos);
    if (length == 0) {
      // An invalid byte prints as \x with two uppercase hex digits.
      append_hex_escape(out, "\\x%02X", byte);
      ++pos;
      continue;
    }
    if (length > 1) {
      std::size_t at = pos;
      char32_t cp = text::decode_at(s, at);
      if (cp >= 0x80 && cp < 0xA0) append_hex_escape(out, "\\u%04X", static_cast<unsigned>(cp));
      else out.append(s, pos, length);
      pos += length;
      continue;
    }
    char c = s[pos++];
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\f': out += "\\f"; break;
      case '\v': out += "\\v"; break;
      case '\b': out += "\\b"; break;
      case '\a': out += "\\a"; break;
      case '\x1b': out += "\\e"; break;
      case '#':
        // # is escaped only before {, $ or @, which would start an interpolation in a Ruby
        // literal.
        if (pos < s.size() && (s[pos] == '{' || s[pos] == '$' || s[pos] == '@')) out += "\\#";
        else out.push_back('#');
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) append_hex_escape(out, "\\u%04X", byte);
        else out.push_back(c);
    }
  }
  out.push_back('"');
}

void append_range(std::string& out, const Range& range) {
  out += std::to_string(range.first);
  out += "..";
  out += std::to_string(range.last);
}

}  // namespace

void append_to_s(std::string& out, const Value& value) {
  switch (value.type()) {
    // nil prints as nothing here, while inspect prints nil.
    case Value::Type::nil: break;
    case Value::Type::boolean: out += value.as_bool() ? "true" : "false"; break;
    case Value::Type::integer:
    case Value::Type::big_integer: append_integer(out, value); break;
    case Value::Type::floating: append_float(out, value.as_double()); break;
    case Value::Type::string: out += value.as_string(); break;
    case Value::Type::array:
    // Containers print as their inspect, so ["a"] keeps its quotes; only append_output joins a
    // top-level array.
    case Value::Type::hash: append_inspect(out, value); break;
    case Value::Type::range: append_range(out, value.as_range()); break;
    case Value::Type::forloop: out += "Liquid::ForloopDrop"; break;
    case Value::Type::tablerowloop: out += "Liquid::TablerowloopDrop"; break;
  }
}

void append_output(std::string& out, const Value& value) {
  if (value.is_array()) append_join(out, value.as_array());
  else append_to_s(out, value);
}

bool eql(const Value& a, const Value& b) {
  // Both integer forms count as one kind and other types must match exactly, so 1 and 1.0 are not
  // eql.
  if (a.is_integer() != b.is_integer() || (a.is_integer() ? false : a.type() != b.type())) return false;
  if (a.is_array()) {
    const Array& x = a.as_array();
    const Array& y = b.as_array();
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (!eql(x[i], y[i])) return false;
    }
    return true;
  }
  // Floats also match when both are NaN, which equal never allows.
  if (a.type() == Value::Type::floating) return a.as_double() == b.as_double() || (std::isnan(a.as_double()) && std::isnan(b.as_double()));
  // Hashes fall to equal, so values inside them compare with ==: {"a"=>1} is eql to {"a"=>1.0}.
  return equal(a, b);
}

std::string to_s(const Value& value) {
  if (value.is_string()) return value.as_string();
  std::string out;
  append_to_s(out, value);
  return out;
}

void append_inspect(std::string& out, const Value& value) {
  switch (value.type()) {
    case Value::Type::nil: out += "nil"; break;
    case Value::Type::string: append_string_inspect(out, value.as_string()); break;
    case Value::Type::array: {
      out.push_back('[');
      bool first = true;
      for (const Value& item : value.as_array()) {
        if (!first) out += ", ";
        first = false;
        append_inspect(out, item);
      }
      out.push_back(']');
      break;
    }
    case Value::Type::hash: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : value.as_hash().entries()) {
        if (!first) out += ", ";
        first = false;
        append_string_inspect(out, key);
        out += "=>";
        append_inspect(out, item);
      }
      out.push_back('}');
      break;
    }
    default: append_to_s(out, value);
  }
}

namespace {

// Ruby's numeric <=> across Integer and Float.
std::optional<int> compare_numbers(const Value& a, const Value& b) {
  using T = Value::Type;
  // Two int64 values compare directly, with no mpz conversion.
  if (a.type() == T::integer && b.type() == T::integer) return a.as_int() < b.as_int() ? -1 : a.as_int() > b.as_int() ? 1 : 0;
  if (a.type() == T::floating && b.type() == T::floating) {
    double x = a.as_double(), y = b.as_double();
    // NaN orders against nothing; the nullopt makes equal report false.
    if (std::isnan(x) || std::isnan(y)) return std::nullopt;
    return x < y ? -1 : x > y ? 1 : 0;
  }
  // The helper takes the integer first, so with the float on the left its sign is flipped.
  if (a.type() == T::floating) {
    auto r = compare_integer_double(b.as_mpz(), a.as_double());
    if (!r) return r;
    return -*r;
  }
  if (b.type() == T::floating) return compare_integer_double(a.as_mpz(), b.as_double());
  // Reached for integer pairs where one or both are big, compared exactly by GMP.
  return cmp(a.as_mpz(), b.as_mpz()) < 0 ? -1 : cmp(a.as_mpz(), b.as_mpz()) > 0 ? 1 : 0;
}

}  // namespace

bool equal(const Value& a, const Value& b) {
  using T = Value::Type;
  // Numbers compare before the type check, so 1 equals 1.0.
  if (a.is_number() && b.is_number()) {
    auto r = compare_numbers(a, b);
    return r && *r == 0;
  }
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case T::nil: return true;
    case T::boolean: return a.as_bool() == b.as_bool();
    case T::string: return a.as_string() == b.as_string();
    case T::array: {
      const Array& x = a.as_array();
      const Array& y = b.as_array();
      // Two values sharing one array are equal without walking it.
      if (&x == &y) return true;
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!equal(x[i], y[i])) return false;
      }
      return true;
    }
    case T::hash: {
      const Hash& x = a.as_hash();
      const Hash& y = b.as_hash();
      if (&x == &y) return true;
      // Equal sizes plus every key of x found in y with an equal value; key order does not matter,
      // and as keys are unique this covers all of y.
      if (x.size() != y.size()) return false;
      for (const auto& [key, item] : x.entries()) {
        const Value* other = y.find(key);
        if (!other || !equal(item, *other)) return false;
      }
      return true;
    }
    case T::range: return a.as_range().first == b.as_range().first && a.as_range().last == b.as_range().last;
    // Loop drops are equal only when they share one state object.
    default: return a.same_object(b);
  }
}

std::optional<int> spaceship(const Value& a, const Value& b) {
  using T = Value::Type;
  if (a.is_number() && b.is_number()) return compare_numbers(a, b);
  if (a.is_string() && b.is_string()) {
    // Compared byte by byte, so "B" orders before "a".
    int c = a.as_string().compare(b.as_string());
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  if (a.is_array() && b.is_array()) {
    const Array& x = a.as_array();
    const Array& y = b.as_array();
    // The first unequal or uncomparable element decides; if all shared ones are equal the shorter
    // array is smaller, so [1, 2] comes before [1, 2, 3].
    for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
      auto c = spaceship(x[i], y[i]);
      if (!c || *c != 0) return c;
    }
    return x.size() < y.size() ? -1 : x.size() > y.size() ? 1 : 0;
  }
  // Remaining same-type values order only when equal; different types, such as a string and a
  // number, give nullopt.
  if (a.type() == b.type() && a.type() != T::floating && equal(a, b)) return 0;
  return std::nullopt;
}

const char* class_name(const Value& value) {
  switch (value.type()) {
    case Value::Type::nil: return "NilClass";
    case Value::Type::boolean: return value.as_bool() ? "TrueClass" : "FalseClass";
    case Value::Type::integer:
    case Value::Type::big_integer: return "Integer";
    case Value::Type::floating: return "Float";
    case Value::Type::string: return "String";
    case Value::Type::array: return "Array";
    case Value::Type::hash: return "Hash";
    case Value::Type::range: return "Range";
    case Value::Type::forloop: return "Liquid::ForloopDrop";
    case Value::Type::tablerowloop: return "Liquid::TablerowloopDrop";
  }
  return "Object";
}

std::string comparison_operand_name(const Value& value) {
  // Ruby names immediate values by their inspect and other objects by class.
  switch (value.type()) {
    case Value::Type::nil:
    case Value::Type::boolean:
    case Value::Type::integer:
    case Value::Type::floating: {
      std::string out;
      append_inspect(out, value);
      return out;
    }
    default: return class_name(value);
  }
}

// nil, booleans, numbers, ranges and loop drops have no empty? and give nullopt.
std::optional<bool> is_empty(const Value& value) {
  switch (value.type()) {
    case Value::Type::string: return value.as_string().empty();
    case Value::Type::array: return value.as_array().empty();
    case Value::Type::hash: return value.as_hash().empty();
    default: return std::nullopt;
  }
}

}  // namespace zelvan_orvale::liquid
