// The built-in tests (`x is defined`, `n is divisibleby 3`), registered by
// name at the bottom.

#include "jinja/interpreter.hpp"
#include "jinja/parser.hpp"
#include "jinja/operators.hpp"
#include "jinja/registry.hpp"
#include "jinja/string_ops.hpp"

namespace zelvan_orvale::jinja {
namespace {

// Binds the call's arguments to the single parameter `name` and returns that value; `test` is the
// test's name, passed to BoundArguments for its reports.
const Value& argument(const CallArgs& args, const char* test, const char* name) {
  BoundArguments a(test, args, {name}, 1);
  return *a.get(0);
}

// The BoundArguments object is discarded, so only its construction matters: it checks `args`
// against an empty parameter list.
void no_arguments(const CallArgs& args, const char* test) { BoundArguments a(test, args, {}); }

bool t_defined(Interpreter&, const Value& v, const CallArgs& args) {
  no_arguments(args, "defined");
  return !v.is_undefined();
}
bool t_undefined(Interpreter&, const Value& v, const CallArgs& args) {
  no_arguments(args, "undefined");
  return v.is_undefined();
}
bool t_none(Interpreter&, const Value& v, const CallArgs& args) {
  no_arguments(args, "none");
  return v.is_none();
}
bool t_boolean(Interpreter&, const Value& v, const CallArgs& args) {
  no_arguments(args, "boolean");
  return v.is_bool();
}
bool t_false(Interpreter&, const Value& v, const CallArgs& args) {
  no_arguments(args, "false");
  // This is true only for a bool holding false, so 0, an empty string and none do not pass, even
  // though they are falsy.
  return v.is_bool() && !v.as_bool();
}
bool t_true(Interpreter&, const Value& v, const CallArgs& args) {
  no_arguments(args, "true");
  return v.is_bool() && v.as_bool();
}
bool t_integer(Interpreter&, const Value& v, const CallArgs& args) {
  no_arguments(args, "integer");
  // Integers and floats are told apart here; `number` accepts both through is_number.
  return v.is_integer();
}
bool t_float(Interpreter&, const Value& v, const CallArgs& args) {
  no_arguments(args, "float");
  return v.is_float();
}
bool t_number(Interpreter&, const Value& v, const CallArgs& args) {
  no_arguments(args, "number");
  return v.is_number();
}
bool t_string(Interpreter&, const Value& v, const CallArgs& args) {
  no_arguments(args, "string");
  return v.is_string();
}
bool t_mapping(Interpreter&, const Value& v, const CallArgs& args) {
  no_arguments(args, "mapping");
  return v.is_dict();
}
// Python's Sequence check as Jinja2 writes it: has a length and item access.
bool t_sequence(Interpreter&, const Value& v, const CallArgs& args) {
  no_arguments(args, "sequence");
  // Dicts count because they have a length and item access. Undefined counts too, because Jinja2's
  // Undefined supports both.
  return v.is_string() || v.is_list() || v.is_dict() || v.is_undefined();
}
bool t_iterable(Interpreter&, const Value& v, const CallArgs& args) {
  no_arguments(args, "iterable");
  return is_iterable(v);
}
bool t_callable(Interpreter&, const Value& v, const CallArgs& args) {
  no_arguments(args, "callable");
  // Jinja2's Undefined defines __call__ (to fail), so Python calls it callable.
  return v.is_callable() || v.kind() == ValueKind::Loop || v.is_undefined();
}
bool t_escaped(Interpreter&, const Value& v, const CallArgs& args) {
  no_arguments(args, "escaped");
  // A plain string fails; only a string carrying the safe mark passes.
  return v.is_string() && v.is_safe();
}

// Jinja2's odd and even tests: `value % 2`, with Python's operator.
Value remainder_of_halving(const Value& v) { return binary_operation(BinaryOp::Mod, v, Value::integer(2)); }

bool t_odd(Interpreter&, const Value& v, const CallArgs& args) {
  no_arguments(args, "odd");
  // The remainder uses Python's `%`, whose result takes the divisor's sign, so -3 % 2 gives 1 and
  // -3 is odd.
  return values_equal(remainder_of_halving(v), Value::integer(1));
}
bool t_even(Interpreter&, const Value& v, const CallArgs& args) {
  no_arguments(args, "even");
  return values_equal(remainder_of_halving(v), Value::integer(0));
}
bool t_divisibleby(Interpreter&, const Value& v, const CallArgs& args) {
  // `num` is the single required argument; the remainder is whatever binary_operation yields for
  // the two kinds given.
  const Value& num = argument(args, "divisibleby", "num");
  // Jinja2's `value % num == 0`, whatever `%` gives (a string % formats).
  return values_equal(binary_operation(BinaryOp::Mod, v, num), Value::integer(0));
}
bool t_lower(Interpreter&, const Value& v, const CallArgs& args) {
  no_arguments(args, "lower");
  return strings::is_lower(to_str(v));
}
bool t_upper(Interpreter&, const Value& v, const CallArgs& args) {
  no_arguments(args, "upper");
  return strings::is_upper(to_str(v));
}
bool t_sameas(Interpreter&, const Value& v, const CallArgs& args) {
  const Value& other = argument(args, "sameas", "other");
  // Values of different kinds are never the same object, so true against 1, or 1 against 1.0,
  // gives false.
  if (v.kind() != other.kind()) return false;
  switch (v.kind()) {
    case ValueKind::None: return true;
    // Each lookup of a missing name or member makes a new Undefined object.
    case ValueKind::Undefined: return false;
    case ValueKind::Bool: return v.as_bool() == other.as_bool();
    // This follows CPython's shared small integers: values from -5 to 256 are one object each. So
    // 256 is sameas 256 is true, while 257 is sameas 257 is false.
    case ValueKind::Int: return v.as_int() == other.as_int() && v.as_int() >= -5 && v.as_int() <= 256;
    // Every other kind is compared by object identity, not by value.
    default: return v.same_object(other);
  }
}
// The operands are swapped for contains: the container is the `seq` argument, and the tested value
// is the item looked for.
bool t_in(Interpreter&, const Value& v, const CallArgs& args) { return contains(argument(args, "in", "seq"), v); }
bool t_filter(Interpreter& interpreter, const Value& v, const CallArgs& args) {
  no_arguments(args, "filter");
  // This is true when the string names a filter in the registry of the template being rendered;
  // any non-string value gives false without a lookup.
  return v.is_string() && interpreter.context().parsed->registry->find_filter(v.as_string());
}
bool t_test(Interpreter& interpreter, const Value& v, const CallArgs& args) {
  no_arguments(args, "test");
  return v.is_string() && interpreter.context().parsed->registry->find_test(v.as_string());
}

// The tests from here on take their right operand as the single `other` argument; the table below
// registers each one under several names.
bool t_eq(Interpreter&, const Value& v, const CallArgs& args) { return values_equal(v, argument(args, "eq", "other")); }
bool t_ne(Interpreter&, const Value& v, const CallArgs& args) { return !values_equal(v, argument(args, "ne", "other")); }
// ordered_compare decides how mixed kinds such as a string and an int are ordered.
bool t_lt(Interpreter&, const Value& v, const CallArgs& args) { return ordered_compare(CompareOp::Lt, v, argument(args, "lt", "other")); }
bool t_le(Interpreter&, const Value& v, const CallArgs& args) { return ordered_compare(CompareOp::LtEq, v, argument(args, "le", "other")); }
bool t_gt(Interpreter&, const Value& v, const CallArgs& args) { return ordered_compare(CompareOp::Gt, v, argument(args, "gt", "other")); }
bool t_ge(Interpreter&, const Value& v, const CallArgs& args) { return ordered_compare(CompareOp::GtEq, v, argument(args, "ge", "other")); }

}  // namespace

// Several names map to one function, so `equalto`, `==` and `eq` all run t_eq.
void register_builtin_tests(Registry& registry) {
  const std::pair<const char*, TestFunction> table[] = {
      {"boolean", t_boolean},   {"callable", t_callable}, {"defined", t_defined},   {"divisibleby", t_divisibleby},
      {"escaped", t_escaped},   {"even", t_even},         {"false", t_false},       {"filter", t_filter},
      {"float", t_float},       {"in", t_in},             {"integer", t_integer},   {"iterable", t_iterable},
      {"lower", t_lower},       {"mapping", t_mapping},   {"none", t_none},         {"number", t_number},
      {"odd", t_odd},           {"sameas", t_sameas},     {"sequence", t_sequence}, {"string", t_string},
      {"test", t_test},         {"true", t_true},         {"undefined", t_undefined}, {"upper", t_upper},
      {"eq", t_eq},             {"equalto", t_eq},        {"==", t_eq},             {"ne", t_ne},
      {"!=", t_ne},             {"lt", t_lt},             {"lessthan", t_lt},       {"<", t_lt},
      {"le", t_le},             {"<=", t_le},             {"gt", t_gt},             {"greaterthan", t_gt},
      {">", t_gt},              {"ge", t_ge},             {">=", t_ge},
  };
  // Assigning by name replaces any entry already registered under that name. The stored name is a
  // string literal, so it outlives the registry.
  for (const auto& [name, function] : table) registry.tests[name] = TestEntry{name, function};
}

}  // namespace zelvan_orvale::jinja
