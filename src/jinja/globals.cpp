// The global functions every template sees: range, dict, namespace, cycler,
// joiner, and the two chat hosts add: raise_exception and strftime_now.
#include "jinja/block_pool.hpp"
#include "jinja/interpreter.hpp"
#include "jinja/python_format.hpp"
#include "jinja/registry.hpp"

namespace zelvan_orvale::jinja {
namespace {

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

std::int64_t range_argument(const Value& v) {
  if (v.is_int() || v.is_bool()) return v.as_int();
  if (v.kind() == ValueKind::BigInt) fail(ErrorKind::Overflow, "Python int too large to convert to C ssize_t");
  fail(ErrorKind::Type, "'" + type_name(v) + "' object cannot be interpreted as an integer");
}

// range() as Jinja2's sandbox offers it: refused beyond the size limit.
Value g_range(Interpreter& interpreter, CallArgs& args) {
  if (!args.keyword.empty()) fail(ErrorKind::Type, "range() takes no keyword arguments");
  std::size_t n = args.positional.size();
  if (n == 0 || n > 3) fail(ErrorKind::Type, "range expected at most 3 arguments, got " + std::to_string(n));
  std::int64_t start = 0, stop, step = 1;
  if (n == 1) {
    stop = range_argument(args.positional[0]);
  } else {
    start = range_argument(args.positional[0]);
    stop = range_argument(args.positional[1]);
    if (n == 3) step = range_argument(args.positional[2]);
  }
  if (step == 0) fail(ErrorKind::Value, "range() arg 3 must not be zero");
  // The distance is computed unsigned: it fits even when start and stop are far apart.
  std::uint64_t count = 0;
  if (step > 0 && start < stop) {
    count = (static_cast<std::uint64_t>(stop) - static_cast<std::uint64_t>(start) - 1) / static_cast<std::uint64_t>(step) + 1;
  } else if (step < 0 && start > stop) {
    count = (static_cast<std::uint64_t>(start) - static_cast<std::uint64_t>(stop) - 1) / (0 - static_cast<std::uint64_t>(step)) + 1;
  }
  std::size_t limit = interpreter.context().limits.max_range;
  if (count > limit) {
    fail(ErrorKind::Overflow, "Range too big. The sandbox blocks ranges larger than MAX_RANGE (" + std::to_string(limit) + ").");
  }
  std::vector<Value> items;
  items.reserve(count);
  std::int64_t current = start;
  for (std::uint64_t i = 0; i < count; ++i, current += step) items.push_back(Value::integer(current));
  return Value::list(std::move(items));
}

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
    if (name == "current") return items_[position_];
    if (name == "items") return Value::list(items_);
    return Value::undefined();
  }
  bool has_method(std::string_view name) const override { return name == "next" || name == "reset"; }
  Value call_method(Interpreter&, std::string_view name, CallArgs& args) override {
    BoundArguments a(std::string(name), args, {});
    if (name == "reset") {
      position_ = 0;
      return Value::none();
    }
    Value current = items_[position_];
    position_ = (position_ + 1) % items_.size();
    return current;
  }

 private:
  std::vector<Value> items_;
  std::size_t position_ = 0;
};

Value g_cycler(Interpreter&, CallArgs& args) {
  if (args.positional.empty()) fail(ErrorKind::Runtime, "at least one item has to be provided");
  return Value::object(make_pooled<Cycler>(std::move(args.positional)));
}

class Joiner final : public Callable {
 public:
  explicit Joiner(std::string separator) : separator_(std::move(separator)) {}
  Value call(Interpreter&, CallArgs& args) const override {
    BoundArguments a("joiner", args, {});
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
  return Value::callable(make_pooled<Joiner>(a.get(0) ? to_str(*a.get(0)) : ", "));
}

Value g_raise_exception(Interpreter&, CallArgs& args) {
  BoundArguments a("raise_exception", args, {"message"});
  fail(ErrorKind::Raised, a.get(0) ? to_str(*a.get(0)) : "");
}

Value g_strftime_now(Interpreter& interpreter, CallArgs& args) {
  BoundArguments a("strftime_now", args, {"format"}, 1);
  return Value::string(format_time(to_str(*a.get(0)), interpreter.context().now()));
}

}  // namespace

void register_builtin_globals(Registry& registry) {
  const std::pair<const char*, BuiltinFunction::Body> table[] = {
      {"range", g_range},   {"dict", g_dict},     {"namespace", g_namespace},
      {"cycler", g_cycler}, {"joiner", g_joiner}, {"raise_exception", g_raise_exception},
      {"strftime_now", g_strftime_now},
  };
  for (const auto& [name, body] : table) registry.globals[name] = Value::callable(std::make_shared<BuiltinFunction>(name, body));
}

}  // namespace zelvan_orvale::jinja
