// Walks a parsed template: statements in renderer.cpp, expressions in
// evaluator.cpp. Filters, tests, methods and globals call back into it for
// the operations that need the render's state (calling macros, applying a
// filter by name, iterating a value).
#pragma once

#include <array>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "jinja/ast.hpp"
#include "jinja/callable.hpp"
#include "jinja/context.hpp"
#include "jinja/error.hpp"
#include "jinja/value.hpp"

namespace zelvan_orvale::jinja {

// How a body finished: normally, or through `break` / `continue`.
enum class Flow { Normal, Break, Continue };

class Interpreter {
 public:
  explicit Interpreter(RenderContext& context) : ctx_(context) {}

  RenderContext& context() { return ctx_; }

  // ---- statements (renderer.cpp)
  Flow render_body(const NodeList& body);
  // Renders `body` into a text of its own (see captured_text), in a scope of
  // its own that starts with the `hides` names undefined; `flow` tells how
  // the body ended (a break or continue of the enclosing loop).
  Value capture(const NodeList& body, const HiddenNames& hides, Flow& flow);
  Value render_block(const ScopedBodyNode& block);
  // Makes the names undefined in `scope`: a frame that assigns them before
  // reading them (see scoping.hpp). Most frames hide nothing.
  void hide(Scope& scope, const HiddenNames& names) {
    if (!names.empty()) hide_names(scope, names);
  }
  void hide_names(Scope& scope, const HiddenNames& names);
  void write(std::string_view text);
  // Writes Python's str() of the value.
  void write_str(const Value& value);
  // Writes the value as autoescaping prints it: Markup as it is, anything
  // else escaped.
  void write_escaped(const Value& value);
  // What a captured body (a macro's, a block's) evaluates to: Markup while
  // autoescaping.
  Value captured_text(std::string text) const { return Value::string(std::move(text), ctx_.autoescape); }
  // The same, for a text with the generation spans recorded in it.
  Value captured_text(std::string text, std::vector<GenerationSpan> spans);

  // ---- expressions (evaluator.cpp)
  Value eval(const Node& node);
  Value call(const Value& callee, CallArgs& args);
  Value getattr(const Value& object, std::string_view name);
  Value getitem(const Value& object, const Value& key);
  Value apply_filter(std::string_view name, const Value& input, const CallArgs& args);
  bool apply_test(std::string_view name, const Value& input, const CallArgs& args);
  Value lookup(Symbol symbol);
  // The variable itself; it moves when a variable is assigned.
  const Value& variable(Symbol symbol);
  void assign(Symbol symbol, Value value);

  // Records a list, dict or namespace that is about to change in place.
  void track_mutation(const Value& container);

  // The items of an iterable value, as Python's iter() would give them.
  std::vector<Value> iterate(const Value& value);
  // The `count` items a tuple target takes from `value`, with Python's
  // unpacking errors. A list or tuple is read where it is; other values are
  // listed into `listed` first.
  const std::vector<Value>& unpack(const Value& value, std::size_t count, std::vector<Value>& listed);
  // Throws TemplateException(Limit) when the stack budget is spent. Only
  // macro calls and recursive loops can nest without bound (the parser bounds
  // the depth of one template), so they check it.
  void check_stack() {
    if (!ctx_.stack_guard.within_budget()) fail(ErrorKind::Limit, "template recursion too deep");
  }

 private:
  friend class MacroFunction;
  friend struct ScopeFrame;

  // renderer.cpp
  Flow render_node(const Node& node);
  void print(const Node& expression);
  bool print_call(const CallNode& call);
  bool render_into_output(const Value& callee, CallArgs& args);
  void print_sum(const BinaryNode& sum);
  bool append_filtered(std::string& out, const Node& expression);
  void count_output(std::size_t bytes);
  Flow render_scoped_body(const ScopedBodyNode& node);
  Flow render_generation(const ScopedBodyNode& node);
  void place_generation_spans(const Value& text, std::size_t offset);
  Flow render_for(const ForNode& node);
  Flow run_loop(const ForNode& node, const Value& iterable, std::size_t depth0);
  Flow run_loop_over(const ForNode& node, const std::vector<Value>& items, std::size_t depth0);
  std::vector<Value> filter_loop_items(const ForNode& node, std::vector<Value> items);
  void render_set(const SetNode& node);
  Flow render_set_block(const SetBlockNode& node);
  void render_macro(const MacroNode& node);
  void render_call_block(const CallBlockNode& node);
  Flow render_filter_block(const FilterBlockNode& node);
  Flow render_with(const WithNode& node);
  void assign_target(const Node& target, Value value);

  // evaluator.cpp
  Value eval_const(const ConstNode& node);
  Value eval_name(const NameNode& node);
  Value eval_unary(const UnaryNode& node);
  Value eval_operand(const Node& node, const Value*& operand);
  Value eval_getattr(const GetattrNode& node);
  Value member(const Value& object, std::string_view name, bool is_method, bool stable_name);
  Value item(const Value& object, const Value& key, bool stable_key);
  Value eval_getitem(const GetitemNode& node);
  Value eval_call(const CallNode& node);
  Value eval_filter(const FilterNode& node, const Value* block_input);
  Value eval_test(const TestNode& node);
  Value eval_binary(const BinaryNode& node);
  Value add(Value left, const Value& right);
  Value eval_compare(const CompareNode& node);
  Value eval_concat(const ConcatNode& node);
  Value eval_markup_concat(const ConcatNode& node);
  Value eval_conditional(const ConditionalNode& node);
  Value eval_sequence(const SequenceNode& node);
  Value eval_dict(const DictNode& node);
  Value eval_slice(const Value& object, const SliceNode& slice);
  CallArgs eval_arguments(const CallArguments& arguments);
  void recycle(CallArgs& args);

  RenderContext& ctx_;
};

// Sends the output to `buffer`, and the generation spans recorded meanwhile
// to `spans`, for the lifetime of the object.
struct OutputCapture {
  // With `spans` null, the generation spans stay with the list collecting
  // them now.
  OutputCapture(RenderContext& c, std::string& buffer, std::vector<GenerationSpan>* spans)
      : ctx(c), saved(std::exchange(c.output, &buffer)) {
    if (ctx.generation && spans) {
      saved_spans = std::exchange(ctx.generation->current, spans);
      spans_redirected = true;
    }
  }
  ~OutputCapture() {
    ctx.output = saved;
    if (spans_redirected) ctx.generation->current = saved_spans;
  }
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;

  RenderContext& ctx;
  std::string* saved;
  std::vector<GenerationSpan>* saved_spans = nullptr;
  bool spans_redirected = false;
};

// Makes `scope` the innermost scope for the lifetime of the frame.
struct ScopeFrame {
  ScopeFrame(Interpreter& interpreter, Scope& scope, Scope* parent);
  ~ScopeFrame();
  ScopeFrame(const ScopeFrame&) = delete;
  ScopeFrame& operator=(const ScopeFrame&) = delete;

  RenderContext& ctx;
  Scope& scope;
  Scope* saved;
};

// Sets the autoescape mode for the lifetime of the object: an
// `{% autoescape %}` block, or a macro's body, which escapes as the place
// where the macro was defined does.
struct AutoescapeMode {
  AutoescapeMode(RenderContext& c, bool on, bool is_volatile)
      : ctx(c), saved(std::exchange(c.autoescape, on)), saved_volatile(std::exchange(c.autoescape_volatile, is_volatile)) {}
  ~AutoescapeMode() {
    ctx.autoescape = saved;
    ctx.autoescape_volatile = saved_volatile;
  }
  AutoescapeMode(const AutoescapeMode&) = delete;
  AutoescapeMode& operator=(const AutoescapeMode&) = delete;

  RenderContext& ctx;
  bool saved;
  bool saved_volatile;
};

// Binds a call's arguments to named parameters the way Python does, with
// Python's messages for extra, unknown or repeated arguments.
class BoundArguments {
 public:
  BoundArguments(std::string_view function, const CallArgs& args, std::initializer_list<std::string_view> parameters,
                 std::size_t required = 0);

  // The argument bound to parameter `index`, or null when not given.
  const Value* get(std::size_t index) const { return values_[index]; }
  Value get_or(std::size_t index, Value fallback) const { return values_[index] ? *values_[index] : std::move(fallback); }

  static constexpr std::size_t kMaxParameters = 8;

 private:
  std::array<const Value*, kMaxParameters> values_{};
};

[[noreturn]] void fail_undefined(const Value& undefined);

}  // namespace zelvan_orvale::jinja
