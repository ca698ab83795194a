// The global functions every template sees: range, dict, namespace, cycler,
// joiner, and the two chat hosts add: raise_exception and strftime_now.
#include <limits>

#include "integers/int64.hpp"
#include "jinja/block_pool.hpp"
#include "jinja/integer.hpp"
#include "jinja/interpreter.hpp"
#include "jinja/python_format.hpp"
#include "jinja/registry.hpp"

namespace zelvan_orvale::jinja {
namespace {

// Wraps a plain function pointer as a Callable so that every global in the table below shares one
// registration path; the stored name only feeds repr.
class BuiltinFunction final : public Callable {
 public:
  using Body = Value (*)(Interpreter&, CallArgs&);
  BuiltinFunction(std::string name, Body body) : name_(std::move(name)), body_(body) {}
  Value call(Interpreter& interpreter, CallArgs& args) const override { return body_(interpreter, args); }
  std::string repr() const override { return "<function " + name_ + ">"; }

 private:
  std::string name_;
  Body body_;
};

const Value& range_argument(const Value& v) {
  if (!is_integral(v)) fail(ErrorKind::Type, "'" + type_name(v) + "' object cannot be interpreted as an integer");
  return v;
}

// Jinja2's sandbox takes len() of the range first: past what a ssize_t
// holds that is len()'s own OverflowError, else the sandbox's limit.
void check_range_length(bool fits_ssize, std::uint64_t count, std::size_t limit) {
  // The ssize_t check runs before the limit check, so a count too large for 64 bits reports
  // len()'s error rather than the sandbox limit.
  if (!fits_ssize) fail(ErrorKind::Overflow, "Python int too large to convert to C ssize_t");
  if (count > limit) {
    fail(ErrorKind::Overflow, "Range too big. The sandbox blocks ranges larger than MAX_RANGE (" + std::to_string(limit) + ").");
  }
}

// The range of 64-bit bounds, the one templates write.
Value small_range(std::int64_t start, std::int64_t stop, std::int64_t step, std::size_t limit) {
  // Distances and elements are computed unsigned: they fit even when start
  // and stop are far apart, and every element lies between the two.
  std::uint64_t count = 0;
  if (step > 0 && start < stop) {
    // Subtracting 1 before dividing keeps stop excluded. For example, start 0, stop 10, step 3
    // gives (10 - 0 - 1) / 3 + 1 = 4, which yields 0, 3, 6, 9.
    count = (static_cast<std::uint64_t>(stop) - static_cast<std::uint64_t>(start) - 1) / static_cast<std::uint64_t>(step) + 1;
  } else if (step < 0 && start > stop) {
    // The step is negated in unsigned arithmetic, so the most negative int64 step still gives a
    // valid divisor. For example, start 5, stop 0, step -2 gives (5 - 0 - 1) / 2 + 1 = 3, which
    // yields 5, 3, 1.
    count = (static_cast<std::uint64_t>(start) - static_cast<std::uint64_t>(stop) - 1) / (0 - static_cast<std::uint64_t>(step)) + 1;
  }
  // With step 1 and bounds at opposite ends of int64, the count reaches 2^64 - 1, which is more
  // than an ssize_t holds.
  check_range_length(count <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()), count, limit);
  std::vector<Value> items;
  items.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    // The element is built with modular unsigned arithmetic and cast back. Because each element
    // lies between start and stop, the result is the correct signed value even when start + i *
    // step would overflow as signed.
    items.push_back(Value::integer(static_cast<std::int64_t>(static_cast<std::uint64_t>(start) + i * static_cast<std::uint64_t>(step))));
  }
  return Value::list(std::move(items));
}

// A range with a bound or step beyond 64 bits: Python allows it as long as
// it holds few elements.
Value big_range(const mpz_class& start, const mpz_class& stop, const mpz_class& step, std::size_t limit) {
  // The distance is measured in the step's direction; a non-positive distance means an empty range
  // with count 0.
  mpz_class distance = step > 0 ? mpz_class(stop - start) : mpz_class(start - stop);
  mpz_class count = distance > 0 ? mpz_class((distance - 1) / abs(step) + 1) : mpz_class(0);
  bool fits_ssize = integers::fits_int64(count);
  check_range_length(fits_ssize, fits_ssize ? integers::magnitude_uint64(count) : 0, limit);
  std::vector<Value> items;
  // The loop is bounded by the count rather than by comparing current with stop, so it works the
  // same for either sign of step.
  for (mpz_class current = start; items.size() < count; current += step) items.push_back(integer_from_mpz(current));
  return Value::list(std::move(items));
}

// range() as Jinja2's sandbox offers it: refused beyond the size limit.
Value g_range(Interpreter& interpreter, CallArgs& args) {
  if (!args.keyword.empty()) fail(ErrorKind::Type, "range() takes no keyword arguments");
  std::size_t n = args.positional.size();
  if (n == 0 || n > 3) fail(ErrorKind::Type, "range expected at most 3 arguments, got " + std::to_string(n));
  static const Value zero = Value::integer(0), one = Value::integer(1);
  // With a single argument, that argument is stop and start defaults to 0.
  const Value& start = n == 1 ? zero : range_argument(args.positional[0]);
  const Value& stop = range_argument(args.positional[n == 1 ? 0 : 1]);
  const Value& step = n == 3 ? range_argument(args.positional[2]) : one;
  // Zero is refused before any count is derived, because both count formulas divide by the step.
  if (step.kind() != ValueKind::BigInt && step.as_int() == 0) fail(ErrorKind::Value, "range() arg 3 must not be zero");
  std::size_t limit = interpreter.context().limits.max_range;
  // The 64-bit path is taken only when none of the three values is a BigInt; otherwise all three
  // are converted to mpz.
  bool all_small = start.kind() != ValueKind::BigInt && stop.kind() != ValueKind::BigInt && step.kind() != ValueKind::BigInt;
  if (all_small) return small_range(start.as_int(), stop.as_int(), step.as_int(), limit);
  return big_range(to_mpz(start), to_mpz(stop), to_mpz(step), limit);
}

// Shared by dict() and namespace(). The optional positional source is either copied from a dict or
// read as a list of two-element lists, each giving a key and a value.
Dict mapping_arguments(const char* function, CallArgs& args) {
  if (args.positional.size() > 1) fail(ErrorKind::Type, std::string(function) + " expected at most 1 argument");
  Dict dict;
  if (!args.positional.empty()) {
    const Value& source = args.positional[0];
    if (source.is_dict()) {
      dict = source.as_dict();
    } else if (source.is_list()) {
      for (const Value& pair : source.as_list().items) {
        if (!pair.is_list() || pair.as_list().items.size() != 2) fail(ErrorKind::Value, "dictionary update sequence element has wrong length");
        dict.set(pair.as_list().items[0], pair.as_list().items[1]);
      }
    } else {
      fail(ErrorKind::Type, "'" + type_name(source) + "' object is not iterable");
    }
  }
  dict.reserve(dict.size() + args.keyword.size());
  // Keywords are set after the positional source, so a keyword is applied last when it names the
  // same string key.
  for (auto& [k, v] : args.keyword) dict.set(Value::string(k), v);
  return dict;
}

Value g_dict(Interpreter&, CallArgs& args) { return Value::dict(mapping_arguments("dict", args)); }

Value g_namespace(Interpreter&, CallArgs& args) {
  auto ns = make_pooled<Namespace>();
  ns->attributes = mapping_arguments("namespace", args);
  return Value::namespace_object(std::move(ns));
}

class Cycler final : public EngineObject {
 public:
  explicit Cycler(std::vector<Value> items) : items_(std::move(items)) {}
  std::string type_name() const override { return "Cycler"; }
  Value attribute(std::string_view name) const override {
    // g_cycler refuses an empty item list, so indexing by position_ always finds an element.
    if (name == "current") return items_[position_];
    if (name == "items") return Value::list(items_);
    return Value::undefined();
  }
  bool has_method(std::string_view name) const override { return name == "next" || name == "reset"; }
  Value call_method(Interpreter&, std::string_view name, CallArgs& args) override {
    // Binding against no parameter names makes next and reset take no arguments.
    BoundArguments a(std::string(name), args, {});
    if (name == "reset") {
      position_ = 0;
      return Value::none();
    }
    // Any method other than reset behaves as next; has_method admits only next and reset.
    Value current = items_[position_];
    // The position wraps to the start. For example, with 3 items and position 2, the next position
    // is (2 + 1) % 3 = 0.
    position_ = (position_ + 1) % items_.size();
    return current;
  }

 private:
  std::vector<Value> items_;
  std::size_t position_ = 0;
};

Value g_cycler(Interpreter&, CallArgs& args) {
  // Requiring at least one item here keeps Cycler's modulo and indexing away from an empty vector.
  if (args.positional.empty()) fail(ErrorKind::Runtime, "at least one item has to be provided");
  // The positional vector is moved into the cycler, so the call's arguments are not read
  // afterwards.
  return Value::object(make_pooled<Cycler>(std::move(args.positional)));
}

class Joiner final : public Callable {
 public:
  explicit Joiner(std::string separator) : separator_(std::move(separator)) {}
  Value call(Interpreter&, CallArgs& args) const override {
    BoundArguments a("joiner", args, {});
    // The first call returns an empty string and every later call returns the separator. For
    // example, joiner("|") yields "", "|", "|".
    if (!used_) {
      used_ = true;
      return Value::string("");
    }
    return Value::string(separator_);
  }
  std::string repr() const override { return "<Joiner>"; }
  std::string type_name() const override { return "Joiner"; }

 private:
  std::string separator_;
  mutable bool used_ = false;  // a joiner belongs to the one render that made it
};

Value g_joiner(Interpreter&, CallArgs& args) {
  BoundArguments a("joiner", args, {"sep"});
  // When sep is not given, the separator defaults to ", ".
  return Value::callable(make_pooled<Joiner>(a.get(0) ? to_str(*a.get(0)) : ", "));
}

Value g_raise_exception(Interpreter&, CallArgs& args) {
  BoundArguments a("raise_exception", args, {"message"});
  // When no message is given, the error is raised with empty text.
  fail(ErrorKind::Raised, a.get(0) ? to_str(*a.get(0)) : "");
}

Value g_strftime_now(Interpreter& interpreter, CallArgs& args) {
  BoundArguments a("strftime_now", args, {"format"}, 1);
  // The time comes from the interpreter's context rather than from the function itself, so every
  // call in one render reads that context's clock.
  return Value::string(format_time(to_str(*a.get(0)), interpreter.context().now()));
}

}  // namespace

void register_builtin_globals(Registry& registry) {
  const std::pair<const char*, BuiltinFunction::Body> table[] = {
      {"range", g_range},   {"dict", g_dict},     {"namespace", g_namespace},
      {"cycler", g_cycler}, {"joiner", g_joiner}, {"raise_exception", g_raise_exception},
      {"strftime_now", g_strftime_now},
  };
  // Assignment by name replaces any global already registered under the same key.
  for (const auto& [name, body] : table) registry.globals[name] = Value::callable(std::make_shared<BuiltinFunction>(name, body));
}

}  // namespace zelvan_orvale::jinja
