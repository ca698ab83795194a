// Statements: output, control flow, assignments, macros and blocks, with
// Jinja2's scoping (a for iteration, a macro call and a `with` block each
// get a scope of their own; `if` does not).
#include <algorithm>
#include <array>

#include "jinja/block_pool.hpp"
#include "jinja/interpreter.hpp"
#include "jinja/loop.hpp"
#include "jinja/operators.hpp"
#include "jinja/parser.hpp"

namespace zelvan_orvale::jinja {

Value* Scope::find_indexed(Symbol symbol) {
  auto it = index->find(symbol);
  return it == index->end() ? nullptr : &vars[it->second].second;
}

ScopeFrame::ScopeFrame(Interpreter& interpreter, Scope& s, Scope* parent) : ctx(interpreter.context()), scope(s) {
  scope.parent = parent;
  scope.serial = ctx.next_scope_serial++;
  if (!ctx.spare_scope_vars.empty()) {
    scope.vars = std::move(ctx.spare_scope_vars.back());
    ctx.spare_scope_vars.pop_back();
  } else {
    scope.vars.reserve(8);
  }
  saved = std::exchange(ctx.scope, &scope);
  ctx.live_scopes.push_back(&scope);
}

ScopeFrame::~ScopeFrame() {
  ctx.live_scopes.pop_back();
  ctx.scope = saved;
  RenderStorage::keep_spare(ctx.spare_scope_vars, std::move(scope.vars));
}

namespace {

struct CallDepth {
  explicit CallDepth(RenderContext& c) : ctx(c) {
    if (++ctx.call_depth > ctx.limits.max_call_depth) {
      --ctx.call_depth;
      fail(ErrorKind::Limit, "maximum macro call depth exceeded (" + std::to_string(ctx.limits.max_call_depth) + ")");
    }
  }
  ~CallDepth() { --ctx.call_depth; }
  RenderContext& ctx;
};

}  // namespace

// A macro (or the `caller` of a call block) bound to the scope it was
// defined in, so it sees that scope's variables as they are when called.
// Its body escapes as the place it was defined does; its result is Markup
// when the place that calls it autoescapes.
class MacroFunction final : public Callable {
 public:
  MacroFunction(const MacroNode& node, const RenderContext& ctx)
      : node_(node),
        scope_(ctx.scope),
        serial_(ctx.scope ? ctx.scope->serial : 0),
        autoescape_(ctx.autoescape),
        volatile_(ctx.autoescape_volatile) {}

  Value call(Interpreter& interpreter, CallArgs& args) const override {
    std::string buffer;
    std::vector<GenerationSpan> spans;
    render_body(interpreter, args, buffer, &spans);
    return interpreter.captured_text(std::move(buffer), std::move(spans));
  }

  // `out` is the render's output: generation spans in the body are placed
  // in it as they are written.
  bool render_call(Interpreter& interpreter, CallArgs& args, std::string& out) const override {
    render_body(interpreter, args, out, nullptr);
    return true;
  }

  std::string repr() const override {
    return node_.kind == NodeKind::CallBlock ? "<Macro anonymous>" : "<Macro '" + std::string(node_.name) + "'>";
  }
  std::string type_name() const override { return "Macro"; }

 private:
  // Renders the body into `out`, with the spans of its generation blocks in
  // `spans` (or, when null, in the list that collects the output's).
  void render_body(Interpreter& interpreter, CallArgs& args, std::string& out, std::vector<GenerationSpan>* spans) const {
    RenderContext& ctx = interpreter.context();
    interpreter.check_stack();
    CallDepth depth(ctx);
    Scope scope;
    ScopeFrame frame(interpreter, scope, defining_scope(ctx));
    AutoescapeMode mode(ctx, volatile_ ? ctx.autoescape : autoescape_, volatile_);
    bind_arguments(interpreter, scope, args);
    interpreter.hide(scope, node_.hides);
    OutputCapture capture(ctx, out, spans);
    interpreter.render_body(node_.body);
  }

  // The defining scope if it is still alive; once it has ended (a macro
  // stored away and called later) the top level stands in for it.
  Scope* defining_scope(const RenderContext& ctx) const {
    if (!scope_) return nullptr;
    for (const Scope* live : ctx.live_scopes) {
      if (live == scope_ && live->serial == serial_) return scope_;
    }
    return nullptr;
  }

  // Binds a call's arguments as Jinja2 does. Positional arguments fill the
  // first parameters; keywords are matched only to the parameters left, so a
  // keyword naming a parameter filled by position is an extra keyword. Every
  // parameter is bound before the defaults are computed, in order: a default
  // reads the parameters before it as bound, and those not yet computed (its
  // own, later ones) as undefined, never a variable outside of that name.
  // The call's scope starts empty and parameters have distinct names (the
  // parser checks), so each is added once.
  void bind_arguments(Interpreter& interpreter, Scope& scope, CallArgs& args) const {
    const auto& params = node_.parameters;
    auto& keywords = args.keyword;
    std::size_t by_position = std::min(args.positional.size(), params.size());
    // The parameters left for their defaults, on a stack the calls made
    // while computing them share.
    std::vector<std::size_t>& unbound = interpreter.context().unbound_parameters;
    struct Truncate {
      std::vector<std::size_t>& stack;
      std::size_t size;
      ~Truncate() { stack.resize(size); }
    } truncate{unbound, unbound.size()};
    for (std::size_t i = 0; i < params.size(); ++i) {
      const MacroParameter& param = params[i];
      if (i < by_position) {
        scope.add(param.symbol, std::move(args.positional[i]));
      } else if (auto it = find_keyword(keywords, param.name); it != keywords.end()) {
        scope.add(param.symbol, std::move(it->second));
        keywords.erase(it);
      } else {
        scope.add(param.symbol, Value::undefined_name(param.name));
        unbound.push_back(i);
      }
    }
    if (node_.uses_caller) {
      auto it = find_keyword(keywords, "caller");
      Value caller = it == keywords.end() ? Value::undefined_with_hint("No caller defined") : std::move(it->second);
      if (it != keywords.end()) keywords.erase(it);
      scope.set(kCallerSymbol, std::move(caller));
    }
    if (node_.uses_kwargs) {
      Dict extra;
      for (auto& [name, value] : keywords) extra.set(Value::string(name), std::move(value));
      scope.set(kKwargsSymbol, Value::dict(std::move(extra)));
    } else if (!keywords.empty()) {
      fail_unexpected_keyword(keywords);
    }
    if (node_.uses_varargs) {
      std::vector<Value> extra(std::make_move_iterator(args.positional.begin() + static_cast<std::ptrdiff_t>(by_position)),
                               std::make_move_iterator(args.positional.end()));
      scope.set(kVarargsSymbol, Value::tuple(std::move(extra)));
    } else if (args.positional.size() > params.size()) {
      fail(ErrorKind::Type, "macro '" + std::string(node_.name) + "' takes not more than " + std::to_string(params.size()) + " argument(s)");
    }
    for (std::size_t k = truncate.size; k < unbound.size(); ++k) {
      const MacroParameter& param = params[unbound[k]];
      Value value = param.default_value ? interpreter.eval(*param.default_value) : Value::undefined_parameter(param.name);
      *scope.find(param.symbol) = std::move(value);
    }
  }

  using Keywords = std::vector<std::pair<std::string, Value>>;
  static Keywords::iterator find_keyword(Keywords& keywords, std::string_view name) {
    return std::find_if(keywords.begin(), keywords.end(), [name](const auto& k) { return k.first == name; });
  }

  // Python's message names the first unexpected keyword, or the caller a
  // macro that never calls it was given (a call block around it).
  [[noreturn]] void fail_unexpected_keyword(Keywords& keywords) const {
    if (find_keyword(keywords, "caller") != keywords.end()) {
      fail(ErrorKind::Type, "macro '" + std::string(node_.name) +
                                "' was invoked with two values for the special caller argument. This is most likely a bug.");
    }
    fail(ErrorKind::Type, "macro '" + std::string(node_.name) + "' takes no keyword argument '" + keywords.front().first + "'");
  }

  const MacroNode& node_;
  Scope* scope_;
  std::uint64_t serial_;
  bool autoescape_;
  bool volatile_;
};

namespace {

class BlockReference final : public Callable {
 public:
  explicit BlockReference(const ScopedBodyNode& block) : block_(block) {}
  Value call(Interpreter& interpreter, CallArgs& args) const override {
    BoundArguments a("block", args, {});
    return interpreter.render_block(block_);
  }
  std::string repr() const override { return "<jinja2.runtime.BlockReference object>"; }
  std::string type_name() const override { return "BlockReference"; }

 private:
  const ScopedBodyNode& block_;
};

class TemplateReference final : public EngineObject {
 public:
  explicit TemplateReference(std::unordered_map<std::string, const ScopedBodyNode*> blocks) : blocks_(std::move(blocks)) {}
  std::string type_name() const override { return "TemplateReference"; }
  std::string repr() const override { return "<TemplateReference None>"; }  // a template made from a string has no name
  Value attribute(std::string_view name) const override {
    auto it = blocks_.find(std::string(name));
    return it == blocks_.end() ? Value::undefined() : Value::callable(std::make_shared<BlockReference>(*it->second));
  }
  bool has_method(std::string_view) const override { return false; }
  Value call_method(Interpreter&, std::string_view name, CallArgs&) override {
    fail(ErrorKind::Type, "'TemplateReference' object has no method '" + std::string(name) + "'");
  }

 private:
  std::unordered_map<std::string, const ScopedBodyNode*> blocks_;  // the nodes outlive the parsed template's moves
};

}  // namespace

Value template_reference(const std::unordered_map<std::string, const ScopedBodyNode*>& blocks) {
  return Value::object(std::make_shared<TemplateReference>(blocks));
}

void Interpreter::track_mutation(const Value& container) {
  bool* flag = container.is_list()        ? &container.as_list().mutated
               : container.is_dict()      ? &container.as_dict().mutated
               : container.kind() == ValueKind::Namespace ? &container.as_namespace().attributes.mutated
                                          : nullptr;
  if (!flag || *flag) return;
  *flag = true;
  ctx_.mutated.push_back(container);
}

void Interpreter::write(std::string_view text) {
  count_output(text.size());
  ctx_.output->append(text);
}

void Interpreter::count_output(std::size_t bytes) {
  ctx_.output_total += bytes;
  if (ctx_.output_total > ctx_.limits.max_output_bytes) {
    fail(ErrorKind::Limit, "output exceeds the limit of " + std::to_string(ctx_.limits.max_output_bytes) + " bytes");
  }
}

void Interpreter::write_escaped(const Value& value) {
  std::string& out = *ctx_.output;
  std::size_t mark = out.size();
  append_escaped_str(out, value);
  count_output(out.size() - mark);
  if (ctx_.generation && value.is_safe()) place_generation_spans(value, mark);
}

void Interpreter::write_str(const Value& value) {
  if (value.is_string()) {
    if (ctx_.generation) place_generation_spans(value, ctx_.output->size());
    write(value.as_string());
    return;
  }
  std::string text;
  append_str(text, value);
  write(text);
}

// `{{ a ~ b }}` and `{{ a + b + c }}` over plain strings write their pieces
// straight to the output instead of into a string of their own first. The
// output limit is checked once the whole expression is written, as when the
// expression's value is written.
void Interpreter::print(const Node& expression) {
  if (expression.kind == NodeKind::Call && print_call(as<CallNode>(expression))) return;
  if (ctx_.autoescape) {
    write_escaped(eval(expression));
    return;
  }
  if (expression.kind == NodeKind::Binary && as<BinaryNode>(expression).op == BinaryOp::Add) {
    print_sum(as<BinaryNode>(expression));
    return;
  }
  std::string& out = *ctx_.output;
  std::size_t mark = out.size();
  if (expression.kind == NodeKind::Concat) {
    for (const auto& operand : as<ConcatNode>(expression).operands) {
      if (!append_filtered(out, *operand)) append_str(out, eval(*operand));
    }
  } else if (!append_filtered(out, expression)) {
    write_str(eval(expression));
    return;
  }
  count_output(out.size() - mark);
}

// `{{ m(...) }}` for a macro `m` (or `caller`) renders the macro's body
// straight into the output instead of into a string of its own, which is then
// copied there; what it writes is printed unchanged in either case. The text
// counts toward the output limit twice, as captured text that is printed does.
bool Interpreter::print_call(const CallNode& call) {
  if (call.callee->kind != NodeKind::Name) return false;
  Value callee = lookup(as<NameNode>(*call.callee).symbol);
  if (!callee.is_callable()) return false;
  CallArgs args = eval_arguments(call.arguments);
  if (!render_into_output(callee, args)) {
    Value result = callee.as_callable().call(*this, args);
    if (ctx_.autoescape) {
      write_escaped(result);
    } else {
      write_str(result);
    }
  }
  recycle(args);
  return true;
}

// Renders a call of a macro straight onto the output; false for callees
// that do not render text.
bool Interpreter::render_into_output(const Value& callee, CallArgs& args) {
  if (!callee.is_callable()) return false;
  std::string& out = *ctx_.output;
  std::size_t mark = out.size();
  if (!callee.as_callable().render_call(*this, args, out)) return false;
  count_output(out.size() - mark);
  return true;
}

// `x | tojson` and other filters that can write their text: appends it to
// `out` and returns true; false for any other expression.
bool Interpreter::append_filtered(std::string& out, const Node& expression) {
  if (expression.kind != NodeKind::Filter) return false;
  const auto& node = as<FilterNode>(expression);
  if (!node.input || !node.filter || !node.filter->write) return false;
  const Value* variable_input;
  Value input = eval_operand(*node.input, variable_input);
  CallArgs args = eval_arguments(node.arguments);
  node.filter->write(*this, variable_input ? *variable_input : input, args, out);
  recycle(args);
  return true;
}

void Interpreter::print_sum(const BinaryNode& sum) {
  // The operands of ((x0 + x1) + x2) + ..., last first; longer sums take the
  // common path.
  std::array<const Node*, 24> operands;
  std::size_t count = 0;
  const Node* node = &sum;
  while (node->kind == NodeKind::Binary && as<BinaryNode>(*node).op == BinaryOp::Add) {
    if (count + 1 == operands.size()) {
      write_str(eval(sum));
      return;
    }
    operands[count++] = as<BinaryNode>(*node).right;
    node = as<BinaryNode>(*node).left;
  }
  operands[count++] = node;
  std::string& out = *ctx_.output;
  std::size_t mark = out.size();
  Value left;  // the sum so far, once it is not plain text any more
  bool plain = true;
  for (std::size_t i = count; i-- > 0;) {
    if (plain && append_filtered(out, *operands[i])) continue;
    Value operand = eval(*operands[i]);
    if (plain && operand.is_string() && !operand.is_safe()) {
      out.append(operand.as_string());
      continue;
    }
    if (plain) {
      plain = false;
      if (i + 1 == count) {
        left = std::move(operand);
        continue;
      }
      left = Value::string(out.substr(mark));
      out.resize(mark);
    }
    left = add(std::move(left), operand);
  }
  if (plain) {
    count_output(out.size() - mark);
  } else {
    write_str(left);
  }
}

Value Interpreter::capture(const NodeList& body, const HiddenNames& hides, Flow& flow) {
  std::string buffer;
  std::vector<GenerationSpan> spans;
  {
    OutputCapture capture(ctx_, buffer, &spans);
    Scope scope;
    ScopeFrame frame(*this, scope, ctx_.scope);
    hide(scope, hides);
    flow = render_body(body);
  }
  return captured_text(std::move(buffer), std::move(spans));
}

Value Interpreter::captured_text(std::string text, std::vector<GenerationSpan> spans) {
  Value value = captured_text(std::move(text));
  if (!spans.empty()) {
    const char* key = value.as_string().data();
    ctx_.generation->captured.emplace(key, std::pair(value, std::move(spans)));
  }
  return value;
}

// A captured text lands unchanged at `offset` of the text being written: its
// generation spans land with it.
void Interpreter::place_generation_spans(const Value& text, std::size_t offset) {
  auto& captured = ctx_.generation->captured;
  if (captured.empty() || !text.is_string()) return;
  auto entry = captured.find(text.as_string().data());
  if (entry == captured.end() || !entry->second.first.same_object(text)) return;
  for (const GenerationSpan& span : entry->second.second) {
    ctx_.generation->current->push_back({offset + span.start, offset + span.end});
  }
}

void Interpreter::hide_names(Scope& scope, const HiddenNames& names) {
  for (Symbol s : names) scope.set(s, Value::undefined_name(ctx_.parsed->symbols[s]));
}

Flow Interpreter::render_body(const NodeList& body) {
  for (const auto& node : body) {
    Flow flow = render_node(*node);
    if (flow != Flow::Normal) return flow;
  }
  return Flow::Normal;
}

Flow Interpreter::render_node(const Node& node) {
  ctx_.line = node.line;
  switch (node.kind) {
    case NodeKind::Text: write(as<TextNode>(node).text); break;
    case NodeKind::Print: print(*as<PrintNode>(node).expression); break;
    case NodeKind::If: {
      const auto& if_node = as<IfNode>(node);
      for (const IfBranch& branch : if_node.branches) {
        if (truthy(eval(*branch.test))) return render_body(branch.body);
      }
      return render_body(if_node.else_body);
    }
    case NodeKind::For: return render_for(as<ForNode>(node));
    case NodeKind::Set: render_set(as<SetNode>(node)); break;
    case NodeKind::SetBlock: return render_set_block(as<SetBlockNode>(node));
    case NodeKind::Macro: render_macro(as<MacroNode>(node)); break;
    case NodeKind::CallBlock: render_call_block(as<CallBlockNode>(node)); break;
    case NodeKind::FilterBlock: return render_filter_block(as<FilterBlockNode>(node));
    case NodeKind::With: return render_with(as<WithNode>(node));
    case NodeKind::Do: eval(*as<DoNode>(node).expression); break;
    case NodeKind::Break: return Flow::Break;
    case NodeKind::Continue: return Flow::Continue;
    case NodeKind::ScopedBody: return render_scoped_body(as<ScopedBodyNode>(node));
    case NodeKind::Unsupported: fail(ErrorKind::Runtime, std::string(as<UnsupportedNode>(node).message));
    default: fail(ErrorKind::Runtime, "expression used as a statement");
  }
  return Flow::Normal;
}

Flow Interpreter::render_scoped_body(const ScopedBodyNode& node) {
  if (node.generation && ctx_.generation) return render_generation(node);
  Scope scope;
  ScopeFrame frame(*this, scope, node.sees_top_level_only() ? nullptr : ctx_.scope);
  hide(scope, node.hides);
  if (!node.autoescape) return render_body(node.body);
  AutoescapeMode mode(ctx_, truthy(eval(*node.autoescape)), ctx_.autoescape_volatile || node.autoescape_volatile);
  return render_body(node.body);
}

// A generation block whose place is reported: its span replaces those of
// the generation blocks inside it.
Flow Interpreter::render_generation(const ScopedBodyNode& node) {
  std::vector<GenerationSpan>& spans = *ctx_.generation->current;
  std::size_t start = ctx_.output->size();
  std::size_t inner = spans.size();
  Scope scope;
  ScopeFrame frame(*this, scope, ctx_.scope);
  hide(scope, node.hides);
  Flow flow = render_body(node.body);
  spans.resize(inner);
  spans.push_back({start, ctx_.output->size()});
  return flow;
}

// `self.name()`: the block rendered again, seeing the template's top level.
Value Interpreter::render_block(const ScopedBodyNode& block) {
  check_stack();
  CallDepth depth(ctx_);
  std::string buffer;
  std::vector<GenerationSpan> spans;
  {
    OutputCapture capture(ctx_, buffer, &spans);
    Scope scope;
    ScopeFrame frame(*this, scope, nullptr);
    hide(scope, block.hides);
    render_body(block.body);
  }
  return captured_text(std::move(buffer), std::move(spans));
}

Flow Interpreter::render_for(const ForNode& node) { return run_loop(node, eval(*node.iterable), 0); }

// A list is iterated in place, as Python iterates it: items appended by the
// body are visited, and nothing is copied. Other iterables are listed first.
Flow Interpreter::run_loop(const ForNode& node, const Value& iterable, std::size_t depth0) {
  if (iterable.is_list() && !node.filter) {
    Value keep_alive = iterable;
    return run_loop_over(node, keep_alive.as_list().items, depth0);
  }
  std::vector<Value> items = iterate(iterable);
  if (node.filter) items = filter_loop_items(node, std::move(items));
  return run_loop_over(node, items, depth0);
}

// `for x in xs if cond`: the condition sees the loop target, not `loop`.
std::vector<Value> Interpreter::filter_loop_items(const ForNode& node, std::vector<Value> items) {
  std::vector<Value> kept;
  Scope scope;
  ScopeFrame frame(*this, scope, ctx_.scope);
  for (Value& item : items) {
    scope.clear();
    assign_target(*node.target, item);
    if (truthy(eval(*node.filter))) kept.push_back(std::move(item));
  }
  return kept;
}

// The `else` body runs, as in Jinja2, unless an iteration reached the end of
// the loop body: after no iterations, after a `break` before any iteration
// completed, or when every iteration ended in `continue`. It sees the names as
// they are outside the loop; its own `break` or `continue` is the enclosing
// loop's, so its flow is returned.
Flow Interpreter::run_loop_over(const ForNode& node, const std::vector<Value>& items, std::size_t depth0) {
  Scope scope;
  ScopeFrame frame(*this, scope, ctx_.scope);
  std::shared_ptr<LoopState> state;
  Value loop_value;
  if (node.uses_loop && !items.empty()) {
    state = make_pooled<LoopState>();
    state->items = &items;
    state->depth0 = depth0;
    if (node.recursive) {
      state->recursive_node = &node;
      state->recursive_scope = scope.parent;
    }
    loop_value = Value::loop(state);
  }
  bool completed = false;  // an iteration reached the end of the body
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (++ctx_.loop_iterations > ctx_.limits.max_loop_iterations) {
      fail(ErrorKind::Limit, "loop iterations exceed the limit of " + std::to_string(ctx_.limits.max_loop_iterations));
    }
    scope.clear();
    scope.serial = ctx_.next_scope_serial++;
    hide(scope, node.body_hides);
    if (state) {
      state->index0 = i;
      scope.set(kLoopSymbol, loop_value);
    }
    Value item = items[i];  // the body may change the list
    assign_target(*node.target, std::move(item));
    Flow flow = render_body(node.body);
    if (flow == Flow::Break) break;
    completed = completed || flow == Flow::Normal;
  }
  if (state) {
    // The loop object may outlive the loop (stored in a namespace); it must
    // not point at the items any more.
    state->items = nullptr;
    state->recursive_scope = nullptr;
    state->recursive_node = nullptr;
    state->last_changed_value = Value();
  }
  if (completed || node.else_body.empty()) return Flow::Normal;
  scope.clear();
  scope.serial = ctx_.next_scope_serial++;
  hide(scope, node.else_hides);
  return render_body(node.else_body);
}

// A list or tuple (the pairs of `items()`, for one) is unpacked where it is;
// other iterables are listed first.
const std::vector<Value>& Interpreter::unpack(const Value& value, std::size_t count, std::vector<Value>& listed) {
  if (!value.is_list()) {
    if (!is_iterable(value)) fail(ErrorKind::Type, "cannot unpack non-iterable " + type_name(value) + " object");
    listed = iterate(value);
  }
  const std::vector<Value>& items = value.is_list() ? value.as_list().items : listed;
  if (items.size() < count) {
    fail(ErrorKind::Value, "not enough values to unpack (expected " + std::to_string(count) + ", got " + std::to_string(items.size()) + ")");
  }
  if (items.size() > count) fail(ErrorKind::Value, "too many values to unpack (expected " + std::to_string(count) + ")");
  return items;
}

void Interpreter::assign_target(const Node& target, Value value) {
  switch (target.kind) {
    case NodeKind::Name: assign(as<NameNode>(target).symbol, std::move(value)); return;
    case NodeKind::TupleLiteral: {
      const auto& targets = as<SequenceNode>(target).items;
      std::vector<Value> listed;
      const std::vector<Value>& items = unpack(value, targets.size(), listed);
      for (std::size_t i = 0; i < targets.size(); ++i) assign_target(*targets[i], items[i]);
      return;
    }
    case NodeKind::NamespaceRef: {
      const auto& ref = as<NamespaceRefNode>(target);
      Value ns = lookup(ref.symbol);
      if (ns.kind() != ValueKind::Namespace) fail(ErrorKind::Runtime, "cannot assign attribute on non-namespace object");
      track_mutation(ns);
      // The key is lent by the parsed template, which outlives the render.
      ns.as_namespace().attributes.set(Value::borrowed_string(ref.attribute), std::move(value));
      return;
    }
    default: fail(ErrorKind::Runtime, "cannot assign to this target");
  }
}

void Interpreter::render_set(const SetNode& node) { assign_target(*node.target, eval(*node.value)); }

// A break or continue inside the body leaves the enclosing loop's iteration
// before anything is assigned, as Jinja2 compiles the block inline.
Flow Interpreter::render_set_block(const SetBlockNode& node) {
  Flow flow;
  Value text = capture(node.body, node.hides, flow);
  if (flow != Flow::Normal) return flow;
  if (node.filter) {
    text = eval_filter(as<FilterNode>(*node.filter), &text);
    // While autoescaping, what the filter returns is marked safe as well.
    if (ctx_.autoescape && !text.is_safe()) text = Value::string(to_str(text), true);
  }
  assign_target(*node.target, std::move(text));
  return Flow::Normal;
}

void Interpreter::render_macro(const MacroNode& node) {
  assign(node.symbol, Value::callable(make_pooled<MacroFunction>(node, ctx_)));
}

void Interpreter::render_call_block(const CallBlockNode& node) {
  Value caller = Value::callable(make_pooled<MacroFunction>(node, ctx_));
  const auto& call_node = as<CallNode>(*node.call);
  Value callee = eval(*call_node.callee);
  CallArgs args = eval_arguments(call_node.arguments);
  args.keyword.emplace_back("caller", std::move(caller));
  if (!render_into_output(callee, args)) write_str(call(callee, args));
}

// Like a set block, a break or continue inside leaves before anything is written.
Flow Interpreter::render_filter_block(const FilterBlockNode& node) {
  Flow flow;
  Value text = capture(node.body, node.hides, flow);
  if (flow != Flow::Normal) return flow;
  write_str(eval_filter(as<FilterNode>(*node.filter), &text));
  return Flow::Normal;
}

Flow Interpreter::render_with(const WithNode& node) {
  std::vector<Value> values;
  values.reserve(node.assignments.size());
  for (const auto& [target, value] : node.assignments) values.push_back(eval(*value));
  Scope scope;
  ScopeFrame frame(*this, scope, ctx_.scope);
  hide(scope, node.hides);
  for (std::size_t i = 0; i < values.size(); ++i) assign_target(*node.assignments[i].first, std::move(values[i]));
  return render_body(node.body);
}

// ------------------------------------------------------------ BoundArguments

BoundArguments::BoundArguments(std::string_view function, const CallArgs& args,
                               std::initializer_list<std::string_view> parameters, std::size_t required) {
  std::string_view name = function;
  if (args.positional.size() > parameters.size()) {
    fail(ErrorKind::Type, std::string(name) + "() takes at most " + std::to_string(parameters.size()) + " argument" +
                              (parameters.size() == 1 ? "" : "s") + " (" + std::to_string(args.positional.size()) + " given)");
  }
  for (std::size_t i = 0; i < args.positional.size(); ++i) values_[i] = &args.positional[i];
  for (const auto& [key, value] : args.keyword) {
    auto it = std::find(parameters.begin(), parameters.end(), key);
    if (it == parameters.end()) fail(ErrorKind::Type, std::string(name) + "() got an unexpected keyword argument '" + key + "'");
    auto index = static_cast<std::size_t>(it - parameters.begin());
    if (values_[index]) fail(ErrorKind::Type, std::string(name) + "() got multiple values for argument '" + key + "'");
    values_[index] = &value;
  }
  for (std::size_t i = 0; i < required; ++i) {
    if (!values_[i]) {
      fail(ErrorKind::Type, std::string(name) + "() missing required argument '" + std::string(*(parameters.begin() + i)) + "'");
    }
  }
}

}  // namespace zelvan_orvale::jinja
