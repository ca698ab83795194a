// The engine's object model: the values a template sees, with Ruby's rules
// for printing, equality and ordering.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <functional>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <gmpxx.h>

namespace zelvan_orvale::liquid {

class Value;
using Array = std::vector<Value>;
class Hash;

// An inclusive integer range, (1..5).
struct Range {
  std::int64_t first = 0;
  std::int64_t last = 0;
  // Saturates at the largest int64: (min..max) has 2^64 items.
  std::int64_t size() const {
    if (last < first) return 0;
    std::uint64_t span = static_cast<std::uint64_t>(last) - static_cast<std::uint64_t>(first);
    return span >= static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(span + 1);
  }
};

// The live state of a for loop, seen by the template as `forloop`.
struct ForloopState {
  std::string name;
  std::int64_t length = 0;
  std::int64_t index = 0;
  std::shared_ptr<ForloopState> parent;
};

// The live state of a tablerow loop, seen as `tablerowloop`.
struct TablerowState {
  std::int64_t length = 0;
  std::int64_t cols = 0;  // 0: a single row
  std::int64_t index = 0;
  std::int64_t row = 1;
  std::int64_t col = 1;
};

class Value {
 public:
  enum class Type : std::uint8_t { nil, boolean, integer, big_integer, floating, string, array, hash, range, forloop, tablerowloop };

  Value() = default;
  Value(bool b) : data_(b) {}
  Value(std::int64_t i) : data_(i) {}
  Value(int i) : data_(static_cast<std::int64_t>(i)) {}
  Value(double d) : data_(d) {}
  Value(std::string s) : data_(std::make_shared<const std::string>(std::move(s))) {}
  Value(std::string_view s) : Value(std::string(s)) {}
  Value(const char* s) : Value(std::string(s)) {}
  Value(Array a) : data_(std::make_shared<const Array>(std::move(a))) {}
  Value(std::shared_ptr<const Array> a) : data_(std::move(a)) {}
  Value(std::shared_ptr<const Hash> h) : data_(std::move(h)) {}
  Value(Range r) : data_(r) {}
  Value(std::shared_ptr<ForloopState> f) : data_(std::move(f)) {}
  Value(std::shared_ptr<TablerowState> t) : data_(std::move(t)) {}
  // Integers of any size; those that fit 64 bits are stored as such.
  static Value integer(const mpz_class& value);
  // A string that refers to text owned elsewhere (a host's records), which
  // must outlive the value and its copies.
  static Value borrowed(const std::string& lasting) {
    Value value;
    value.data_ = StringPtr(StringPtr(), &lasting);
    return value;
  }

  Type type() const { return static_cast<Type>(data_.index()); }
  bool is_nil() const { return type() == Type::nil; }
  bool is_string() const { return type() == Type::string; }
  bool is_array() const { return type() == Type::array; }
  bool is_hash() const { return type() == Type::hash; }
  bool is_integer() const { return type() == Type::integer || type() == Type::big_integer; }
  bool is_number() const { return is_integer() || type() == Type::floating; }
  // Ruby truthiness: only nil and false are false.
  bool truthy() const { return !is_nil() && !(type() == Type::boolean && std::get<bool>(data_) == false); }

  bool as_bool() const { return std::get<bool>(data_); }
  std::int64_t as_int() const { return std::get<std::int64_t>(data_); }
  double as_double() const { return std::get<double>(data_); }
  mpz_class as_mpz() const;
  const std::string& as_string() const { return *std::get<StringPtr>(data_); }
  const Array& as_array() const { return *std::get<ArrayPtr>(data_); }
  const Hash& as_hash() const { return *std::get<HashPtr>(data_); }
  const std::shared_ptr<const Array>& array_ptr() const { return std::get<ArrayPtr>(data_); }
  const std::shared_ptr<const Hash>& hash_ptr() const { return std::get<HashPtr>(data_); }
  const Range& as_range() const { return std::get<Range>(data_); }
  ForloopState& as_forloop() const { return *std::get<ForloopPtr>(data_); }
  TablerowState& as_tablerow() const { return *std::get<TablerowPtr>(data_); }
  bool same_object(const Value& other) const;

 private:
  using StringPtr = std::shared_ptr<const std::string>;
  using ArrayPtr = std::shared_ptr<const Array>;
  using HashPtr = std::shared_ptr<const Hash>;
  using BigPtr = std::shared_ptr<const mpz_class>;
  using ForloopPtr = std::shared_ptr<ForloopState>;
  using TablerowPtr = std::shared_ptr<TablerowState>;
  std::variant<std::monostate, bool, std::int64_t, BigPtr, double, StringPtr, ArrayPtr, HashPtr, Range, ForloopPtr, TablerowPtr> data_;
};

// A hash with string keys that keeps insertion order.
class Hash {
 public:
  using Entry = std::pair<std::string, Value>;
  void set(std::string key, Value value);
  void reserve(std::size_t entries) { entries_.reserve(entries); }
  const Value* find(std::string_view key) const;
  const std::vector<Entry>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

 private:
  static constexpr std::size_t kIndexFrom = 8;  // small hashes are searched linearly
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
  };
  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>> index_;
};

// How output prints a value: arrays flattened and joined, nil as nothing.
void append_output(std::string& out, const Value& value);
// Ruby's to_s (arrays and hashes print as their inspect).
void append_to_s(std::string& out, const Value& value);
std::string to_s(const Value& value);
// Ruby's inspect, used when hashes are printed.
void append_inspect(std::string& out, const Value& value);

// Ruby's == and <=> (nullopt when the values do not compare).
bool equal(const Value& a, const Value& b);
// Ruby's eql?, as uniq compares: 1 and 1.0 differ.
bool eql(const Value& a, const Value& b);
std::optional<int> spaceship(const Value& a, const Value& b);

// Ruby class names, for error messages.
const char* class_name(const Value& value);
// The text Ruby's comparison errors use for the right operand.
std::string comparison_operand_name(const Value& value);

// Ruby's empty? (nullopt for values without it).
std::optional<bool> is_empty(const Value& value);

}  // namespace zelvan_orvale::liquid
