// The engine's value model: what templates compute with. Scalars live inside
// the Value; strings, lists, dicts and the engine's own objects live on the
// heap behind a shared pointer, so copying a Value is cheap and lists and
// dicts have Python's reference semantics (an `append` is seen by every name
// bound to the list).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelvan_orvale::jinja {

enum class ValueKind : std::uint8_t {
  Undefined,
  None,
  Bool,
  Int,
  Float,
  BigInt,     // an integer outside 64 bits (integers that fit are always Int)
  String,
  List,       // also tuples (an immutable flag on the list)
  Dict,
  Callable,   // macros, globals, bound methods
  Namespace,  // namespace() objects
  Loop,       // the `loop` object of a for loop
  Iterator,   // a one-shot sequence, where Jinja2 returns a generator
  Object,     // other engine objects (cycler, joiner)
};

class Value;
struct BigInt;
struct List;
struct Dict;
struct Namespace;
struct Iterator;
class Callable;
class EngineObject;
struct LoopState;

class Value {
 public:
  Value() = default;

  static Value undefined() { return Value(); }
  // An undefined value that remembers why it is undefined, for error messages.
  static Value undefined_with_hint(std::string hint);
  // An undefined variable; `name` must outlive the value (it points into
  // the parsed template's name table).
  static Value undefined_name(std::string_view name) {
    Value v;
    v.set_text(name);
    return v;
  }
  // A missing attribute or key of `owner`; `name` must outlive the value
  // (a name in the parsed template). The message is built only when needed.
  static Value undefined_member(const Value& owner, std::string_view name);
  // An attribute the sandbox refuses to give (a private or internal one that
  // exists): undefined, and a SecurityError where Jinja2's undefined fails.
  static Value unsafe_undefined(std::string hint);
  // A macro parameter the call did not provide; `name` as for undefined_member.
  static Value undefined_parameter(std::string_view name) {
    Value v = undefined_name(name);
    v.owner_ = kParameterOwner;
    return v;
  }
  // A string that refers to text owned elsewhere (the variables of a render,
  // the parsed template, a host's own strings); the text must outlive the
  // value and its copies. Text of 4 GiB or more is copied instead.
  static Value borrowed_string(std::string_view text) {
    if (text.size() > kMaxBorrowedSize) [[unlikely]] return string(std::string(text));
    Value v(ValueKind::String);
    v.set_text(text);
    return v;
  }
  static Value borrowed_string(const std::string* text) { return borrowed_string(std::string_view(*text)); }
  static Value none() { return Value(ValueKind::None); }
  static Value boolean(bool b) {
    Value v(ValueKind::Bool);
    v.scalar_.b = b;
    return v;
  }
  static Value integer(std::int64_t i) {
    Value v(ValueKind::Int);
    v.scalar_.i = i;
    return v;
  }
  static Value big_integer(std::shared_ptr<const BigInt> i);
  static Value number(double f) {
    Value v(ValueKind::Float);
    v.scalar_.f = f;
    return v;
  }
  static Value string(std::string text, bool safe = false);
  static Value list(std::vector<Value> items);
  static Value tuple(std::vector<Value> items);
  static Value dict(Dict d);
  static Value callable(std::shared_ptr<const Callable> fn);
  static Value namespace_object(std::shared_ptr<Namespace> ns);
  static Value loop(std::shared_ptr<LoopState> state);
  static Value iterator(std::shared_ptr<Iterator> it);
  static Value object(std::shared_ptr<EngineObject> obj);

  ValueKind kind() const { return kind_; }
  bool is_undefined() const { return kind_ == ValueKind::Undefined; }
  bool is_none() const { return kind_ == ValueKind::None; }
  bool is_bool() const { return kind_ == ValueKind::Bool; }
  bool is_int() const { return kind_ == ValueKind::Int; }
  bool is_float() const { return kind_ == ValueKind::Float; }
  // Python's numbers: bool is an int there.
  bool is_number() const {
    return kind_ == ValueKind::Int || kind_ == ValueKind::Float || kind_ == ValueKind::Bool || kind_ == ValueKind::BigInt;
  }
  // Python's int, without bool.
  bool is_integer() const { return kind_ == ValueKind::Int || kind_ == ValueKind::BigInt; }
  bool is_string() const { return kind_ == ValueKind::String; }
  bool is_list() const { return kind_ == ValueKind::List; }
  bool is_tuple() const;
  bool is_dict() const { return kind_ == ValueKind::Dict; }
  bool is_callable() const { return kind_ == ValueKind::Callable; }
  bool is_safe() const { return safe_; }

  bool as_bool() const { return scalar_.b; }
  std::int64_t as_int() const { return kind_ == ValueKind::Bool ? (scalar_.b ? 1 : 0) : scalar_.i; }
  double as_float() const;  // any number; an integer beyond a double's range fails (OverflowError)
  const BigInt& as_big() const { return *static_cast<const BigInt*>(heap_.get()); }
  std::string_view as_string() const {
    return heap_ ? std::string_view(*static_cast<const std::string*>(heap_.get())) : std::string_view(scalar_.text, text_size_);
  }
  // Lists and dicts made from a render's JSON variables convert their
  // children on first access; these accessors do that conversion.
  List& as_list() const;
  Dict& as_dict() const;
  // The JSON a list or dict still stands for, before its first access (null
  // once converted, or for containers the template made).
  const nlohmann::ordered_json* pending_json() const;
  // Items of a list or entries of a dict, without converting it.
  std::size_t container_size() const;
  const Callable& as_callable() const { return *static_cast<const Callable*>(heap_.get()); }
  Namespace& as_namespace() const { return *static_cast<Namespace*>(heap_.get()); }
  LoopState& as_loop() const { return *static_cast<LoopState*>(heap_.get()); }
  Iterator& as_iterator() const { return *static_cast<Iterator*>(heap_.get()); }
  EngineObject& as_object() const { return *static_cast<EngineObject*>(heap_.get()); }
  // Why an undefined value is undefined ("'x' is undefined"), or empty.
  std::string undefined_hint() const;
  bool is_unsafe_undefined() const { return kind_ == ValueKind::Undefined && owner_ == kUnsafeOwner; }

  // The text of a string that no other value shares, which an operation may
  // then extend in place; null otherwise.
  std::string* unshared_string() {
    return kind_ == ValueKind::String && heap_ && heap_.use_count() == 1 ? static_cast<std::string*>(heap_.get()) : nullptr;
  }

  // Same object (Python's `is`): the same heap object, or a string borrowed
  // from the same text (two lookups of one JSON string).
  bool same_object(const Value& other) const {
    if (kind_ != other.kind_) return false;
    if (heap_ || other.heap_) return heap_ == other.heap_;
    return kind_ == ValueKind::String && scalar_.text == other.scalar_.text && text_size_ == other.text_size_;
  }

 private:
  explicit Value(ValueKind kind) : kind_(kind) {}

  static constexpr std::size_t kMaxBorrowedSize = UINT32_MAX;
  void set_text(std::string_view text) {
    scalar_.text = text.data();
    text_size_ = static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), kMaxBorrowedSize));
  }
  std::string_view text() const { return {scalar_.text, text_size_}; }

  ValueKind kind_ = ValueKind::Undefined;
  bool safe_ = false;
  std::uint8_t owner_ = 0;  // undefined members: 1 + the owner's kind, tuple and Markup flags
  static constexpr std::uint8_t kParameterOwner = 0xFF;
  static constexpr std::uint8_t kUnsafeOwner = 0xFE;
  std::uint32_t text_size_ = 0;  // of scalar_.text
  union Scalar {
    bool b;
    std::int64_t i;
    double f;
    const char* text;  // borrowed strings; the name of an undefined variable
  } scalar_{};
  std::shared_ptr<void> heap_;
};

// Containers take their children apart iteratively when they die, so a
// value nested a million levels deep does not exhaust the stack.
struct List {
  List() = default;
  List(std::vector<Value> values, bool tuple) : items(std::move(values)), is_tuple(tuple) {}
  List(const List&) = default;
  List& operator=(const List&) = default;
  ~List();

  std::vector<Value> items;
  bool is_tuple = false;
  bool is_group = false;  // groupby's (grouper, list) pairs, with those attribute names
  bool mutated = false;  // registered to be emptied when the render ends
  const nlohmann::ordered_json* pending = nullptr;  // JSON array whose items are not converted yet
};

// A dict that keeps insertion order. Keys are compared with Python's
// equality (1 == 1.0 == True); lookups by string key take a fast path. A few
// entries are searched in order; a dict that grows past kIndexFrom entries
// (a template building a set or a map in a loop) is hashed, so that growing
// it to n entries costs n steps, not n^2.
struct Dict {
  using Entry = std::pair<Value, Value>;

  Dict() = default;
  Dict(const Dict& other);
  Dict(Dict&&) noexcept = default;
  Dict& operator=(const Dict& other);
  Dict& operator=(Dict&&) noexcept = default;
  ~Dict();

  bool mutated = false;  // registered to be emptied when the render ends
  const nlohmann::ordered_json* pending = nullptr;  // JSON object whose members are not converted yet

  const std::vector<Entry>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }
  const Value* find(std::string_view key) const;
  const Value* find(const Value& key) const;
  // Inserts or replaces, keeping the position of an existing key.
  void set(Value key, Value value);
  // Appends an entry whose key the dict does not hold (a JSON object's member).
  void append_new(Value key, Value value);
  bool erase(const Value& key);
  // Removes the last entry (popitem).
  Entry pop_back();
  void clear();
  void reserve(std::size_t n) { entries_.reserve(n); }

 private:
  struct Index;
  static constexpr std::size_t kIndexFrom = 8;
  std::size_t position_of(const Value& key) const;
  std::size_t position_of(std::string_view key) const;
  void index_last();

  struct IndexDeleter {
    void operator()(Index* index) const;
  };
  std::vector<Entry> entries_;
  std::unique_ptr<Index, IndexDeleter> index_;
};

struct Namespace {
  Dict attributes;
};

// A lazily consumed sequence: the items are computed up front, but like a
// Python generator it can be iterated only once, and a failure met while
// producing the items is raised only when iteration reaches it.
struct Iterator {
  ~Iterator();
  std::vector<Value> items;
  std::size_t position = 0;
  std::exception_ptr pending_error;  // raised when iteration reaches the end
  std::string description = "generator object";
};

struct CallArgs;
class Interpreter;

// Engine objects with attributes and methods of their own (cycler).
class EngineObject {
 public:
  virtual ~EngineObject() = default;
  virtual std::string type_name() const = 0;
  virtual std::string repr() const { return "<" + type_name() + " object>"; }
  // The attribute `name`, or an undefined value.
  virtual Value attribute(std::string_view name) const = 0;
  virtual bool has_method(std::string_view name) const = 0;
  virtual Value call_method(Interpreter& interpreter, std::string_view name, CallArgs& args) = 0;
};

// How deep the value walks below (repr, equality, ordering, JSON) may go
// before they fail with an error instead of recursing further.
inline constexpr int kMaxValueDepth = 512;

// Marks one level of a recursive walk over a value; throws a template error
// past kMaxValueDepth levels.
struct ValueWalk {
  ValueWalk();
  ~ValueWalk();
  ValueWalk(const ValueWalk&) = delete;
  ValueWalk& operator=(const ValueWalk&) = delete;
};

// Python's equality: 1 == 1.0 == True, containers compare by content.
bool values_equal(const Value& a, const Value& b);
// A hash that agrees with values_equal for hashable values (equal numbers of
// any type hash alike).
std::size_t hash_value(const Value& v);
// Fails as Python's hash() does for a list, a dict, or a tuple holding one.
// Dict lookups other than subscripts, `in` a dict and `unique` hash their key.
void require_hashable(const Value& key);
// Whether the engine can iterate the value (Jinja2's `iterable` test).
bool is_iterable(const Value& v);
// Python's truth value; undefined is false.
bool truthy(const Value& v);
// Python's str() and repr() of a value.
std::string to_str(const Value& v);
void append_str(std::string& out, const Value& v);
std::string to_repr(const Value& v);
// Python's repr() of a str holding this text.
void append_string_repr(std::string& out, std::string_view s);
void append_repr(std::string& out, const Value& v);
// Python's name for the type, as in "'int' object is not iterable".
std::string type_name(const Value& v);
// Python's float repr: shortest form that round-trips, with ".0" or an exponent.
void append_float_repr(std::string& out, double f);
// Python's str.isprintable for one code point.
bool is_printable(char32_t cp);
// Code points in a string value (strings hold UTF-8).
std::size_t string_length(std::string_view s);

}  // namespace zelvan_orvale::jinja
