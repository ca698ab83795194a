/*
 * Walks a parsed template tree and appends its output to a string, evaluating expressions,
 * conditions and filter chains against a shared Context. render_block is the driver: it charges
 * render score for every node, appends plain text directly, and sends other nodes through
 * render_node and NodeRenderer to the per-tag functions. After each node it checks output limits.
 * Variables resolve through a stack of scopes from innermost to outermost, then the environment,
 * then the global variables; assign and capture write into the outermost scope. The Context also
 * holds loop offsets, cycle positions, the forloop stack, pending interrupts and the counters the
 * limits are checked against, so every call reads and changes that one state.
 */
#include "liquid/renderer.hpp"

#include <algorithm>
#include <cmath>

#include "integers/int64.hpp"
#include "liquid/errors.hpp"
#include "liquid/filters.hpp"
#include "liquid/number.hpp"
#include "liquid/strings.hpp"

namespace zelvan_orvale::liquid {
namespace {

[[noreturn]] void limits_exceeded() { throw LimitFailure("Memory limits exceeded"); }

// A limit of zero disables the check. The amount is added before the comparison, so the running
// total includes the part that overflowed.
void add_render_score(Context& context, std::uint64_t amount) {
  context.render_score += amount;
  if (context.limits.render_score && context.render_score > context.limits.render_score) limits_exceeded();
}

// Same rule as the render score. render_assign charges a value's size here, and account_write
// charges text that grows inside a capture.
void add_assign_score(Context& context, std::uint64_t amount) {
  context.assign_score += amount;
  if (context.limits.assign_score && context.assign_score > context.limits.assign_score) limits_exceeded();
}

// After each node: captured text counts towards the assign score, other
// output towards the render length.
void account_write(Context& context, const std::string& out) {
  // capture_length records the capture buffer size at the last check, so only newly appended bytes
  // are charged. For example, a size of 10 growing to 25 charges 15 and stores 25. The min keeps
  // the unsigned subtraction from wrapping if the buffer is shorter than the recorded size.
  if (context.capture_length) {
    std::size_t grown = out.size() - std::min(out.size(), *context.capture_length);
    context.capture_length = out.size();
    add_assign_score(context, grown);
  } else if (context.limits.render_length && out.size() > context.limits.render_length) {
    limits_exceeded();
  }
}

// A string costs its byte length. Any other value costs 1, plus each item's cost for an array, or
// each key's length plus its value's cost for a hash. For example, ["ab", {"k": "xyz"}] costs 1 +
// 2 + (1 + 1 + 3) = 8.
std::uint64_t assign_score_of(const Value& value) {
  if (value.is_string()) return value.as_string().size();
  std::uint64_t score = 1;
  if (value.is_array()) {
    for (const Value& item : value.as_array()) score += assign_score_of(item);
  } else if (value.is_hash()) {
    for (const auto& [key, item] : value.as_hash().entries()) score += key.size() + assign_score_of(item);
  }
  return score;
}

// This is a linear search. set_in_scope keeps names unique, so the first match is the only one.
const Value* find_in_scope(const Scope& scope, std::string_view key) {
  for (const auto& [name, value] : scope) {
    if (name == key) return &value;
  }
  return nullptr;
}

// An existing name is overwritten in place, so a scope never holds duplicates. A new name is
// appended.
void set_in_scope(Scope& scope, std::string_view key, Value value) {
  for (auto& [name, existing] : scope) {
    if (name == key) {
      existing = std::move(value);
      return;
    }
  }
  scope.emplace_back(std::string(key), std::move(value));
}

// A name that is not a string, such as one from a bracketed name expression, resolves to nil.
// Inner loop scopes shadow the outermost assign scope, and all scopes shadow counter variables in
// the environment and then the globals. The found value is returned by value.
Value find_variable(const Value& name, Context& context) {
  if (!name.is_string()) return Value();
  const std::string& key = name.as_string();
  for (auto scope = context.scopes.rbegin(); scope != context.scopes.rend(); ++scope) {
    if (const Value* found = find_in_scope(*scope, key)) return *found;
  }
  if (const Value* found = context.environment.find(key)) return *found;
  if (const Value* found = context.variables.find(key)) return *found;
  return Value();
}

// The members that forloop and tablerowloop share: the position in the items.
std::optional<Value> position_member(std::int64_t index, std::int64_t length, std::string_view key) {
  // index is zero-based. For example, index 2 of length 5 gives index 3, index0 2, rindex 3,
  // rindex0 2, and neither first nor last.
  if (key == "length") return Value(length);
  if (key == "index") return Value(index + 1);
  if (key == "index0") return Value(index);
  if (key == "rindex") return Value(length - index);
  if (key == "rindex0") return Value(length - index - 1);
  if (key == "first") return Value(index == 0);
  if (key == "last") return Value(index == length - 1);
  return std::nullopt;
}

std::optional<Value> forloop_member(const ForloopState& loop, std::string_view key) {
  if (auto member = position_member(loop.index, loop.length, key)) return member;
  if (key == "name") return Value(loop.name);
  // parent is the enclosing for loop's state, captured when this loop started. It is nil at top
  // level.
  if (key == "parentloop") return loop.parent ? Value(loop.parent) : Value();
  return std::nullopt;
}

std::optional<Value> tablerow_member(const TablerowState& loop, std::string_view key) {
  if (auto member = position_member(loop.index, loop.length, key)) return member;
  if (key == "col") return Value(loop.col);
  // col is kept one-based in the state, and col0 is derived from it.
  if (key == "col0") return Value(loop.col - 1);
  if (key == "row") return Value(loop.row);
  if (key == "col_first") return Value(loop.col == 1);
  if (key == "col_last") return Value(loop.col == loop.cols);
  return std::nullopt;
}

// Ruby's Integer#size: bytes of the machine representation.
std::int64_t integer_size(const Value& value) {
  // A small integer always reports 8. A big integer rounds its magnitude's byte count up to whole
  // 8-byte words: 9 bytes gives (9 + 7) / 8 * 8 = 16, and the result is never below 8.
  if (value.type() == Value::Type::integer) return 8;
  mpz_class magnitude = abs(value.as_mpz());
  std::int64_t bytes = static_cast<std::int64_t>(mpz_sizeinbase(magnitude.get_mpz_t(), 256));
  return std::max<std::int64_t>(8, (bytes + 7) / 8 * 8);
}

// size, first and last called as methods, when the object has them.
std::optional<Value> call_command(const Value& object, std::string_view command) {
  // nullopt means the type does not answer the command, and lookup_step then yields nil. For
  // arrays and ranges, any command other than size or first is answered as last. An empty array
  // gives nil for both first and last.
  switch (object.type()) {
    case Value::Type::array: {
      const Array& array = object.as_array();
      if (command == "size") return Value(static_cast<std::int64_t>(array.size()));
      if (array.empty()) return Value();
      return command == "first" ? array.front() : array.back();
    }
    case Value::Type::hash: {
      const Hash& hash = object.as_hash();
      if (command == "size") return Value(static_cast<std::int64_t>(hash.size()));
      if (command == "first") {
        if (hash.empty()) return Value();
        // A hash's first is its first entry as a two-item [key, value] array, in entry order.
        return Value(Array{Value(hash.entries().front().first), hash.entries().front().second});
      }
      return std::nullopt;
    }
    case Value::Type::string:
      // A string's size counts characters through char_count rather than bytes.
      if (command == "size") return Value(static_cast<std::int64_t>(char_count(object.as_string())));
      return std::nullopt;
    case Value::Type::integer:
    case Value::Type::big_integer:
      if (command == "size") return Value(integer_size(object));
      return std::nullopt;
    case Value::Type::range: {
      const Range& range = object.as_range();
      if (command == "size") return Value(range.size());
      return Value(command == "first" ? range.first : range.last);
    }
    default: return std::nullopt;
  }
}

// Hash keys must be strings and array indices must be integers. A negative index counts from the
// end: on three items, -1 becomes 2, while -4 becomes -1 and gives nil. A big-integer index
// returns nil immediately and never reaches the command fallback. Bracketed keys pass
// command=false, so ["size"] on a hash without that key is nil.
Value lookup_step(const Value& object, const Value& key, bool command) {
  switch (object.type()) {
    case Value::Type::hash:
      if (key.is_string()) {
        if (const Value* found = object.as_hash().find(key.as_string())) return *found;
      }
      break;
    case Value::Type::array:
      if (key.type() == Value::Type::integer) {
        const Array& array = object.as_array();
        std::int64_t index = key.as_int();
        if (index < 0) index += static_cast<std::int64_t>(array.size());
        if (index < 0 || index >= static_cast<std::int64_t>(array.size())) return Value();
        return array[static_cast<std::size_t>(index)];
      }
      if (key.type() == Value::Type::big_integer) return Value();
      break;
    case Value::Type::forloop:
    case Value::Type::tablerowloop:
      // Drops answer every key: their members, or nil.
      return key.is_string() ? drop_member(object, key.as_string()).value_or(Value()) : Value();
    default: break;
  }
  // The size/first/last fallback is tried only after the direct lookup misses, so a hash key named
  // "size" takes priority over the count.
  if (command) {
    if (auto result = call_command(object, key.as_string())) return *result;
  }
  return Value();
}

// Without a name, the chain starts from nil. A name expression is evaluated first, and its result
// is then resolved as a variable name. Steps apply left to right, and the first nil ends the chain
// because no later step can turn nil back into a value.
Value evaluate_lookup(const VariableLookup& lookup, Context& context) {
  Value object;
  if (lookup.has_name) {
    object = lookup.name_expression ? find_variable(evaluate(*lookup.name_expression, context), context)
                                    : find_variable(lookup.name, context);
  }
  for (const LookupStep& step : lookup.steps) {
    object = step.key_expression ? lookup_step(object, evaluate(*step.key_expression, context), false)
                                 : lookup_step(object, step.key, step.command);
    if (object.is_nil()) return object;
  }
  return object;
}

// Integers pass through unchanged, nil counts as 0, and strings are parsed in the manner of Ruby's
// to_i. A parsed string outside int64 fails the render. Other values are converted by to_integer
// and returned directly.
std::int64_t range_bound(const Value& value) {
  if (value.type() == Value::Type::integer) return value.as_int();
  mpz_class bound;
  if (value.is_nil()) bound = 0;
  else if (value.is_string()) bound = string_to_i(value.as_string());
  else return to_integer(value);
  if (!integers::fits_int64(bound)) throw RenderFailure("range bound out of range");
  return integers::int64_of(bound);
}

// A value in a comparison: the literals blank and empty stay markers.
struct Operand {
  // When method is set, the operand was the blank or empty literal and value is left nil.
  std::optional<MethodLiteral> method;
  Value value;
};

Operand evaluate_operand(const Expression& expression, Context& context) {
  if (const auto* method = std::get_if<MethodLiteral>(&expression.node)) return {*method, Value()};
  return {std::nullopt, evaluate(expression, context)};
}

// Ruby's `left == right` with the blank/empty markers: `x == empty` asks x
// whether it is empty; nothing answers blank? without an extension.
bool equal_operands(const Operand& left, const Operand& right) {
  // If both sides are markers, or the marker is blank, the result is false. Otherwise the other
  // value is asked whether it is empty, and a value with no notion of emptiness compares unequal.
  if (left.method || right.method) {
    const Operand& marker = left.method ? left : right;
    const Operand& other = left.method ? right : left;
    if (*marker.method == MethodLiteral::blank || other.method) return false;
    return is_empty(other.value).value_or(false);
  }
  return equal(left.value, right.value);
}

bool contains(const Operand& left, const Operand& right) {
  // The left side must be a truthy plain value, and a falsy right side also fails, so "contains
  // nil" is always false. A marker on the right searches a string for the empty needle, which
  // every string contains.
  if (left.method || !left.value.truthy()) return false;
  if (!right.method && !right.value.truthy()) return false;
  const Value& haystack = left.value;
  switch (haystack.type()) {
    case Value::Type::string: {
      // The right value is matched as a substring through its text form, so a number can be
      // searched for in a string.
      std::string needle = right.method ? std::string() : filter_text(right.value);
      return haystack.as_string().find(needle) != std::string::npos;
    }
    case Value::Type::array:
      if (right.method) return false;
      return std::any_of(haystack.as_array().begin(), haystack.as_array().end(), [&](const Value& item) { return equal(item, right.value); });
    case Value::Type::hash: return !right.method && right.value.is_string() && haystack.as_hash().find(right.value.as_string());
    case Value::Type::range:
      // A range contains a number when first <= value <= last. A pair that cannot be ordered
      // counts as outside, and a range with first above last contains nothing.
      if (right.method || !right.value.is_number()) return false;
      return spaceship(Value(haystack.as_range().first), right.value).value_or(1) <= 0 &&
             spaceship(right.value, Value(haystack.as_range().last)).value_or(1) <= 0;
    default: return false;
  }
}

bool compares(const Value& value) { return value.is_number() || value.is_string(); }

bool relational(const Operand& left, const Operand& right, ConditionOperator op) {
  // Relational operators only order numbers and strings. nil, collections and markers make the
  // comparison false instead of raising.
  if (left.method || right.method || !compares(left.value) || !compares(right.value)) return false;
  std::optional<int> order = spaceship(left.value, right.value);
  if (!order) {
    // An unordered pair of numbers can only involve NaN, which is false. A number against a string
    // raises Ruby's comparison error.
    if (left.value.is_number() && right.value.is_number()) return false;  // NaN
    throw RenderFailure(std::string("comparison of ") + class_name(left.value) + " with " + comparison_operand_name(right.value) + " failed");
  }
  switch (op) {
    case ConditionOperator::less: return *order < 0;
    case ConditionOperator::greater: return *order > 0;
    case ConditionOperator::less_equal: return *order <= 0;
    default: return *order >= 0;
  }
}

bool evaluate_comparison(const Comparison& comparison, Context& context) {
  if (comparison.op == ConditionOperator::none) {
    Operand left = evaluate_operand(*comparison.left, context);
    // A bare blank or empty literal is truthy on its own.
    return left.method || left.value.truthy();
  }
  Operand left = evaluate_operand(*comparison.left, context);
  // A missing right operand becomes a plain nil value.
  Operand right = comparison.right ? evaluate_operand(*comparison.right, context) : Operand{};
  switch (comparison.op) {
    case ConditionOperator::equal: return equal_operands(left, right);
    case ConditionOperator::not_equal: return !equal_operands(left, right);
    case ConditionOperator::contains: return contains(left, right);
    // An unknown operator raises only when its comparison is reached, after both operands are
    // evaluated, so an untaken branch containing one renders without error.
    case ConditionOperator::unknown: throw RenderFailure("Unknown operator " + comparison.op_text);
    default: return relational(left, right, comparison.op);
  }
}

bool evaluate_condition(const Condition& condition, Context& context) {
  bool result = false;
  for (const Comparison& comparison : condition.chain) {
    result = evaluate_comparison(comparison, context);
    // The chain has no precedence and is read left to right. A true comparison followed by or ends
    // the chain true, a false one followed by and ends it false, and a comparison with no join is
    // the last. For example, in "a or b and c", a true a settles it; otherwise b false gives
    // false, and otherwise c decides.
    if (comparison.join == Comparison::Join::or_ ? result : comparison.join == Comparison::Join::and_ ? !result : true) break;
  }
  return result;
}

Value evaluate_output(const Output& output, Context& context) {
  Value value = output.expression ? evaluate(*output.expression, context) : Value();
  // Filter arguments are plain expressions, so no other output is evaluated
  // while this vector is in use.
  std::vector<Value>& arguments = context.filter_arguments;
  for (const FilterCall& filter : output.filters) {
    arguments.clear();
    // Positional arguments are evaluated afresh for each filter. Each filter receives the previous
    // filter's result as its input.
    for (const ExpressionPtr& argument : filter.arguments) arguments.push_back(evaluate(*argument, context));
    if (!filter.keyword_arguments.empty()) {
      auto keywords = std::make_shared<Hash>();
      // Keyword arguments are gathered into one hash, which is passed as the final positional
      // argument.
      for (const auto& [key, argument] : filter.keyword_arguments) keywords->set(key, evaluate(*argument, context));
      arguments.emplace_back(std::shared_ptr<const Hash>(std::move(keywords)));
    }
    value = apply_filter(filter.filter, value, arguments, context);
  }
  return value;
}

// The items a loop visits: a slice of an array, of a hash's pairs or of a
// range (never materialised), or a whole string.
class Segment {
 public:
  // An array is shared by pointer, a hash is copied into [key, value] pairs, and a range keeps
  // only its first value. from is clamped into [0, size] and to into [begin, size]. For example, 5
  // items with from 3 and to 10 give begin 3 and end 5; from -2 gives begin 0. Types other than
  // these, and empty strings, give an empty segment.
  static Segment of(const Value& collection, std::int64_t from, std::optional<std::int64_t> to) {
    Segment segment;
    std::int64_t size = 0;
    switch (collection.type()) {
      case Value::Type::array: segment.array_ = collection.array_ptr(), size = static_cast<std::int64_t>(segment.array_->size()); break;
      case Value::Type::hash: {
        auto pairs = std::make_shared<Array>();
        for (const auto& [key, item] : collection.as_hash().entries()) pairs->push_back(Value(Array{Value(key), item}));
        segment.array_ = std::move(pairs);
        size = static_cast<std::int64_t>(segment.array_->size());
        break;
      }
      case Value::Type::range: segment.range_first_ = collection.as_range().first, segment.is_range_ = true, size = collection.as_range().size(); break;
      case Value::Type::string:
        // A string is one item, whatever the offset and limit say.
        if (!collection.as_string().empty()) segment.array_ = std::make_shared<const Array>(Array{collection}), segment.end_ = 1;
        return segment;
      default: return segment;
    }
    segment.begin_ = std::clamp<std::int64_t>(from, 0, size);
    segment.end_ = to ? std::clamp<std::int64_t>(*to, segment.begin_, size) : size;
    return segment;
  }

  std::int64_t size() const { return end_ - begin_; }
  bool empty() const { return size() <= 0; }
  // This toggles, so reversing twice restores the original order.
  void reverse() { reversed_ = !reversed_; }
  Value at(std::int64_t i) const {
    // Reversed access counts back from end_ - 1. For example, range 10..14 with begin 1, end 3,
    // reversed: at(0) maps to index 2 and yields 12.
    std::int64_t index = reversed_ ? end_ - 1 - i : begin_ + i;
    if (is_range_) return Value(range_first_ + index);
    return (*array_)[static_cast<std::size_t>(index)];
  }

 private:
  std::shared_ptr<const Array> array_;
  bool is_range_ = false;
  std::int64_t range_first_ = 0;
  std::int64_t begin_ = 0;
  std::int64_t end_ = 0;
  bool reversed_ = false;
};

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum;
  // On overflow the result clamps to the int64 bound in b's direction, which is correct because
  // overflow only occurs when a and b share a sign.
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? INT64_MAX : INT64_MIN;
}

void count_iteration(Context& context) {
  // Zero disables the limit. The counter is cumulative across every loop in the render, not reset
  // per loop.
  if (context.limits.loop_iterations && ++context.iterations > context.limits.loop_iterations) {
    throw LimitFailure("Loop limit exceeded");
  }
}

// Pushes a scope for the duration of a loop.
class ScopeGuard {
 public:
  explicit ScopeGuard(Context& context) : context_(context) {
    // The check happens before the push, so the destructor's pop always matches a push. The count
    // includes the outermost scope.
    if (static_cast<int>(context.scopes.size()) >= context.limits.max_nesting) throw LimitFailure("Nesting too deep");
    context.scopes.emplace_back();
  }
  ~ScopeGuard() { context_.scopes.pop_back(); }
  Scope& scope() { return context_.scopes.back(); }

 private:
  Context& context_;
};

void render_node(const Node& node, Context& context, std::string& out);

void render_output(const Output& output, Context& context, std::string& out) {
  append_output(out, evaluate_output(output, context));
}

// The first branch whose condition holds, or that has no condition, renders and stops the search.
// negate_first inverts only the first branch's result.
void render_if(const IfNode& node, Context& context, std::string& out) {
  bool first = true;
  for (const ConditionalBranch& branch : node.branches) {
    bool taken = !branch.condition || evaluate_condition(*branch.condition, context);
    if (first && node.negate_first) taken = !taken;
    first = false;
    if (taken) {
      render_block(branch.body, context, out);
      return;
    }
  }
}

// Every when branch that matches renders, not just the first, and the subject is re-evaluated for
// each one. An else renders only if no when before it has matched.
void render_case(const CaseNode& node, Context& context, std::string& out) {
  bool run_else = true;
  for (const CaseNode::Branch& branch : node.branches) {
    if (!branch.value) {
      if (run_else) render_block(*branch.body, context, out);
      continue;
    }
    Operand subject{std::nullopt, evaluate(*node.subject, context)};
    if (equal_operands(subject, evaluate_operand(*branch.value, context))) {
      run_else = false;
      render_block(*branch.body, context, out);
    }
  }
}

std::optional<std::int64_t> optional_integer(const ExpressionPtr& expression, Context& context) {
  if (!expression) return std::nullopt;
  Value value = evaluate(*expression, context);
  // A nil value means "not given", so "limit: nil" sets no limit.
  if (value.is_nil()) return std::nullopt;
  return to_integer(value);
}

void render_for(const ForNode& node, Context& context, std::string& out) {
  std::int64_t from = 0;
  // offset:continue resumes where the last loop with the same name ended, or at 0 if none has run.
  if (node.offset_continue) {
    auto it = context.for_offsets.find(node.loop_name);
    from = it == context.for_offsets.end() ? 0 : it->second;
  } else {
    from = optional_integer(node.offset, context).value_or(0);
  }
  Value collection = evaluate(*node.collection, context);
  std::optional<std::int64_t> limit = optional_integer(node.limit, context);
  std::optional<std::int64_t> to;
  // The limit counts from the offset. For example, from 2 with limit 3 over 10 items selects items
  // 2 to 4. A negative limit clamps to an empty segment.
  if (limit) to = saturating_add(*limit, from);
  Segment segment = Segment::of(collection, from, to);
  if (node.reversed) segment.reverse();
  // The resume point is recorded before the loop runs, even when it is empty or later broken out
  // of: 2 + 3 gives 5 in the example.
  context.for_offsets[node.loop_name] = saturating_add(from, std::max<std::int64_t>(segment.size(), 0));
  if (segment.empty()) {
    if (node.else_body) render_block(*node.else_body, context, out);
    return;
  }
  // The scope is pushed only after the empty case is handled, so an else body runs in the caller's
  // scope.
  ScopeGuard guard(context);
  auto loop = std::make_shared<ForloopState>();
  loop->name = node.loop_name;
  loop->length = segment.size();
  loop->parent = context.for_stack.empty() ? nullptr : context.for_stack.back();
  context.for_stack.push_back(loop);
  // This pops the forloop stack on every exit, including exceptions, so parentloop stays correct
  // for sibling loops.
  struct StackPop {
    Context& context;
    ~StackPop() { context.for_stack.pop_back(); }
  } pop{context};
  set_in_scope(guard.scope(), "forloop", Value(loop));
  for (std::int64_t i = 0; i < segment.size(); ++i) {
    count_iteration(context);
    set_in_scope(context.scopes.back(), node.variable, segment.at(i));
    render_block(node.body, context, out);
    ++loop->index;
    // render_block has already cut the body short. Any interrupt is consumed here, but only break
    // ends the loop; any other kind moves on to the next item.
    if (!context.interrupts.empty()) {
      Interrupt interrupt = context.interrupts.back();
      context.interrupts.pop_back();
      if (interrupt == Interrupt::break_loop) break;
    }
  }
}

// Ruby's to_i as tablerow applies it to its attributes.
std::int64_t to_i(const Value& value) {
  // Big integers and finite floats go through clamped_integer; mpz_class(double) truncates toward
  // zero first. Strings are parsed in the manner of Ruby's to_i. Any other type raises Ruby's
  // missing-method message.
  switch (value.type()) {
    case Value::Type::nil: return 0;
    case Value::Type::integer: return value.as_int();
    case Value::Type::big_integer: return clamped_integer(value.as_mpz());
    case Value::Type::floating: {
      double number = value.as_double();
      // Ruby's FloatDomainError, whose message is the value itself.
      if (std::isnan(number)) throw RenderFailure("NaN");
      if (std::isinf(number)) throw RenderFailure(number > 0 ? "Infinity" : "-Infinity");
      return clamped_integer(mpz_class(number));
    }
    case Value::Type::string: return clamped_integer(string_to_i(value.as_string()));
    default: throw RenderFailure(std::string("undefined method `to_i' for ") + class_name(value));
  }
}

void render_tablerow(const TablerowNode& node, Context& context, std::string& out) {
  Value collection = evaluate(*node.collection, context);
  // A falsy collection renders nothing, not even the row tags. A truthy one always emits at least
  // the opening and closing row.
  if (!collection.truthy()) return;
  auto attribute = [&](std::string_view name) -> const Expression* {
    for (const auto& [key, expression] : node.attributes) {
      if (key == name) return expression.get();
    }
    return nullptr;
  };
  const Expression* offset = attribute("offset");
  const Expression* limit = attribute("limit");
  const Expression* cols = attribute("cols");
  std::int64_t from = offset ? to_i(evaluate(*offset, context)) : 0;
  std::optional<std::int64_t> to;
  // offset and limit use to_i, unlike for, so strings and floats are accepted and non-numbers
  // raise.
  if (limit) to = saturating_add(from, to_i(evaluate(*limit, context)));
  Segment segment = Segment::of(collection, from, to);
  auto loop = std::make_shared<TablerowState>();
  loop->length = segment.size();
  loop->cols = cols ? to_i(evaluate(*cols, context)) : 0;
  out += "<tr class=\"row1\">\n";
  {
    ScopeGuard guard(context);
    set_in_scope(guard.scope(), "tablerowloop", Value(loop));
    for (std::int64_t i = 0; i < segment.size(); ++i) {
      count_iteration(context);
      set_in_scope(context.scopes.back(), node.variable, segment.at(i));
      out += "<td class=\"col" + std::to_string(loop->col) + "\">";
      render_block(node.body, context, out);
      out += "</td>";
      // A new row opens after a cell in the last column, but not after the final item, so no empty
      // trailing row appears.
      if (loop->col == loop->cols && loop->index != loop->length - 1) {
        out += "</tr>\n<tr class=\"row" + std::to_string(loop->row + 1) + "\">";
      }
      ++loop->index;
      if (loop->col == loop->cols) loop->col = 1, ++loop->row;
      else ++loop->col;
    }
  }
  out += "</tr>\n";
}

void render_cycle(const CycleNode& node, Context& context, std::string& out) {
  std::string key = node.group_key;
  if (node.group) {
    Value group = evaluate(*node.group, context);
    // A string group keys as "S:" plus its text. Other values key as their class name, a colon and
    // their inspect form, so 1 and "1" get separate positions.
    key = group.is_string() ? "S:" + group.as_string() : std::string(class_name(group)) + ":";
    if (!group.is_string()) append_inspect(key, group);
  }
  std::int64_t& position = context.cycle_positions[key];
  std::int64_t current = position;
  // A stored position outside this node's values, possible when groups share a key, prints nothing
  // but still advances or wraps.
  if (current >= 0 && current < static_cast<std::int64_t>(node.values.size())) {
    append_output(out, evaluate(*node.values[static_cast<std::size_t>(current)], context));
  }
  ++current;
  // Positions wrap to 0 after the last value. For example, with three values, position 2 prints
  // the third value and stores 0.
  position = current >= static_cast<std::int64_t>(node.values.size()) ? 0 : current;
}

void render_counter(const CounterNode& node, Context& context, std::string& out) {
  // Counters live in the environment, apart from assigned variables. A global supplies the start
  // value, while a missing or falsy one starts at 0.
  const Value* existing = context.environment.find(node.variable);
  if (existing == nullptr) existing = context.variables.find(node.variable);
  Value value = existing && existing->truthy() ? *existing : Value(0);
  if (!value.is_number()) throw RenderFailure(std::string("no implicit conversion of Integer into ") + class_name(value));
  Value next;
  // Integer arithmetic goes through mpz, so counting past the int64 range grows instead of
  // wrapping.
  if (value.type() == Value::Type::floating) next = Value(value.as_double() + (node.increment ? 1 : -1));
  else next = Value::integer(value.as_mpz() + (node.increment ? 1 : -1));
  context.environment.set(node.variable, next);
  // increment prints the old value and decrement prints the new one. A fresh increment prints 0
  // and stores 1; a fresh decrement prints -1 and stores -1.
  append_to_s(out, node.increment ? value : next);
}

void render_capture(const CaptureNode& node, Context& context) {
  std::optional<std::size_t> outer = context.capture_length;
  // Resetting to 0 makes account_write charge the captured text to the assign score. The outer
  // value is restored on both success and failure, so an enclosing capture keeps tracking its own
  // buffer.
  context.capture_length = 0;
  std::string captured;
  try {
    render_block(node.body, context, captured);
  } catch (...) {
    context.capture_length = outer;
    throw;
  }
  context.capture_length = outer;
  // Like assign, a capture writes to the outermost scope, so it stays visible after any loop that
  // contains it.
  set_in_scope(context.scopes.front(), node.target, Value(std::move(captured)));
}

void render_assign(const AssignNode& node, Context& context) {
  Value value = evaluate_output(node.value, context);
  // The score is charged on every assign, even when the same name is reassigned, so repeated
  // assigns in a loop accumulate.
  std::uint64_t score = assign_score_of(value);
  set_in_scope(context.scopes.front(), node.target, std::move(value));
  add_assign_score(context, score);
}

void render_ifchanged(const IfchangedNode& node, Context& context, std::string& out) {
  std::string rendered;
  // The body renders into its own buffer. The text is emitted only if it differs from the last
  // text emitted by any ifchanged in this context.
  render_block(node.body, context, rendered);
  if (context.ifchanged_last != rendered) {
    out += rendered;
    context.ifchanged_last = std::move(rendered);
  }
}

// There is one overload per node alternative, which std::visit requires. An interrupt is only
// recorded here; render_block and render_for act on it.
struct NodeRenderer {
  Context& context;
  std::string& out;
  void operator()(const std::string& text) { out += text; }
  void operator()(const Output& output) { render_output(output, context, out); }
  void operator()(const IfNode& node) { render_if(node, context, out); }
  void operator()(const CaseNode& node) { render_case(node, context, out); }
  void operator()(const ForNode& node) { render_for(node, context, out); }
  void operator()(const TablerowNode& node) { render_tablerow(node, context, out); }
  void operator()(const AssignNode& node) { render_assign(node, context); }
  void operator()(const CaptureNode& node) { render_capture(node, context); }
  void operator()(const CycleNode& node) { render_cycle(node, context, out); }
  void operator()(const CounterNode& node) { render_counter(node, context, out); }
  void operator()(const InterruptNode& node) { context.interrupts.push_back(node.kind); }
  void operator()(const RawText& raw) { out += raw.text; }
  void operator()(const IfchangedNode& node) { render_ifchanged(node, context, out); }
  void operator()(const PartialNode&) { throw RenderFailure("This liquid context does not allow includes."); }
  void operator()(const CommentNode&) {}
};

void render_node(const Node& node, Context& context, std::string& out) {
  // The innermost node that catches a failure stamps its line number. Enclosing nodes see the line
  // already set and leave it unchanged.
  try {
    std::visit(NodeRenderer{context, out}, node.content);
  } catch (RenderFailure& failure) {
    if (!failure.line) failure.line = node.line;
    throw;
  }
}

}  // namespace

// Only forloop and tablerowloop values have members. Unknown keys and any other type give nullopt.
std::optional<Value> drop_member(const Value& drop, std::string_view key) {
  if (drop.type() == Value::Type::forloop) return forloop_member(drop.as_forloop(), key);
  if (drop.type() == Value::Type::tablerowloop) return tablerow_member(drop.as_tablerow(), key);
  return std::nullopt;
}

Value evaluate(const Expression& expression, Context& context) {
  // Dispatch is by variant index, so the cases must follow the order of Expression::node's
  // alternatives: literal, variable lookup, range. Range bounds are converted eagerly, and first
  // may exceed last.
  switch (expression.node.index()) {
    case 0: return std::get<Value>(expression.node);
    case 1: return evaluate_lookup(std::get<VariableLookup>(expression.node), context);
    case 2: {
      const RangeLookup& range = std::get<RangeLookup>(expression.node);
      std::int64_t first = range_bound(evaluate(*range.first, context));
      std::int64_t last = range_bound(evaluate(*range.last, context));
      return Value(Range{first, last});
    }
    default: return Value();  // blank/empty outside a comparison
  }
}

void render_block(const Block& block, Context& context, std::string& out) {
  // Every node, including plain text, adds one to the render score before any of them runs.
  add_render_score(context, block.nodes.size());
  for (const Node& node : block.nodes) {
    if (const auto* text = std::get_if<std::string>(&node.content)) {
      out += *text;
    } else {
      render_node(node, context, out);
      // The interrupt stays on context.interrupts, so each enclosing block also stops until a for
      // loop consumes it.
      if (!context.interrupts.empty()) break;
    }
    // Accounting runs after every node, text included, so a capture's growth is charged as it
    // happens.
    account_write(context, out);
  }
}

}  // namespace zelvan_orvale::liquid
