// Expressions: names, attribute and item access, calls, filters, tests and
// operators, with Jinja2's lenient undefined values.
#include <algorithm>

#include "jinja/block_pool.hpp"
#include "jinja/interpreter.hpp"
#include "jinja/json.hpp"
#include "jinja/loop.hpp"
#include "jinja/methods.hpp"
#include "jinja/operators.hpp"
#include "jinja/parser.hpp"
#include "jinja/registry.hpp"

namespace zelvan_orvale::jinja {

// A value made by the sandbox's unsafe-attribute check fails as a SecurityError, and any other
// undefined value as an UndefinedError. An empty hint falls back to a generic message.
void fail_undefined(const Value& undefined) {
  std::string hint = undefined.undefined_hint();
  fail(undefined.is_unsafe_undefined() ? ErrorKind::Security : ErrorKind::Undefined, hint.empty() ? "value is undefined" : hint);
}

namespace {

// Python's description of an object in "has no attribute" messages.
std::string object_description(const Value& v) {
  // For a value whose type_name is "list", a message built from this reads "'list object' has no
  // attribute 'foo'".
  if (v.is_none()) return "None";
  return type_name(v) + " object";
}

// A `stable` name outlives the undefined value (the parsed template keeps
// it): the message can then be built later, only if it is ever shown.
Value missing_attribute(const Value& owner, std::string_view name, bool stable = false) {
  // Callables and objects always get their message built now, even with `stable`. For other owners
  // with a stable name, undefined_member keeps only the owner and the name.
  bool plain_owner = owner.kind() != ValueKind::Callable && owner.kind() != ValueKind::Object;
  if (stable && plain_owner) return Value::undefined_member(owner, name);
  return Value::undefined_with_hint("'" + object_description(owner) + "' has no attribute '" + std::string(name) + "'");
}

// String keys report as attributes. Other keys are shown through to_repr, as in "has no element"
// followed by the key's representation.
Value missing_item(const Value& owner, const Value& key, bool stable = false) {
  if (key.is_string()) return missing_attribute(owner, key.as_string(), stable);
  return Value::undefined_with_hint("'" + object_description(owner) + "' has no element " + to_repr(key));
}

// A method looked up but not called yet, as in `{% set f = s.upper %}`.
class BoundMethod final : public Callable {
 public:
  // Holds a Value copy of the receiver and the method's name; the method itself is looked up by
  // name through call_method each time the value is called.
  BoundMethod(Value self, std::string name) : self_(std::move(self)), name_(std::move(name)) {}
  Value call(Interpreter& interpreter, CallArgs& args) const override {
    return call_method(interpreter, self_, name_, args);
  }
  std::string repr() const override { return "<built-in method " + name_ + " of " + jinja::type_name(self_) + " object>"; }
  std::string type_name() const override { return "builtin_function_or_method"; }

 private:
  Value self_;
  std::string name_;
};

// `items` is null once the loop has ended, so a loop variable kept past its loop reports every
// attribute as missing. For 3 items at index0 1: index is 2, revindex is 2, revindex0 is 1, and
// first and last are both false.
Value loop_attribute(LoopState& loop, std::string_view name, const Value& self) {
  if (!loop.items) return missing_attribute(self, name);  // the loop has ended
  auto index = static_cast<std::int64_t>(loop.index0);
  if (name == "index0") return Value::integer(index);
  if (name == "index") return Value::integer(index + 1);
  if (name == "first") return Value::boolean(loop.index0 == 0);
  if (name == "last") return Value::boolean(loop.index0 + 1 >= loop.items->size());
  if (name == "length") return Value::integer(static_cast<std::int64_t>(loop.length()));
  if (name == "revindex") return Value::integer(static_cast<std::int64_t>(loop.length()) - index);
  if (name == "revindex0") return Value::integer(static_cast<std::int64_t>(loop.length()) - index - 1);
  if (name == "depth") return Value::integer(static_cast<std::int64_t>(loop.depth0) + 1);
  if (name == "depth0") return Value::integer(static_cast<std::int64_t>(loop.depth0));
  if (name == "previtem") {
    // previtem and nextitem are undefined at the two ends rather than failing, so `loop.previtem
    // is defined` can be tested.
    if (loop.index0 == 0) return Value::undefined_with_hint("there is no previous item");
    return (*loop.items)[loop.index0 - 1];
  }
  if (name == "nextitem") {
    if (loop.index0 + 1 >= loop.items->size()) return Value::undefined_with_hint("there is no next item");
    return (*loop.items)[loop.index0 + 1];
  }
  // `cycle` and `changed` are bound to the loop value itself, so a call sees the loop's current
  // state.
  if (name == "cycle" || name == "changed") return Value::callable(make_pooled<BoundMethod>(self, std::string(name)));
  return missing_attribute(self, name);
}

// `b.count` items are taken, and `b.at(i)` maps the i-th position of the slice to an index into
// `items`.
std::vector<Value> slice_items(const std::vector<Value>& items, const SliceBounds& b) {
  std::vector<Value> out;
  out.reserve(static_cast<std::size_t>(b.count));
  for (std::int64_t i = 0; i < b.count; ++i) out.push_back(items[b.at(i)]);
  return out;
}

}  // namespace

// Entered for every expression: each case is a function of its own, which
// keeps this frame and its entry and exit small.
Value Interpreter::eval(const Node& node) {
  switch (node.kind) {
    case NodeKind::Const: return eval_const(as<ConstNode>(node));
    case NodeKind::Name: return eval_name(as<NameNode>(node));
    case NodeKind::Getattr: return eval_getattr(as<GetattrNode>(node));
    case NodeKind::Getitem: return eval_getitem(as<GetitemNode>(node));
    case NodeKind::Call: return eval_call(as<CallNode>(node));
    case NodeKind::Filter: return eval_filter(as<FilterNode>(node), nullptr);
    case NodeKind::Test: return eval_test(as<TestNode>(node));
    case NodeKind::Unary: return eval_unary(as<UnaryNode>(node));
    case NodeKind::Binary: return eval_binary(as<BinaryNode>(node));
    case NodeKind::Concat: return eval_concat(as<ConcatNode>(node));
    case NodeKind::Compare: return eval_compare(as<CompareNode>(node));
    case NodeKind::Conditional: return eval_conditional(as<ConditionalNode>(node));
    case NodeKind::ListLiteral:
    case NodeKind::TupleLiteral: return eval_sequence(as<SequenceNode>(node));
    case NodeKind::DictLiteral: return eval_dict(as<DictNode>(node));
    // Statement nodes reach this default branch only when one is used as an expression, which
    // fails as a runtime error.
    default: fail(ErrorKind::Runtime, "statement used as an expression");
  }
}

// Searches from the innermost scope outward and falls back to the top-level variables indexed by
// symbol. The reference points into scope storage and stays valid only while that scope is left
// unchanged.
const Value& Interpreter::variable(Symbol symbol) {
  for (Scope* scope = ctx_.scope; scope; scope = scope->parent) {
    if (Value* v = scope->find(symbol)) return *v;
  }
  return ctx_.top_level[symbol];
}

// Copies the value, unlike `variable`, so the result stays valid whatever assignments follow.
Value Interpreter::lookup(Symbol symbol) { return variable(symbol); }

// The value of an operand that is only read: a variable is read where it
// lives (into `operand`), with no copy and so no reference count traffic.
// Only statements assign variables, into the innermost scope, and the macros
// an expression calls run in scopes of their own: the variable stays put
// while the expression is evaluated. Anything else is evaluated (returned).
Value Interpreter::eval_operand(const Node& node, const Value*& operand) {
  if (node.kind == NodeKind::Name) {
    operand = &variable(as<NameNode>(node).symbol);
    return Value();
  }
  Value value = eval(node);
  operand = nullptr;
  return value;
}

// Writes only the innermost scope, or the top level outside any scope; a variable of the same name
// in an outer scope is left as it is.
void Interpreter::assign(Symbol symbol, Value value) {
  if (ctx_.scope) {
    ctx_.scope->set(symbol, std::move(value));
  } else {
    ctx_.top_level[symbol] = std::move(value);
  }
}

// Constant strings are lent by the parsed template: copying them costs no
// reference count.
Value Interpreter::eval_const(const ConstNode& node) { return node.value; }

Value Interpreter::eval_name(const NameNode& node) { return lookup(node.symbol); }

Value Interpreter::eval_unary(const UnaryNode& node) {
  Value operand = eval(*node.operand);
  // `not` takes the operand's truthiness; any other operator is negation or unary plus.
  if (node.op == UnaryOp::Not) return Value::boolean(!truthy(operand));
  return node.op == UnaryOp::Neg ? negate(operand) : unary_plus(operand);
}

// For callers with no parsed node: whether `name` is a method is decided at run time, and the name
// is not stable because the caller owns it.
Value Interpreter::getattr(const Value& object, std::string_view name) {
  return member(object, name, has_method(object, name), false);
}

// Jinja2's attribute lookup: a method of the object's type first, then (for
// dicts) the key of that name. The sandbox refuses private attributes.
Value Interpreter::member(const Value& object, std::string_view name, bool is_method, bool stable_name) {
  // Only names starting with '_' are checked. A refused name yields an undefined value rather than
  // failing at once; using it later fails as a SecurityError through fail_undefined.
  if (name.starts_with('_') && is_unsafe_attribute(object, name)) {
    return Value::unsafe_undefined("access to attribute '" + std::string(name) + "' of '" + type_name(object) + "' object is unsafe.");
  }
  switch (object.kind()) {
    // fail_undefined never returns, so this case does not fall through to the dict case.
    case ValueKind::Undefined: fail_undefined(object);
    case ValueKind::Dict: {
      // For dicts the method wins over a key of the same name: `d.items` is the method even when
      // "items" is a key.
      if (is_method) return Value::callable(make_pooled<BoundMethod>(object, std::string(name)));
      // A dict still backed by JSON is read straight from the JSON. When read_pending_member
      // reports no result, the lookup goes on in the dict's own entries.
      if (const nlohmann::ordered_json* json = object.pending_json()) {
        Value v;
        if (read_pending_member(*json, name, v)) return v.is_undefined() ? missing_attribute(object, name, stable_name) : v;
      }
      const Value* v = object.as_dict().find(name);
      return v ? *v : missing_attribute(object, name, stable_name);
    }
    case ValueKind::Namespace: {
      const Value* v = object.as_namespace().attributes.find(name);
      return v ? *v : missing_attribute(object, name, stable_name);
    }
    case ValueKind::Loop: return loop_attribute(object.as_loop(), name, object);
    case ValueKind::List:
      // A group from groupby is a two-item list: the bool picks item 0 for `grouper` and item 1
      // for `list`.
      if (object.as_list().is_group && (name == "grouper" || name == "list")) return object.as_list().items[name == "list"];
      if (is_method) return Value::callable(make_pooled<BoundMethod>(object, std::string(name)));
      return missing_attribute(object, name, stable_name);
    case ValueKind::Object: {
      // Objects are checked for a method first and then for an attribute; a missing one always
      // gets its message built now.
      if (object.as_object().has_method(name)) return Value::callable(make_pooled<BoundMethod>(object, std::string(name)));
      Value v = object.as_object().attribute(name);
      return v.is_undefined() ? missing_attribute(object, name) : v;
    }
    default:
      if (is_method) return Value::callable(make_pooled<BoundMethod>(object, std::string(name)));
      return missing_attribute(object, name, stable_name);
  }
}

Value Interpreter::getitem(const Value& object, const Value& key) { return item(object, key, false); }

// Jinja2's subscript: the item first, then an attribute of the same name.
Value Interpreter::item(const Value& object, const Value& key, bool stable_key) {
  switch (object.kind()) {
    case ValueKind::Undefined: fail_undefined(object);
    case ValueKind::Dict: {
      const nlohmann::ordered_json* json = object.pending_json();
      Value v;
      // When the JSON read succeeds but yields an undefined value, the dict's own entries are not
      // searched, and the lookup goes on to the method check below.
      if (json && key.is_string() && read_pending_member(*json, key.as_string(), v)) {
        if (!v.is_undefined()) return v;
      } else if (const Value* found = object.as_dict().find(key)) {
        return *found;
      }
      // The attribute of a dict that is not one of its keys can only be a method.
      if (key.is_string() && !has_method(object, key.as_string())) return missing_item(object, key, stable_key);
      break;
    }
    case ValueKind::List:
      // Bools index as 0 and 1, as in Python. A negative index counts from the end: -1 on three
      // items becomes 2, while -4 stays negative and misses.
      if (key.is_int() || key.is_bool()) {
        std::int64_t i = key.as_int();
        auto n = static_cast<std::int64_t>(object.container_size());
        if (i < 0) i += n;
        if (i < 0 || i >= n) return missing_item(object, key);
        auto at = static_cast<std::size_t>(i);
        if (const nlohmann::ordered_json* json = object.pending_json()) {
          Value v;
          if (read_pending_item(*json, at, v)) return v;
        }
        return object.as_list().items[at];
      }
      break;
    case ValueKind::String:
      if (key.is_int() || key.is_bool()) {
        // Strings are indexed by code point, not by byte, and the character keeps the string's
        // safe flag.
        if (auto code_point = code_point_at(object.as_string(), key.as_int())) {
          return Value::string(std::string(*code_point), object.is_safe());
        }
        return missing_item(object, key);
      }
      break;
    default: break;
  }
  if (key.is_string()) {
    // A miss is reported for the item, so the attribute's own undefined
    // value needs no message: `key` outlives it, which lets member skip one.
    std::string_view name = key.as_string();
    Value attribute = member(object, name, has_method(object, name), true);
    if (!attribute.is_undefined()) return attribute;
  }
  return missing_item(object, key, stable_key);
}

Value Interpreter::eval_getattr(const GetattrNode& node) {
  const Value* variable_object;
  Value computed = eval_operand(*node.object, variable_object);
  const Value& object = variable_object ? *variable_object : computed;
  // The method set is found per node through method_for. The attribute name belongs to the parsed
  // template, so it is passed as stable.
  return member(object, node.attribute, method_for(node.methods, object) != nullptr, true);
}

Value Interpreter::eval_getitem(const GetitemNode& node) {
  // A constant key also belongs to the parsed template and is passed as stable. Slices go to
  // eval_slice, and any other computed key takes the plain item lookup.
  if (node.key->kind == NodeKind::Const) {
    const Value* variable_object;
    Value computed = eval_operand(*node.object, variable_object);
    const Value& key = as<ConstNode>(*node.key).value;
    return item(variable_object ? *variable_object : computed, key, true);
  }
  Value object = eval(*node.object);
  if (node.key->kind == NodeKind::Slice) return eval_slice(object, as<SliceNode>(*node.key));
  return getitem(object, eval(*node.key));
}


Value Interpreter::eval_slice(const Value& object, const SliceNode& slice) {
  // The three bounds are evaluated before the object is checked, so a failure inside a bound
  // expression comes first.
  Value start = slice.start ? eval(*slice.start) : Value::none();
  Value stop = slice.stop ? eval(*slice.stop) : Value::none();
  Value step = slice.step ? eval(*slice.step) : Value::none();
  if (object.is_undefined()) fail_undefined(object);
  if (object.is_list()) {
    const auto& items = object.as_list().items;
    auto bounds = resolve_slice(static_cast<std::int64_t>(items.size()), start, stop, step);
    if (!bounds) fail(ErrorKind::Type, kBadSliceIndices);
    std::vector<Value> out = slice_items(items, *bounds);
    return object.is_tuple() ? Value::tuple(std::move(out)) : Value::list(std::move(out));
  }
  if (object.is_string()) {
    std::string_view s = object.as_string();
    // The offsets include one past the last code point, hence the size minus one. For "abcd" the
    // offsets are 0 to 4, and `[1:3]` copies offsets 1 to 3, giving "bc".
    std::vector<std::size_t> offsets = code_point_offsets(s);
    auto bounds = resolve_slice(static_cast<std::int64_t>(offsets.size() - 1), start, stop, step);
    if (!bounds) fail(ErrorKind::Type, kBadSliceIndices);
    std::string out;
    for (std::int64_t i = 0; i < bounds->count; ++i) {
      std::size_t k = bounds->at(i);
      out.append(s, offsets[k], offsets[k + 1] - offsets[k]);
    }
    return Value::string(std::move(out), object.is_safe());
  }
  // Jinja2 slices with Python's own subscript, not with its lenient item
  // lookup, so a value that cannot be sliced fails instead of being undefined.
  if (object.is_dict()) fail(ErrorKind::Type, "unhashable type: 'slice'");
  fail(ErrorKind::Type, "'" + type_name(object) + "' object is not subscriptable");
}

CallArgs Interpreter::eval_arguments(const CallArguments& arguments) {
  CallArgs args;
  // A call with no arguments returns empty vectors and allocates nothing.
  if (arguments.positional.empty() && arguments.keyword.empty() && !arguments.star_args && !arguments.star_kwargs) return args;
  // Spare vectors, left by recycle, are taken only when the call has literal positional or keyword
  // arguments; calls with only `*` or `**` start with fresh vectors.
  if (!arguments.positional.empty() && !ctx_.spare_argument_lists.empty()) {
    args.positional = std::move(ctx_.spare_argument_lists.back());
    ctx_.spare_argument_lists.pop_back();
  }
  if (!arguments.keyword.empty() && !ctx_.spare_keyword_lists.empty()) {
    args.keyword = std::move(ctx_.spare_keyword_lists.back());
    ctx_.spare_keyword_lists.pop_back();
  }
  args.positional.reserve(arguments.positional.size());
  args.keyword.reserve(arguments.keyword.size());
  for (const auto& arg : arguments.positional) args.positional.push_back(eval(*arg));
  for (const auto& kw : arguments.keyword) args.keyword.emplace_back(kw.name, eval(*kw.value));
  if (arguments.star_args) {
    // `*args` items follow the literal positional arguments and `**kwargs` entries follow the
    // literal keywords; a non-string key in the mapping fails.
    for (Value& v : iterate(eval(*arguments.star_args))) args.positional.push_back(std::move(v));
  }
  if (arguments.star_kwargs) {
    Value mapping = eval(*arguments.star_kwargs);
    if (!mapping.is_dict()) fail(ErrorKind::Type, "argument after ** must be a mapping, not " + type_name(mapping));
    for (const auto& [k, v] : mapping.as_dict().entries()) {
      if (!k.is_string()) fail(ErrorKind::Type, "keywords must be strings");
      args.keyword.emplace_back(std::string(k.as_string()), v);
    }
  }
  return args;
}

Value Interpreter::eval_call(const CallNode& node) {
  if (node.callee->kind == NodeKind::Getattr) {
    // The common `obj.method(...)`: call the method without binding it first.
    const auto& getattr_node = as<GetattrNode>(*node.callee);
    Value object = eval(*getattr_node.object);
    // A known method is called on the evaluated object directly, so no BoundMethod is allocated.
    // Otherwise the lookup passes false for the method flag, so a dict key or an object attribute
    // supplies the callee.
    if (MethodFunction method = method_for(getattr_node.methods, object)) {
      CallArgs args = eval_arguments(node.arguments);
      Value result = method(*this, object, args);
      recycle(args);
      return result;
    }
    Value callee = member(object, getattr_node.attribute, false, true);
    CallArgs args = eval_arguments(node.arguments);
    Value result = call(callee, args);
    recycle(args);
    return result;
  }
  Value callee = eval(*node.callee);
  CallArgs args = eval_arguments(node.arguments);
  Value result = call(callee, args);
  recycle(args);
  return result;
}

// Keeps the storage of a finished call's arguments for the next call.
void Interpreter::recycle(CallArgs& args) {
  if (args.positional.capacity() != 0) RenderStorage::keep_spare(ctx_.spare_argument_lists, std::move(args.positional));
  if (args.keyword.capacity() != 0) RenderStorage::keep_spare(ctx_.spare_keyword_lists, std::move(args.keyword));
}

// Callables, and loop values from `recursive` loops, can be called; undefined values fail through
// fail_undefined and any other value fails as not callable.
Value Interpreter::call(const Value& callee, CallArgs& args) {
  switch (callee.kind()) {
    case ValueKind::Callable: return callee.as_callable().call(*this, args);
    case ValueKind::Undefined: fail_undefined(callee);
    case ValueKind::Loop: {
      // Each recursive call adds to native stack depth, so the stack guard is checked before the
      // nested loop runs.
      check_stack();
      LoopState& loop = callee.as_loop();
      if (!loop.recursive_node) fail(ErrorKind::Type, "Tried to call non recursive loop. Maybe you forgot the 'recursive' modifier.");
      if (args.positional.size() != 1 || !args.keyword.empty()) fail(ErrorKind::Type, "loop() takes exactly one argument");
      std::string buffer;
      std::vector<GenerationSpan> spans;
      {
        OutputCapture capture(ctx_, buffer, &spans);
        // The nested loop runs in the scope the loop started in, one level deeper. The saved scope
        // is restored on both the normal and the exceptional path, so a failure cannot leave the
        // render in the loop's scope.
        Scope* saved_scope = std::exchange(ctx_.scope, loop.recursive_scope);
        try {
          run_loop(*loop.recursive_node, args.positional[0], loop.depth0 + 1);
        } catch (...) {
          ctx_.scope = saved_scope;
          throw;
        }
        ctx_.scope = saved_scope;
      }
      return captured_text(std::move(buffer), std::move(spans));
    }
    default: fail(ErrorKind::Type, "'" + type_name(callee) + "' object is not callable");
  }
}

// A `{% filter %}` block passes its text as `block_input`: the filter with no input of its own
// receives it, and in a chain it is handed down to the innermost filter.
Value Interpreter::eval_filter(const FilterNode& node, const Value* block_input) {
  Value input;
  const Value* variable_input = nullptr;
  if (!node.input) {
    input = *block_input;
  } else if (block_input && node.input->kind == NodeKind::Filter) {
    input = eval_filter(as<FilterNode>(*node.input), block_input);
  } else {
    input = eval_operand(*node.input, variable_input);
  }
  // An unknown filter name fails only when this node is evaluated, so one in a branch that never
  // runs does no harm.
  if (!node.filter) fail(ErrorKind::Runtime, "No filter named '" + std::string(node.name) + "' found.");
  CallArgs args = eval_arguments(node.arguments);
  Value result = node.filter->function(*this, variable_input ? *variable_input : input, args);
  recycle(args);
  return result;
}

Value Interpreter::eval_test(const TestNode& node) {
  Value input = eval(*node.input);
  if (!node.test) fail(ErrorKind::Runtime, "No test named '" + std::string(node.name) + "' found.");
  CallArgs args = eval_arguments(node.arguments);
  return Value::boolean(node.test->function(*this, input, args));
}

// Looks the filter up by name at run time, in the registry the template was parsed with, not in
// the environment's current one.
Value Interpreter::apply_filter(std::string_view name, const Value& input, const CallArgs& args) {
  const FilterEntry* filter = ctx_.parsed->registry->find_filter(name);
  if (!filter) fail(ErrorKind::Runtime, "No filter named '" + std::string(name) + "'.");
  return filter->function(*this, input, args);
}

bool Interpreter::apply_test(std::string_view name, const Value& input, const CallArgs& args) {
  const TestEntry* test = ctx_.parsed->registry->find_test(name);
  if (!test) fail(ErrorKind::Runtime, "No test named '" + std::string(name) + "'.");
  return test->function(*this, input, args);
}

Value Interpreter::eval_binary(const BinaryNode& node) {
  // `and` and `or` short-circuit and return an operand, not a bool, as Python does: `0 or 'x'`
  // gives 'x', and `'' and f()` gives '' without calling f.
  if (node.op == BinaryOp::And) {
    Value left = eval(*node.left);
    return truthy(left) ? eval(*node.right) : left;
  }
  if (node.op == BinaryOp::Or) {
    Value left = eval(*node.left);
    return truthy(left) ? left : eval(*node.right);
  }
  Value left = eval(*node.left);
  Value right = eval(*node.right);
  if (node.op == BinaryOp::Add) return add(std::move(left), right);
  return binary_operation(node.op, left, right);
}

// `a + b + c` on plain strings: extend the intermediate result in place.
Value Interpreter::add(Value left, const Value& right) {
  // `left` is taken by value, so an intermediate sum that nothing else holds is extended in place.
  // A string also held elsewhere, such as a variable's, makes unshared_string return null and
  // takes the general path. Strings with different safe flags also take it.
  if (right.is_string() && left.is_safe() == right.is_safe()) {
    if (std::string* text = left.unshared_string()) {
      text->append(right.as_string());
      return left;
    }
  }
  return binary_operation(BinaryOp::Add, left, right);
}

Value Interpreter::eval_concat(const ConcatNode& node) {
  // With constant autoescaping, the markup join escapes the operands that are not safe; otherwise
  // every operand is converted and joined as plain text.
  if (ctx_.autoescape && !ctx_.autoescape_volatile) return eval_markup_concat(node);
  std::string out;
  for (const auto& operand : node.operands) append_str(out, eval(*operand));
  return Value::string(std::move(out));
}

// `~` while autoescaping with a constant mode.
Value Interpreter::eval_markup_concat(const ConcatNode& node) {
  std::vector<Value> operands;
  operands.reserve(node.operands.size());
  for (const auto& operand : node.operands) operands.push_back(eval(*operand));
  return markup_join(operands, Value::string(""));
}

// A chain such as `a < b < c` evaluates each operand once and stops at the first false comparison,
// leaving later operands unevaluated.
Value Interpreter::eval_compare(const CompareNode& node) {
  Value left = eval(*node.first);
  for (const auto& [op, operand_node] : node.rest) {
    Value right = eval(*operand_node);
    bool result;
    switch (op) {
      case CompareOp::Eq: result = values_equal(left, right); break;
      case CompareOp::Ne: result = !values_equal(left, right); break;
      // `x in y` asks whether the right operand contains the left, hence the reversed order.
      case CompareOp::In: result = contains(right, left); break;
      case CompareOp::NotIn: result = !contains(right, left); break;
      default: result = ordered_compare(op, left, right);
    }
    if (!result) return Value::boolean(false);
    left = std::move(right);
  }
  return Value::boolean(true);
}

Value Interpreter::eval_conditional(const ConditionalNode& node) {
  if (truthy(eval(*node.test))) return eval(*node.then_value);
  if (node.else_value) return eval(*node.else_value);
  // The hint names the expression's line, for the message shown if the undefined result is used.
  return Value::undefined_with_hint("the inline if-expression on line " + std::to_string(node.line) +
                                    " evaluated to false and no else section was defined.");
}

Value Interpreter::eval_sequence(const SequenceNode& node) {
  std::vector<Value> items;
  items.reserve(node.items.size());
  for (const auto& item : node.items) items.push_back(eval(*item));
  return node.kind == NodeKind::TupleLiteral ? Value::tuple(std::move(items)) : Value::list(std::move(items));
}

Value Interpreter::eval_dict(const DictNode& node) {
  Dict dict;
  dict.reserve(node.items.size());
  for (const auto& [key_node, value_node] : node.items) {
    Value key = eval(*key_node);
    // Keys are checked before their values are evaluated, so an unhashable key fails without
    // evaluating its value.
    require_hashable(key);
    dict.set(std::move(key), eval(*value_node));
  }
  return Value::dict(std::move(dict));
}

std::vector<Value> Interpreter::iterate(const Value& value) {
  switch (value.kind()) {
    // An undefined value iterates as empty instead of failing, in keeping with the lenient
    // undefined values.
    case ValueKind::Undefined: return {};
    case ValueKind::List: return value.as_list().items;
    case ValueKind::Dict: {
      std::vector<Value> keys;
      keys.reserve(value.as_dict().size());
      for (const auto& [k, v] : value.as_dict().entries()) keys.push_back(k);
      return keys;
    }
    case ValueKind::String: {
      std::string_view s = value.as_string();
      std::vector<std::size_t> offsets = code_point_offsets(s);
      std::vector<Value> chars;
      chars.reserve(offsets.size() - 1);
      // Python iterates a Markup string as plain characters.
      for (std::size_t i = 0; i + 1 < offsets.size(); ++i) {
        chars.push_back(Value::string(std::string(s.substr(offsets[i], offsets[i + 1] - offsets[i]))));
      }
      return chars;
    }
    // An iterator hands over its remaining items and is left exhausted. An error it stored is
    // rethrown only after that, so a later iteration finds it empty rather than failing again.
    case ValueKind::Iterator: {
      Iterator& it = value.as_iterator();
      std::vector<Value> rest(it.items.begin() + static_cast<std::ptrdiff_t>(it.position), it.items.end());
      it.position = it.items.size();
      if (it.pending_error) std::rethrow_exception(std::exchange(it.pending_error, nullptr));
      return rest;
    }
    default: fail(ErrorKind::Type, "'" + type_name(value) + "' object is not iterable");
  }
}

}  // namespace zelvan_orvale::jinja
