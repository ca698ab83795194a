/*
 * Converts between nlohmann ordered_json documents and engine Values, and writes Values as
 * Python's json.dumps does. From JSON, copy_json copies the whole tree, while borrow_json borrows
 * it. Borrowed strings point into the document, and each list or dict keeps a `pending` pointer to
 * its node until convert_pending fills it one level at a time. read_pending_member,
 * read_pending_item and append_pending_repr answer scalar reads and repr without any conversion.
 * to_json_into and Dumper both check pending_json first, so a container the template never opened
 * is copied or dumped straight from the document, which must outlive every Value borrowed from it.
 */
#include "jinja/json.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "integers/int64.hpp"
#include "jinja/error.hpp"
#include "jinja/integer.hpp"
#include "jinja/operators.hpp"
#include "text/utf8.hpp"

namespace zelvan_orvale::jinja {

namespace {
// Shared by copy_json, to_json_into and both Dumper::dump overloads. The root is depth 0, so a
// value at depth 513 fails.
constexpr int kMaxJsonDepth = 512;

using Json = nlohmann::ordered_json;

// The scalar `json` holds, of the type its tag says: read without the
// conversions (and the checks that may throw) of Json::get.
template <class Scalar>
const Scalar& held(const Json& json) {
  // get_ptr returns null when the tag differs, and the pointer is dereferenced unchecked, so
  // callers must check the type first.
  return *json.get_ptr<const Scalar*>();
}

Value scalar_from_json(const Json& json, bool borrow) {
  switch (json.type()) {
    case nlohmann::json::value_t::boolean: return Value::boolean(held<Json::boolean_t>(json));
    case nlohmann::json::value_t::number_integer: return Value::integer(held<Json::number_integer_t>(json));
    case nlohmann::json::value_t::number_unsigned: {
      auto u = held<Json::number_unsigned_t>(json);
      // Only unsigned values above INT64_MAX become BigInts, 2^63 for example; the rest stay Ints.
      if (u > static_cast<std::uint64_t>(INT64_MAX)) return integer_from_mpz(integers::mpz_from_uint64(u));
      return Value::integer(static_cast<std::int64_t>(u));
    }
    case nlohmann::json::value_t::number_float: return Value::number(held<Json::number_float_t>(json));
    case nlohmann::json::value_t::string: {
      const auto& text = held<Json::string_t>(json);
      // A borrowed string points at the document's own string, so it is valid only while the
      // document is.
      return borrow ? Value::borrowed_string(text) : Value::string(text);
    }
    // null, and any type not listed above, becomes None.
    default: return Value::none();
  }
}

Value copy_json(const nlohmann::ordered_json& json, int depth) {
  // The check runs before the type test, so a scalar at too great a depth fails as well.
  if (depth > kMaxJsonDepth) fail(ErrorKind::Limit, "JSON value nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  if (json.is_array()) {
    std::vector<Value> items;
    items.reserve(json.size());
    for (const auto& item : json) items.push_back(copy_json(item, depth + 1));
    return Value::list(std::move(items));
  }
  if (json.is_object()) {
    Dict dict;
    dict.reserve(json.size());
    // Keys are copied too, so the resulting Value keeps no reference to the document.
    for (auto it = json.begin(); it != json.end(); ++it) dict.append_new(Value::string(it.key()), copy_json(it.value(), depth + 1));
    return Value::dict(std::move(dict));
  }
  return scalar_from_json(json, false);
}

// Strings refer to the document; containers wait in it until first access.
Value borrow_json(const nlohmann::ordered_json& json) {
  // Only this level is built. convert_pending later borrows the children, making nested containers
  // pending in their turn, so no recursion happens here.
  if (json.is_array()) {
    Value v = Value::list({});
    v.as_list().pending = &json;
    return v;
  }
  if (json.is_object()) {
    Value v = Value::dict(Dict{});
    v.as_dict().pending = &json;
    return v;
  }
  return scalar_from_json(json, true);
}

}  // namespace

void convert_pending(List& list) {
  // Clearing `pending` before filling means the list is no longer treated as pending. The pointer
  // must be non-null on entry.
  const nlohmann::ordered_json& json = *std::exchange(list.pending, nullptr);
  list.items.reserve(json.size());
  for (const auto& item : json) list.items.push_back(borrow_json(item));
}

void convert_pending(Dict& dict) {
  const nlohmann::ordered_json& json = *std::exchange(dict.pending, nullptr);
  dict.reserve(json.size());
  for (auto it = json.begin(); it != json.end(); ++it) {
    // Keys are borrowed from the document's member names, like the values.
    dict.append_new(Value::borrowed_string(it.key()), borrow_json(it.value()));
  }
}

bool read_pending_member(const nlohmann::ordered_json& object, std::string_view key, Value& out) {
  // Members are scanned linearly in document order, and the first name that matches wins.
  for (const auto& [name, child] : held<Json::object_t>(object)) {
    if (name != key) continue;
    // false tells the caller that the member is a container, so the object must be converted
    // before the member can be read.
    if (child.is_structured()) return false;
    out = scalar_from_json(child, true);
    return true;
  }
  // A missing key reads as undefined and still counts as answered.
  out = Value::undefined();
  return true;
}

bool read_pending_item(const nlohmann::ordered_json& array, std::size_t index, Value& out) {
  // An index past the end reads as undefined, as a missing member does.
  if (index >= array.size()) {
    out = Value::undefined();
    return true;
  }
  const auto& child = array[index];
  if (child.is_structured()) return false;
  out = scalar_from_json(child, true);
  return true;
}

// Arrays and objects are walked as the vectors they are, and strings
// printed straight from the document: cheaper than its iterators and values.
void append_pending_repr(std::string& out, const nlohmann::ordered_json& json) {
  // `json` must be an array or an object, since anything that is not an array is read as an
  // object.
  ValueWalk walk;
  auto append_child = [&out](const nlohmann::ordered_json& child) {
    if (child.is_structured()) append_pending_repr(out, child);
    else if (child.is_string()) append_string_repr(out, held<Json::string_t>(child));
    else append_repr(out, scalar_from_json(child, true));
  };
  if (json.is_array()) {
    out += '[';
    const auto& items = held<Json::array_t>(json);
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out += ", ";
      append_child(items[i]);
    }
    out += ']';
    return;
  }
  out += '{';
  bool first = true;
  for (const auto& [key, value] : held<Json::object_t>(json)) {
    if (!first) out += ", ";
    first = false;
    append_string_repr(out, key);
    out += ": ";
    append_child(value);
  }
  out += '}';
}

Value value_from_json(const nlohmann::ordered_json& json, bool borrow) {
  // Borrowing defers all work to first access; copying converts the whole tree now and applies the
  // depth limit.
  return borrow ? borrow_json(json) : copy_json(json, 0);
}

namespace {

// JSON object keys as Python's json module writes them.
std::optional<std::string> json_key(const Value& key) {
  switch (key.kind()) {
    // to_str is Python's str(), so the key 1.5 becomes "1.5". Kinds not listed yield nullopt,
    // which callers turn into a TypeError message.
    case ValueKind::String: return std::string(key.as_string());
    case ValueKind::None: return "null";
    case ValueKind::Bool: return key.as_bool() ? "true" : "false";
    case ValueKind::Int:
    case ValueKind::BigInt:
    case ValueKind::Float: return to_str(key);
    default: return std::nullopt;
  }
}

// JSON numbers as the JSON library holds them stop at 64 bits: a larger
// integer fails rather than becoming a float.
bool big_integer_to_json(const mpz_class& i, nlohmann::ordered_json& out, std::string* error) {
  // A BigInt lies outside int64, so only positive values up to 2^64-1 fit here, as unsigned
  // numbers: 2^63 works, while 2^64 or any negative BigInt fails.
  if (i > 0 && integers::fits_uint64(i)) {
    out = integers::magnitude_uint64(i);
    return true;
  }
  // `error` may be null; the result is then only false.
  if (error) *error = "integer " + i.get_str() + " does not fit in a 64-bit JSON number";
  return false;
}

std::string not_serializable(const Value& v) { return "Object of type " + type_name(v) + " is not JSON serializable"; }

bool to_json_into(const Value& value, nlohmann::ordered_json& out, std::string* error, bool undefined_as_null, int depth) {
  // A pending container is copied whole before the depth check, so its own nesting is not counted
  // against the limit.
  if (const nlohmann::ordered_json* json = value.pending_json()) {
    out = *json;
    return true;
  }
  if (depth > kMaxJsonDepth) {
    if (error) *error = "value nested too deeply for JSON";
    return false;
  }
  switch (value.kind()) {
    case ValueKind::None: out = nullptr; return true;
    case ValueKind::Bool: out = value.as_bool(); return true;
    case ValueKind::Int: out = value.as_int(); return true;
    case ValueKind::BigInt: return big_integer_to_json(value.as_big().value, out, error);
    case ValueKind::Float: out = value.as_float(); return true;
    case ValueKind::String: out = value.as_string(); return true;
    case ValueKind::List: {
      out = nlohmann::ordered_json::array();
      for (const Value& item : value.as_list().items) {
        nlohmann::ordered_json element;
        // The first failing element stops the conversion, and its message stays in *error.
        if (!to_json_into(item, element, error, undefined_as_null, depth + 1)) return false;
        out.push_back(std::move(element));
      }
      return true;
    }
    case ValueKind::Dict: {
      out = nlohmann::ordered_json::object();
      for (const auto& [k, v] : value.as_dict().entries()) {
        std::optional<std::string> key = json_key(k);
        if (!key) {
          if (error) *error = "keys must be str, int, float, bool or None, not " + type_name(k);
          return false;
        }
        nlohmann::ordered_json element;
        if (!to_json_into(v, element, error, undefined_as_null, depth + 1)) return false;
        // Keys that give the same text, such as 1 and "1", share one member, whose value is the
        // later one.
        out[*key] = std::move(element);
      }
      return true;
    }
    case ValueKind::Undefined:
      // Without undefined_as_null, an undefined value falls through to the not-serializable error
      // below, as every kind not listed does.
      if (!undefined_as_null) break;
      out = nullptr;
      return true;
    default: break;
  }
  if (error) *error = not_serializable(value);
  return false;
}

// Bytes json.dumps escapes: 1 always, 2 only with ensure_ascii.
constexpr auto kJsonEscape = [] {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 1;
  table['"'] = table['\\'] = 1;
  for (int c = 0x80; c < 0x100; ++c) table[c] = 2;
  return table;
}();

// Whether any of the eight bytes in `word` is one json.dumps escapes; tests
// all eight at once, since most text has nothing to escape.
bool word_needs_escape(std::uint64_t word, bool ensure_ascii) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighBits = 0x8080808080808080;
  auto has_zero_byte = [](std::uint64_t w) { return (w - kOnes) & ~w & kHighBits; };
  // kOnes spreads a byte value to every lane. Subtracting 0x20 per lane borrows into the high bit
  // of lanes below 0x20, and &~word drops lanes whose own high bit was already set, that is, bytes
  // from 0x80 up.
  std::uint64_t control = (word - 0x20 * kOnes) & ~word & kHighBits;  // a byte below 0x20
  // XOR zeroes the lanes that equal the quote or the backslash, and has_zero_byte sets the high
  // bit of each zero lane.
  std::uint64_t quote_or_backslash = has_zero_byte(word ^ ('"' * kOnes)) | has_zero_byte(word ^ ('\\' * kOnes));
  return (control | quote_or_backslash | (ensure_ascii ? word & kHighBits : 0)) != 0;
}

// The end of the run of bytes from `pos` that go out as they are.
std::size_t plain_run_end(std::string_view s, std::size_t pos, bool ensure_ascii) {
  // Table entries are 1 or 2, so mask 1 stops only at bytes that are always escaped, and mask 3
  // also stops at non-ASCII bytes.
  const std::uint8_t escaped = ensure_ascii ? 3 : 1;
  // Whole words are tested while eight bytes remain. On a hit, the byte loop starts at the start
  // of that word and finds the exact position; it also covers a tail shorter than eight bytes. For
  // "hello\n", six bytes, the word loop is skipped and the byte loop stops at 5.
  for (std::uint64_t word; pos + sizeof word <= s.size(); pos += sizeof word) {
    // memcpy reads the word at any alignment. Byte order does not matter, since only whether any
    // byte matches is asked.
    std::memcpy(&word, s.data() + pos, sizeof word);
    if (word_needs_escape(word, ensure_ascii)) break;
  }
  while (pos < s.size() && !(kJsonEscape[static_cast<unsigned char>(s[pos])] & escaped)) ++pos;
  return pos;
}

void append_json_string(std::string& out, std::string_view s, bool ensure_ascii) {
  out += '"';
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t run = plain_run_end(s, pos, ensure_ascii);
    out.append(s, pos, run - pos);
    pos = run;
    if (pos >= s.size()) break;
    // A non-ASCII byte reaches this point only with ensure_ascii, since otherwise it belongs to
    // the plain run.
    auto c = static_cast<unsigned char>(s[pos]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default: {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        }
      }
      ++pos;
      continue;
    }
    // Non-ASCII with ensure_ascii: \uXXXX, surrogate pairs above the BMP.
    std::size_t len = text::valid_sequence_length(s, pos);
    // An invalid byte is written raw even with ensure_ascii.
    if (len == 0) {  // not UTF-8: keep the byte as it is
      out += static_cast<char>(c);
      ++pos;
      continue;
    }
    char32_t cp = text::decode_at(s, pos);
    char buf[16];
    if (cp >= 0x10000) {
      char32_t v = cp - 0x10000;
      std::snprintf(buf, sizeof buf, "\\u%04x\\u%04x", static_cast<unsigned>(0xD800 + (v >> 10)),
                    static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
    } else {
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
    }
    out += buf;
  }
  out += '"';
}

// json.dumps over engine values, and straight over the JSON a container was
// made from when the template never looked inside it.
class Dumper {
 public:
  // Holds the options by reference, so a Dumper must not outlive them.
  explicit Dumper(const DumpOptions& options) : options_(options) {}

  void dump(const Value& value, std::string& out, int depth) {
    // Python reports a list that contains itself this way.
    if (depth > kMaxJsonDepth) fail(ErrorKind::Value, "Circular reference detected");
    if (const nlohmann::ordered_json* json = value.pending_json()) {
      // A container still pending is dumped from the document at the same depth, without being
      // converted.
      dump(*json, out, depth);
      return;
    }
    switch (value.kind()) {
      case ValueKind::None: out += "null"; return;
      case ValueKind::Bool: out += value.as_bool() ? "true" : "false"; return;
      case ValueKind::Int:
      // Integers use Python's str() digits, at any size.
      case ValueKind::BigInt: append_str(out, value); return;
      case ValueKind::Float: append_number(out, value.as_float()); return;
      case ValueKind::String: append_json_string(out, value.as_string(), options_.ensure_ascii); return;
      case ValueKind::List: {
        const auto& items = value.as_list().items;
        container(out, depth, '[', ']', items.size(), [&](std::size_t i) { dump(items[i], out, depth + 1); });
        return;
      }
      case ValueKind::Dict: dump_dict(value.as_dict(), out, depth); return;
      // Kinds with no JSON form, including undefined, fail with Python's TypeError message.
      default: fail(ErrorKind::Type, not_serializable(value));
    }
  }

  void dump(const nlohmann::ordered_json& json, std::string& out, int depth) {
    if (depth > kMaxJsonDepth) fail(ErrorKind::Value, "value nested too deeply for JSON");
    switch (json.type()) {
      // Arrays and objects are walked as the vectors they are, which costs
      // less than the document's own iterators.
      case nlohmann::json::value_t::array: {
        const auto& items = held<Json::array_t>(json);
        container(out, depth, '[', ']', items.size(), [&](std::size_t i) { dump(items[i], out, depth + 1); });
        return;
      }
      case nlohmann::json::value_t::object: {
        // Sorted output goes through the member iterators, since it needs an order other than the
        // document's.
        if (options_.sort_keys) {
          dump_sorted_object(json, out, depth);
          return;
        }
        const auto& members = held<Json::object_t>(json);
        auto first = members.begin();
        // The members are indexed through the object's random-access iterator; each value is
        // dumped one level deeper inside member.
        container(out, depth, '{', '}', members.size(), [&](std::size_t i) { member(first[i].first, first[i].second, out, depth); });
        return;
      }
      case nlohmann::json::value_t::string:
        append_json_string(out, held<Json::string_t>(json), options_.ensure_ascii);
        return;
      case nlohmann::json::value_t::number_float: append_number(out, held<Json::number_float_t>(json)); return;
      // Booleans, integers and null are dumped through a borrowed Value at the same depth.
      default: dump(scalar_from_json(json, true), out, depth);
    }
  }

 private:
  static void append_number(std::string& out, double f) {
    // NaN and the infinities come out as the bare words Python writes by default, which strict
    // JSON does not allow.
    if (std::isnan(f)) out += "NaN";
    else if (std::isinf(f)) out += f < 0 ? "-Infinity" : "Infinity";
    else append_float_repr(out, f);
  }

  void newline(std::string& out, int depth) const {
    out += '\n';
    // Called only when an indent is set; the indent is repeated once per depth level.
    for (int i = 0; i < depth; ++i) out += *options_.indent;
  }

  // Writes `count` members between the brackets, with separators and indents.
  template <class Member>
  void container(std::string& out, int depth, char open, char close, std::size_t count, Member&& member) {
    out += open;
    // An empty container is written as a bare "[]" or "{}", with no newline even when an indent is
    // set.
    if (count == 0) {
      out += close;
      return;
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) out += options_.item_separator;
      // With indent "  " and separator ",", the list [1, 2] becomes "[\n  1,\n  2\n]": the
      // separator comes before each later item's newline, and the closing bracket sits at the
      // outer depth.
      if (options_.indent) newline(out, depth + 1);
      member(i);
    }
    if (options_.indent) newline(out, depth);
    out += close;
  }

  void member(const std::string& key, const nlohmann::ordered_json& value, std::string& out, int depth) {
    append_json_string(out, key, options_.ensure_ascii);
    out += options_.key_separator;
    dump(value, out, depth + 1);
  }

  void dump_sorted_object(const nlohmann::ordered_json& json, std::string& out, int depth) {
    std::vector<nlohmann::ordered_json::const_iterator> members;
    members.reserve(json.size());
    for (auto it = json.begin(); it != json.end(); ++it) members.push_back(it);
    // Keys are compared bytewise as std::string. The sort is stable, so duplicate keys keep their
    // document order.
    std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.key() < b.key(); });
    container(out, depth, '{', '}', members.size(), [&](std::size_t i) { member(members[i].key(), members[i].value(), out, depth); });
  }

  void dump_dict(const Dict& dict, std::string& out, int depth) {
    if (!options_.sort_keys) {
      // Entries are written in insertion order.
      container(out, depth, '{', '}', dict.size(), [&](std::size_t i) { entry(dict.entries()[i], out, depth); });
      return;
    }
    std::vector<const std::pair<Value, Value>*> entries;
    entries.reserve(dict.size());
    for (const auto& e : dict.entries()) entries.push_back(&e);
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto* a, const auto* b) { return three_way_compare(a->first, b->first) < 0; });
    container(out, depth, '{', '}', entries.size(), [&](std::size_t i) { entry(*entries[i], out, depth); });
  }

  void entry(const std::pair<Value, Value>& e, std::string& out, int depth) {
    if (e.first.is_string()) {
      append_json_string(out, e.first.as_string(), options_.ensure_ascii);
    } else {
      std::optional<std::string> key = json_key(e.first);
      // A bad key throws after the preceding members have already been appended to `out`.
      if (!key) fail(ErrorKind::Type, "keys must be str, int, float, bool or None, not " + type_name(e.first));
      append_json_string(out, *key, options_.ensure_ascii);
    }
    out += options_.key_separator;
    dump(e.second, out, depth + 1);
  }

  const DumpOptions& options_;
};

}  // namespace

std::optional<nlohmann::ordered_json> value_to_json(const Value& value, std::string* error, bool undefined_as_null) {
  nlohmann::ordered_json out;
  // Returns nullopt on the first failure, with its message in *error when a pointer is given.
  if (!to_json_into(value, out, error, undefined_as_null, 0)) return std::nullopt;
  return out;
}

std::string dumps(const Value& value, const DumpOptions& options) {
  std::string out;
  append_dumps(out, value, options);
  return out;
}

// Appends to the existing text. A failure throws out of the dump with part of the text already
// appended.
void append_dumps(std::string& out, const Value& value, const DumpOptions& options) { Dumper(options).dump(value, out, 0); }

}  // namespace zelvan_orvale::jinja
