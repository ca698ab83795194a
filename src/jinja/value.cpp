/*
 * Implements the runtime value type: named constructors place each heap payload (hint string,
 * list, tuple, dict, callable, namespace, loop, iterator, object) behind one shared `heap_`
 * pointer, with scalars held inline. The file also holds the insertion-ordered `Dict` and its
 * lazily built hash index, Python-style equality and hashing in which equal numbers of different
 * types compare and hash alike, and truthiness. Container destruction is bounded in depth through
 * thread-local teardown state. It also renders Python-style `str` and `repr` text, guarding
 * against self-containing containers. `ValueWalk` counts recursive walks per thread so that
 * equality, hashing and printing fail with a limit error instead of overflowing the stack.
 */
#include "jinja/value.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "integers/int64.hpp"
#include "jinja/block_pool.hpp"
#include "jinja/callable.hpp"
#include "jinja/error.hpp"
#include "jinja/integer.hpp"
#include "jinja/json.hpp"
#include "jinja/loop.hpp"
#include "text/shortest_double.hpp"
#include "text/utf8.hpp"

namespace zelvan_orvale::jinja {

// The hint lives in `heap_`, and `undefined_hint` returns it before looking at any owner code or
// name.
Value Value::undefined_with_hint(std::string hint) {
  Value v;
  v.heap_ = make_pooled<std::string>(std::move(hint));
  return v;
}

// The owner slot carries the `kUnsafeOwner` marker on top of the hint. Because `undefined_hint`
// checks `heap_` first, the hint text stays the one given here.
Value Value::unsafe_undefined(std::string hint) {
  Value v = undefined_with_hint(std::move(hint));
  v.owner_ = kUnsafeOwner;
  return v;
}

namespace {
// An owner code packs the owner's kind into the low six bits, plus these two flags for tuple and
// Markup.
constexpr std::uint8_t kTupleFlag = 0x40;
constexpr std::uint8_t kSafeFlag = 0x80;

// Python's name for an object in "has no attribute" messages, from the
// compact owner code of an undefined member.
std::string owner_description(std::uint8_t code) {
  // Masks off the tuple and safe flags to recover the kind.
  auto kind = static_cast<ValueKind>(code & 0x3F);
  switch (kind) {
    case ValueKind::None: return "None";
    case ValueKind::String: return (code & kSafeFlag) ? "Markup object" : "str object";
    case ValueKind::List: return (code & kTupleFlag) ? "tuple object" : "list object";
    case ValueKind::Bool: return "bool object";
    case ValueKind::Int: return "int object";
    case ValueKind::Float: return "float object";
    case ValueKind::BigInt: return "int object";
    case ValueKind::Dict: return "dict object";
    case ValueKind::Namespace: return "Namespace object";
    case ValueKind::Loop: return "LoopContext object";
    case ValueKind::Iterator: return "generator object";
    default: return "object";
  }
}
}  // namespace

// One is added to the packed code so that zero can still mean "no owner"; `undefined_hint`
// subtracts it again before decoding.
Value Value::undefined_member(const Value& owner, std::string_view name) {
  Value v = undefined_name(name);
  v.owner_ = static_cast<std::uint8_t>(1 + (static_cast<std::uint8_t>(owner.kind_) | (owner.is_tuple() ? kTupleFlag : 0) |
                                            (owner.safe_ ? kSafeFlag : 0)));
  return v;
}

// Precedence runs as follows: an explicit hint wins; no name gives an empty hint; then the
// parameter message, then the attribute message built from the owner code, then the plain
// undefined-name message.
std::string Value::undefined_hint() const {
  if (kind_ != ValueKind::Undefined) return {};
  if (heap_) return *static_cast<const std::string*>(heap_.get());
  if (!scalar_.text) return {};
  std::string name(text());
  if (owner_ == kParameterOwner) return "parameter '" + name + "' was not provided";
  if (owner_) return "'" + owner_description(static_cast<std::uint8_t>(owner_ - 1)) + "' has no attribute '" + name + "'";
  return "'" + name + "' is undefined";
}

Value Value::string(std::string text, bool safe) {
  Value v(ValueKind::String);
  v.heap_ = make_pooled<std::string>(std::move(text));
  v.safe_ = safe;
  return v;
}

// `heap_` holds a non-const shared pointer, so the constness is cast away to store the integer.
// The same applies to `callable`.
Value Value::big_integer(std::shared_ptr<const BigInt> i) {
  Value v(ValueKind::BigInt);
  v.heap_ = std::const_pointer_cast<BigInt>(std::move(i));
  return v;
}

Value Value::list(std::vector<Value> items) {
  Value v(ValueKind::List);
  v.heap_ = make_pooled<List>(std::move(items), false);
  return v;
}

Value Value::tuple(std::vector<Value> items) {
  Value v(ValueKind::List);
  v.heap_ = make_pooled<List>(std::move(items), true);
  return v;
}

Value Value::dict(Dict d) {
  Value v(ValueKind::Dict);
  v.heap_ = make_pooled<Dict>(std::move(d));
  return v;
}

Value Value::callable(std::shared_ptr<const Callable> fn) {
  Value v(ValueKind::Callable);
  v.heap_ = std::const_pointer_cast<Callable>(std::move(fn));
  return v;
}

Value Value::namespace_object(std::shared_ptr<Namespace> ns) {
  Value v(ValueKind::Namespace);
  v.heap_ = std::move(ns);
  return v;
}

Value Value::loop(std::shared_ptr<LoopState> state) {
  Value v(ValueKind::Loop);
  v.heap_ = std::move(state);
  return v;
}

Value Value::iterator(std::shared_ptr<Iterator> it) {
  Value v(ValueKind::Iterator);
  v.heap_ = std::move(it);
  return v;
}

Value Value::object(std::shared_ptr<EngineObject> obj) {
  Value v(ValueKind::Object);
  v.heap_ = std::move(obj);
  return v;
}

// The kind is checked first because `heap_` is cast to a `List` only when the kind is List.
bool Value::is_tuple() const { return kind_ == ValueKind::List && static_cast<const List*>(heap_.get())->is_tuple; }

// A list that still holds pending JSON is converted on first access, so a const accessor may
// change the stored representation.
List& Value::as_list() const {
  auto& list = *static_cast<List*>(heap_.get());
  if (list.pending) convert_pending(list);
  return list;
}

Dict& Value::as_dict() const {
  auto& dict = *static_cast<Dict*>(heap_.get());
  if (dict.pending) convert_pending(dict);
  return dict;
}

// Returns null for other kinds and for containers already converted, which lets callers read
// JSON-backed data without forcing conversion.
const nlohmann::ordered_json* Value::pending_json() const {
  if (kind_ == ValueKind::List) return static_cast<const List*>(heap_.get())->pending;
  if (kind_ == ValueKind::Dict) return static_cast<const Dict*>(heap_.get())->pending;
  return nullptr;
}

// Precondition: the value is a list or dict. Anything that is not a list is read as a `Dict`. The
// pending JSON is counted directly, without converting it.
std::size_t Value::container_size() const {
  if (const nlohmann::ordered_json* json = pending_json()) return json->size();
  if (kind_ == ValueKind::List) return static_cast<const List*>(heap_.get())->items.size();
  return static_cast<const Dict*>(heap_.get())->size();
}

// Non-numeric kinds yield 0.0 instead of failing.
double Value::as_float() const {
  switch (kind_) {
    case ValueKind::Float: return scalar_.f;
    case ValueKind::Int: return static_cast<double>(scalar_.i);
    case ValueKind::Bool: return scalar_.b ? 1.0 : 0.0;
    case ValueKind::BigInt: return integer_to_double(as_big().value);
    default: return 0.0;
  }
}

// ---------------------------------------------------------------- teardown

namespace {

// Containers die recursively down to kDirectTeardownLevels levels; below
// that their children wait in a list that the container at that level
// drains, so destruction never recurses deeper.
constexpr int kDirectTeardownLevels = 32;
// Depth of nested container destructors running directly on this thread.
thread_local int teardown_depth = 0;
// Set only while a container at the depth limit is draining its deferred children. Deeper
// destructors append to this list instead of recursing.
thread_local std::vector<Value>* pending_teardown = nullptr;

// Scalars and strings own no values, so they can die where they are.
bool owns_values(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Undefined:
    case ValueKind::None:
    case ValueKind::Bool:
    case ValueKind::Int:
    case ValueKind::Float:
    case ValueKind::BigInt:
    case ValueKind::String: return false;
    default: return true;
  }
}

// The first 32 levels destroy children in place. Past that, a container either hands its
// value-owning children to the list already being drained, or becomes the drainer itself.
// Non-owning children stay in their container and die with it normally.
template <class ForEachChild>
void release_children(ForEachChild&& for_each_child) {
  if (teardown_depth < kDirectTeardownLevels) {
    ++teardown_depth;
    // Moving the child into a local destroys it right here, while the depth is raised, so its own
    // children see the deeper level.
    for_each_child([](Value& child) { Value dying = std::move(child); });
    --teardown_depth;
    return;
  }
  // Deeper destructor inside a drain: defers its children to the outer list and returns, so stack
  // depth stays bounded.
  if (pending_teardown) {
    for_each_child([](Value& child) {
      if (owns_values(child)) pending_teardown->push_back(std::move(child));
    });
    return;
  }
  std::vector<Value> pending;
  pending_teardown = &pending;
  for_each_child([&pending](Value& child) {
    if (owns_values(child)) pending.push_back(std::move(child));
  });
  while (!pending.empty()) {
    // Each value is moved out before `pop_back`, so its destructor runs after the vector shrinks.
    // That destructor may push more children onto `pending`, which is why the loop runs until the
    // list is empty.
    Value last = std::move(pending.back());
    pending.pop_back();
  }
  // Cleared so that a later teardown at the limit starts its own drain.
  pending_teardown = nullptr;
}

template <class Visit>
void for_each_item(std::vector<Value>& items, Visit&& visit) {
  for (Value& v : items) visit(v);
}

}  // namespace

List::~List() {
  if (items.empty()) return;
  // Teardown work is skipped when the list holds nothing.
  release_children([this](auto&& visit) { for_each_item(items, visit); });
}

Dict::~Dict() {
  if (entries_.empty()) return;
  // Keys are visited as well as values, because a tuple key can own nested values too.
  release_children([this](auto&& visit) {
    for (auto& [k, v] : entries_) {
      visit(k);
      visit(v);
    }
  });
}

Iterator::~Iterator() {
  if (items.empty()) return;
  release_children([this](auto&& visit) { for_each_item(items, visit); });
}

// ---------------------------------------------------------------- Dict

// Open addressing over the entries: a slot holds an entry's position + 1, or
// 0 when empty, and is found from the hash of the entry's key by linear
// probing. At most half the slots are used.
struct Dict::Index {
  // Position sentinel returned by `find` and every `position_of`.
  static constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

  std::vector<std::size_t> hashes;  // of each entry's key, by position
  // The size is always a power of two, at least 16, so `mask()` can replace a modulo.
  std::vector<std::size_t> slots;

  explicit Index(const std::vector<Entry>& entries) { rebuild(entries); }

  std::size_t mask() const { return slots.size() - 1; }

  void rebuild(const std::vector<Entry>& entries) {
    hashes.clear();
    // Reserving to the entries' capacity lets later `add` calls append hashes without reallocating
    // as long as the entries don't.
    hashes.reserve(entries.capacity());
    for (const auto& entry : entries) hashes.push_back(hash_value(entry.first));
    place_all();
  }

  // Picks the smallest power of two, from 16 up, holding twice the entries. For 20 entries: 16 <
  // 40, 32 < 40, so 64 slots.
  void place_all() {
    std::size_t size = 16;
    while (size < hashes.size() * 2) size *= 2;
    slots.assign(size, 0);
    for (std::size_t i = 0; i < hashes.size(); ++i) place(i);
  }

  // Linear probing always finds an empty slot, because at most half the slots are in use.
  void place(std::size_t position) {
    std::size_t slot = hashes[position] & mask();
    while (slots[slot] != 0) slot = (slot + 1) & mask();
    slots[slot] = position + 1;
  }

  // Grows once the new entry would make more than half the slots used. With 16 slots, the 9th
  // entry gives 18 > 16, so everything is re-placed into 32 slots.
  void add(const std::vector<Entry>& entries) {  // the last entry is new
    hashes.push_back(hash_value(entries.back().first));
    if (hashes.size() * 2 > slots.size()) {
      place_all();
    } else {
      place(hashes.size() - 1);
    }
  }

  template <class Matches>
  std::size_t find(std::size_t hash, Matches&& matches) const {
    // The probe stops at the first empty slot. The stored hash is compared before the costlier
    // `matches` callback.
    for (std::size_t slot = hash & mask(); slots[slot] != 0; slot = (slot + 1) & mask()) {
      std::size_t position = slots[slot] - 1;
      if (hashes[position] == hash && matches(position)) return position;
    }
    return kNotFound;
  }

  // Removes the last entry's slot, moving later slots of its probe run back
  // so that every entry stays reachable from its home slot.
  void remove_last() {
    std::size_t position = hashes.size() - 1;
    std::size_t hole = hashes[position] & mask();
    while (slots[hole] != position + 1) hole = (hole + 1) & mask();
    for (std::size_t next = (hole + 1) & mask(); slots[next] != 0; next = (next + 1) & mask()) {
      std::size_t home = hashes[slots[next] - 1] & mask();
      // An entry whose home slot lies cyclically in (hole, next] would become unreachable if moved
      // before its home, so it stays put. Any other entry moves back into the hole, and its old
      // slot becomes the new hole.
      bool home_between = hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
      if (home_between) continue;
      slots[hole] = slots[next];
      hole = next;
    }
    slots[hole] = 0;
    // The hash is dropped last, because the loop above reads the removed entry's own hash.
    hashes.pop_back();
  }
};

// The index is copied deeply, so each dict owns its own slot table.
Dict::Dict(const Dict& other)
    : mutated(other.mutated),
      pending(other.pending),
      entries_(other.entries_),
      index_(other.index_ ? new Index(*other.index_) : nullptr) {}

// Defined here, where `Index` is a complete type, so `delete` runs its destructor.
void Dict::IndexDeleter::operator()(Index* index) const { delete index; }

Dict& Dict::operator=(const Dict& other) {
  // Builds a full copy, then move-assigns it. The self-assignment check skips a pointless copy.
  if (this != &other) *this = Dict(other);
  return *this;
}

std::size_t Dict::position_of(std::string_view key) const {
  if (index_) {
    // `std::hash<std::string_view>` must match `hash_value` for strings, or indexed string lookups
    // would miss keys stored as values.
    return index_->find(std::hash<std::string_view>{}(key), [&](std::size_t i) {
      const Value& k = entries_[i].first;
      return k.is_string() && k.as_string() == key;
    });
  }
  // Small dicts with no index are scanned in order. Non-string keys never match a text key.
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Value& k = entries_[i].first;
    if (k.is_string() && k.as_string() == key) return i;
  }
  return Index::kNotFound;
}

std::size_t Dict::position_of(const Value& key) const {
  // String keys go through the text overload, so both overloads agree for strings.
  if (key.is_string()) return position_of(key.as_string());
  // Uses Python equality, so keys such as 1 and 1.0 find the same entry; `hash_value` hashes them
  // alike.
  if (index_) return index_->find(hash_value(key), [&](std::size_t i) { return values_equal(entries_[i].first, key); });
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (values_equal(entries_[i].first, key)) return i;
  }
  return Index::kNotFound;
}

const Value* Dict::find(std::string_view key) const {
  std::size_t i = position_of(key);
  return i == Index::kNotFound ? nullptr : &entries_[i].second;
}

const Value* Dict::find(const Value& key) const {
  std::size_t i = position_of(key);
  return i == Index::kNotFound ? nullptr : &entries_[i].second;
}

// The index is built only once the entry count exceeds `kIndexFrom`. From then on it is updated
// with each append.
void Dict::index_last() {
  if (index_) {
    index_->add(entries_);
  } else if (entries_.size() > kIndexFrom) {
    index_.reset(new Index(entries_));
  }
}

// When the key already exists, only the value is replaced. The entry keeps its position and its
// original key object.
void Dict::set(Value key, Value value) {
  std::size_t i = position_of(key);
  if (i != Index::kNotFound) {
    entries_[i].second = std::move(value);
    return;
  }
  append_new(std::move(key), std::move(value));
}

// Does not look the key up, so the key must not already be present.
void Dict::append_new(Value key, Value value) {
  entries_.emplace_back(std::move(key), std::move(value));
  index_last();
}

bool Dict::erase(const Value& key) {
  std::size_t i = position_of(key);
  if (i == Index::kNotFound) return false;
  // Removing the last entry is cheap through `remove_last`. Any other position shifts later
  // entries, so the whole index is rebuilt.
  if (i + 1 == entries_.size()) {
    pop_back();
    return true;
  }
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
  if (index_) index_->rebuild(entries_);
  return true;
}

// Precondition: the dict is not empty. The index slot is removed before the entry itself.
Dict::Entry Dict::pop_back() {
  if (index_) index_->remove_last();
  Entry last = std::move(entries_.back());
  entries_.pop_back();
  return last;
}

void Dict::clear() {
  entries_.clear();
  // The index is dropped with the entries. It is built again once the size passes `kIndexFrom`.
  index_.reset();
}

// ---------------------------------------------------------------- equality, truth

namespace {

bool lists_equal(const List& a, const List& b) {
  // Identical objects are equal without walking them. This also ends comparisons of a container
  // with itself.
  if (&a == &b) return true;
  if (a.items.size() != b.items.size()) return false;
  // Counts one nesting level, so deeply nested comparisons fail with a limit error instead of
  // exhausting the stack.
  ValueWalk walk;
  for (std::size_t i = 0; i < a.items.size(); ++i) {
    // Items that share an object are skipped without recursing into them.
    if (!a.items[i].same_object(b.items[i]) && !values_equal(a.items[i], b.items[i])) return false;
  }
  return true;
}

bool dicts_equal(const Dict& a, const Dict& b) {
  if (&a == &b) return true;
  // With equal sizes, finding every key of `a` in `b` with an equal value is enough. Insertion
  // order is ignored.
  if (a.size() != b.size()) return false;
  ValueWalk walk;
  for (const auto& [k, v] : a.entries()) {
    const Value* other = b.find(k);
    if (!other || !values_equal(v, *other)) return false;
  }
  return true;
}

}  // namespace

namespace {
// Counts the nesting of recursive value walks on this thread.
thread_local int walk_depth = 0;
}  // namespace

ValueWalk::ValueWalk() {
  // The counter is restored before failing, because an object whose constructor does not finish is
  // never destroyed.
  if (++walk_depth > kMaxValueDepth) {
    --walk_depth;
    fail(ErrorKind::Limit, "value nested too deeply (more than " + std::to_string(kMaxValueDepth) + " levels)");
  }
}

ValueWalk::~ValueWalk() { --walk_depth; }

// Dicts and lists are rejected. A tuple is hashable only if every item is, checked recursively and
// depth-limited.
void require_hashable(const Value& key) {
  if (key.is_dict()) fail(ErrorKind::Type, "unhashable type: 'dict'");
  if (!key.is_list()) return;
  if (!key.is_tuple()) fail(ErrorKind::Type, "unhashable type: 'list'");
  ValueWalk walk;
  for (const Value& item : key.as_list().items) require_hashable(item);
}

namespace {

// Equality of two numbers one of which is a BigInt: never an Int or a bool
// (those fit in 64 bits), and a float only when exactly equal.
bool big_number_equal(const Value& a, const Value& b) {
  if (a.kind() == ValueKind::BigInt && b.kind() == ValueKind::BigInt) return a.as_big().value == b.as_big().value;
  const Value& big = a.kind() == ValueKind::BigInt ? a : b;
  const Value& other = a.kind() == ValueKind::BigInt ? b : a;
  // NaN is excluded before the exact integer-to-float comparison.
  return other.is_float() && !std::isnan(other.as_float()) && compare_integer_float(big.as_big().value, other.as_float()) == 0;
}

}  // namespace

bool values_equal(const Value& a, const Value& b) {
  if (a.is_number() && b.is_number()) {
    // Mixed numeric types compare by value: an Int equals a Float holding the same integer, and a
    // BigInt equals only an exactly equal float or BigInt.
    if (a.kind() == ValueKind::BigInt || b.kind() == ValueKind::BigInt) return big_number_equal(a, b);
    if (a.is_float() && b.is_float()) return a.as_float() == b.as_float();
    if (a.is_float() || b.is_float()) return compare_int_float(a.is_float() ? b : a, a.is_float() ? a : b) == 0;
    return a.as_int() == b.as_int();
  }
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case ValueKind::Undefined:
    // Any two undefined values are equal, as are any two Nones.
    case ValueKind::None: return true;
    case ValueKind::String: return a.as_string() == b.as_string();
    // A tuple never equals a list with the same items.
    case ValueKind::List: return a.is_tuple() == b.is_tuple() && lists_equal(a.as_list(), b.as_list());
    case ValueKind::Dict: return dicts_equal(a.as_dict(), b.as_dict());
    case ValueKind::Namespace: return a.same_object(b);
    // Callables, loops, iterators, objects and namespaces are equal only when they are the same
    // object.
    default: return a.same_object(b);
  }
}

namespace {

// Equal numbers hash alike whatever their type: an integral value hashes its
// magnitude modulo the Mersenne prime 2^61 - 1 (a double beyond 64 bits, m *
// 2^e, as (m mod p) * 2^(e mod 61), since 2^61 = 1 mod p), with its sign.
constexpr std::uint64_t kHashModulus = (std::uint64_t{1} << 61) - 1;

// Spreads high bits into the low ones, which matters because the dict index takes slots from the
// low bits through `mask()`.
std::size_t mix(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  return static_cast<std::size_t>(x);
}

// The residue is below 2^61, so doubling it cannot overflow. Zero carries no sign bit, so 0 and
// -0.0 hash alike.
std::size_t integral_hash(std::uint64_t residue, bool negative) { return mix(residue * 2 + (negative && residue != 0)); }

std::size_t int_hash(std::int64_t i) {
  // Negating in unsigned arithmetic keeps the most negative int64 from overflowing.
  std::uint64_t magnitude = i < 0 ? 0 - static_cast<std::uint64_t>(i) : static_cast<std::uint64_t>(i);
  return integral_hash(magnitude % kHashModulus, i < 0);
}

std::size_t float_hash(double f) {
  // Non-integral and non-finite floats hash their raw bits, since no integer can equal them.
  if (!std::isfinite(f) || f != std::trunc(f)) {
    std::uint64_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return mix(bits);
  }
  // Below 2^63 the conversion is exact, so 3.0 hashes exactly as the Int 3.
  if (std::fabs(f) < 0x1p63) return int_hash(static_cast<std::int64_t>(f));
  int exponent = 0;
  double fraction = std::frexp(std::fabs(f), &exponent);
  // `frexp` gives a fraction in [0.5, 1), so the mantissa is an integer below 2^53 and f equals
  // mantissa * 2^(exponent - 53). For f = 2^64: exponent 65, mantissa 2^52, shift 12. The masked
  // part is 0 and the wrapped part is 2^52 >> 49 = 8, which is 2^64 mod (2^61 - 1).
  auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
  auto shift = static_cast<unsigned>((exponent - 53) % 61);
  // mantissa * 2**shift modulo 2**61 - 1 is a rotation of its 61 bits (mantissa < 2**53).
  std::uint64_t residue = ((mantissa << shift) & kHashModulus) | (mantissa >> (61 - shift));
  return integral_hash(residue, f < 0);
}

}  // namespace

std::size_t hash_value(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Bool:
    // Bool shares the integer hash, so True hashes like 1.
    case ValueKind::Int: return int_hash(v.as_int());
    case ValueKind::Float: return float_hash(v.as_float());
    case ValueKind::BigInt: {
      // The modulus takes 61 bits: more than an unsigned long holds where it is 32 bits.
      static const mpz_class modulus = integers::mpz_from_uint64(kHashModulus);
      const mpz_class& i = v.as_big().value;
      // Takes the residue of the magnitude and passes the sign separately, matching `int_hash` and
      // `float_hash` for the same integral value.
      mpz_class residue = abs(i) % modulus;
      return integral_hash(integers::magnitude_uint64(residue), i < 0);
    }
    case ValueKind::String: return std::hash<std::string_view>{}(v.as_string());
    case ValueKind::List: {
      // Tuples and lists start from different seeds. Each item is then folded in order, so order
      // matters.
      std::uint64_t h = v.is_tuple() ? 0x7475706c65 : 0x6c697374;
      ValueWalk walk;
      for (const Value& item : v.as_list().items) h = mix(h * 31 + hash_value(item));
      return static_cast<std::size_t>(h);
    }
    // All remaining kinds hash to their kind alone. All dicts, for example, collide, and equality
    // separates them.
    default: return static_cast<std::size_t>(v.kind());
  }
}

// Undefined counts as iterable here.
bool is_iterable(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Undefined:
    case ValueKind::String:
    case ValueKind::List:
    case ValueKind::Dict:
    case ValueKind::Iterator: return true;
    default: return false;
  }
}

bool truthy(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Undefined:
    case ValueKind::None: return false;
    case ValueKind::Bool: return v.as_bool();
    case ValueKind::Int: return v.as_int() != 0;
    case ValueKind::Float: return v.as_float() != 0.0;
    // `big_number_equal` treats a BigInt as never fitting in 64 bits, so a BigInt is never zero
    // and is always true.
    case ValueKind::BigInt: return true;
    case ValueKind::String: return !v.as_string().empty();
    case ValueKind::List:
    // Reads the pending JSON size, so testing truth does not convert a JSON-backed container.
    case ValueKind::Dict: return v.container_size() != 0;
    default: return true;
  }
}

// ---------------------------------------------------------------- str and repr

std::size_t string_length(std::string_view s) {
  // The length is in code points. Pure ASCII skips UTF-8 decoding and uses the byte count.
  for (unsigned char c : s) {
    if (c >= 0x80) return text::count_code_points(s);
  }
  return s.size();
}

void append_float_repr(std::string& out, double f) {
  if (std::isnan(f)) {
    out += "nan";
    return;
  }
  if (std::isinf(f)) {
    out += f < 0 ? "-inf" : "inf";
    return;
  }
  // The shortest round-trip digits, then Python's layout: positional for
  // decimal exponents in [-4, 16), scientific otherwise.
  text::ScientificBuffer buffer;
  std::string_view sci = text::shortest_scientific(f, buffer);
  // The shortest form is parsed as sign, digits around a point, then 'e' and a signed decimal
  // exponent.
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  std::size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  if (negative) out += '-';
  // Worked cases: 0.001 has digits "1" and exponent -3, giving "0.001". 123.0 has digits "123" and
  // exponent 2, giving "123.0". 12.5 splits "125" after two digits into "12.5". 1e16 falls outside
  // the range and becomes "1e+16".
  if (exponent >= -4 && exponent < 16) {
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    } else if (static_cast<std::size_t>(exponent) + 1 >= digits.size()) {
      out += digits;
      out.append(static_cast<std::size_t>(exponent) + 1 - digits.size(), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<std::size_t>(exponent) + 1);
      out += '.';
      out.append(digits, static_cast<std::size_t>(exponent) + 1);
    }
    return;
  }
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out.append(digits, 1);
  }
  char exp_buf[16];
  // The exponent has at least two digits, so 1e-05 prints as "1e-05".
  std::snprintf(exp_buf, sizeof exp_buf, "e%c%02d", exponent < 0 ? '-' : '+', exponent < 0 ? -exponent : exponent);
  out += exp_buf;
}

// Python's str.isprintable for one code point, without the full Unicode
// database: controls, separators other than the space, format characters,
// private use and non-characters are not printable.
bool is_printable(char32_t cp) {
  // ASCII controls, DEL, and the C1 controls through the no-break space are not printable.
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0xA0)) return false;
  if (cp == 0xAD) return false;
  if (cp >= 0x600 && cp <= 0x605) return false;
  if (cp == 0x61C || cp == 0x6DD || cp == 0x70F || cp == 0x890 || cp == 0x891 || cp == 0x8E2) return false;
  if (cp == 0x1680 || cp == 0x180E) return false;
  if (cp >= 0x2000 && cp <= 0x200F) return false;
  if (cp >= 0x2028 && cp <= 0x202F) return false;
  if (cp >= 0x205F && cp <= 0x206F) return false;
  if (cp == 0x3000 || cp == 0xFEFF) return false;
  if (cp >= 0xD800 && cp <= 0xF8FF) return false;
  if (cp >= 0xFFF0 && cp <= 0xFFFB) return false;
  if (cp == 0xFFFE || cp == 0xFFFF) return false;
  if (cp == 0x110BD || cp == 0x110CD) return false;
  if (cp >= 0x13430 && cp <= 0x1343F) return false;
  if (cp >= 0x1BCA0 && cp <= 0x1BCA3) return false;
  if (cp >= 0x1D173 && cp <= 0x1D17A) return false;
  if (cp >= 0xE0000 && cp <= 0xE0FFF) return false;
  // Everything from U+F0000 up, the supplementary private-use planes, counts as unprintable.
  if (cp >= 0xF0000) return false;
  return true;
}

void append_string_repr(std::string& out, std::string_view s) {
  bool has_single = s.find('\'') != std::string::npos;
  bool has_double = s.find('"') != std::string::npos;
  // Double quotes are used only when the text has a single quote and no double quote, so "it's"
  // keeps its quotes unescaped.
  char quote = has_single && !has_double ? '"' : '\'';
  out += quote;
  std::size_t pos = 0;
  while (pos < s.size()) {
    // Plain printable ASCII goes out in one piece.
    std::size_t run = pos;
    while (run < s.size()) {
      auto c = static_cast<unsigned char>(s[run]);
      // Stops at controls, non-ASCII bytes, the chosen quote and backslash. Those need the
      // per-code-point handling below.
      if (c < 0x20 || c >= 0x7F || c == static_cast<unsigned char>(quote) || c == '\\') break;
      ++run;
    }
    out.append(s, pos, run - pos);
    pos = run;
    if (pos >= s.size()) break;
    std::size_t len = text::valid_sequence_length(s, pos);
    if (len == 0) {  // stray byte: shown as Python shows a lone surrogate escape
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\udc%02x", static_cast<unsigned char>(s[pos]));
      out += buf;
      ++pos;
      continue;
    }
    std::size_t start = pos;
    char32_t cp = text::decode_at(s, pos);
    // Only the chosen quote is escaped. The other quote character passes through as printable.
    if (cp == static_cast<char32_t>(quote) || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (is_printable(cp)) {
      // Printable code points are copied as their original UTF-8 bytes.
      out.append(s, start, pos - start);
    } else {
      char buf[16];
      if (cp < 0x100) {
        std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
      } else if (cp < 0x10000) {
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
      } else {
        std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp));
      }
      out += buf;
    }
  }
  out += quote;
}

namespace {

// Containers being printed on this thread: Python prints a container that
// contains itself as [...] or {...}.
thread_local std::vector<const void*> printing;

// The walk member is built before the constructor body runs, so if the depth limit fails, nothing
// is pushed onto `printing`.
struct PrintingGuard {
  explicit PrintingGuard(const void* container) : walk() { printing.push_back(container); }
  ~PrintingGuard() { printing.pop_back(); }
  ValueWalk walk;
};

bool already_printing(const void* container) {
  for (const void* p : printing) {
    if (p == container) return true;
  }
  return false;
}

void append_sequence_repr(std::string& out, const List& list) {
  if (already_printing(&list)) {
    // A container that contains itself prints as [...] or (...) at the point of recursion.
    out += list.is_tuple ? "(...)" : "[...]";
    return;
  }
  PrintingGuard guard(&list);
  out += list.is_tuple ? '(' : '[';
  bool first = true;
  for (const Value& item : list.items) {
    if (!first) out += ", ";
    first = false;
    append_repr(out, item);
  }
  // A one-item tuple keeps Python's trailing comma, e.g. (1,).
  if (list.is_tuple && list.items.size() == 1) out += ',';
  out += list.is_tuple ? ')' : ']';
}

void append_dict_repr(std::string& out, const Dict& dict) {
  if (already_printing(&dict)) {
    out += "{...}";
    return;
  }
  PrintingGuard guard(&dict);
  out += '{';
  bool first = true;
  for (const auto& [k, v] : dict.entries()) {
    if (!first) out += ", ";
    first = false;
    append_repr(out, k);
    out += ": ";
    append_repr(out, v);
  }
  out += '}';
}

}  // namespace

void append_repr(std::string& out, const Value& v) {
  switch (v.kind()) {
    case ValueKind::String:
      if (v.is_safe()) {
        out += "Markup(";
        append_string_repr(out, v.as_string());
        out += ')';
      } else {
        append_string_repr(out, v.as_string());
      }
      return;
    case ValueKind::Undefined: out += "Undefined"; return;
    case ValueKind::List:
    case ValueKind::Dict:
      // Pending JSON is printed straight from the JSON, without converting it into values.
      if (const nlohmann::ordered_json* json = v.pending_json()) append_pending_repr(out, *json);
      else if (v.is_list()) append_sequence_repr(out, v.as_list());
      else append_dict_repr(out, v.as_dict());
      return;
    default: append_str(out, v);
  }
}

std::string to_repr(const Value& v) {
  std::string out;
  append_repr(out, v);
  return out;
}

void append_str(std::string& out, const Value& v) {
  switch (v.kind()) {
    // An undefined value prints as empty text.
    case ValueKind::Undefined: return;
    case ValueKind::None: out += "None"; return;
    case ValueKind::Bool: out += v.as_bool() ? "True" : "False"; return;
    case ValueKind::Int: {
      char buf[24];
      // Twenty characters cover any int64 with its sign, so the 24-byte buffer is enough.
      auto r = std::to_chars(buf, buf + sizeof buf, v.as_int());
      out.append(buf, r.ptr);
      return;
    }
    case ValueKind::Float: append_float_repr(out, v.as_float()); return;
    case ValueKind::BigInt: out += integer_digits(v, 10); return;
    case ValueKind::String: out += v.as_string(); return;
    case ValueKind::List:
    // Lists and dicts print as their repr, so strings inside them appear quoted.
    case ValueKind::Dict: append_repr(out, v); return;
    case ValueKind::Callable: out += v.as_callable().repr(); return;
    case ValueKind::Namespace:
      out += "<Namespace ";
      append_dict_repr(out, v.as_namespace().attributes);
      out += '>';
      return;
    case ValueKind::Loop: out += "<LoopContext>"; return;
    case ValueKind::Iterator: out += "<" + v.as_iterator().description + ">"; return;
    case ValueKind::Object: out += v.as_object().repr(); return;
  }
}

std::string to_str(const Value& v) {
  // Strings are copied directly, skipping the append path.
  if (v.is_string()) return std::string(v.as_string());
  std::string out;
  append_str(out, v);
  return out;
}

std::string type_name(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Undefined: return "Undefined";
    case ValueKind::None: return "NoneType";
    case ValueKind::Bool: return "bool";
    case ValueKind::Int: return "int";
    case ValueKind::Float: return "float";
    case ValueKind::BigInt: return "int";
    case ValueKind::String: return v.is_safe() ? "Markup" : "str";
    case ValueKind::List: return v.is_tuple() ? "tuple" : "list";
    case ValueKind::Dict: return "dict";
    case ValueKind::Callable: return v.as_callable().type_name();
    case ValueKind::Namespace: return "Namespace";
    case ValueKind::Loop: return "LoopContext";
    case ValueKind::Iterator: return "generator";
    case ValueKind::Object: return v.as_object().type_name();
  }
  // Reached only for a kind value outside the enumerators.
  return "object";
}

}  // namespace zelvan_orvale::jinja
