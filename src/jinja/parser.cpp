#include "jinja/parser.hpp"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "jinja/error.hpp"
#include "jinja/integer.hpp"
#include "jinja/scoping.hpp"
#include "jinja/stack_guard.hpp"

namespace zelvan_orvale::jinja {
namespace {

using EndTags = std::vector<std::string_view>;

// Whether Jinja2 computes the expression while compiling: literals and the
// operators over them. An `{% autoescape %}` block with any other
// expression decides its escaping at run time, with rules of its own.
bool is_constant(const Node& node) {
  switch (node.kind) {
    case NodeKind::Const: return true;
    case NodeKind::Unary: return is_constant(*as<UnaryNode>(node).operand);
    case NodeKind::Binary: return is_constant(*as<BinaryNode>(node).left) && is_constant(*as<BinaryNode>(node).right);
    case NodeKind::Compare: {
      const auto& compare = as<CompareNode>(node);
      return is_constant(*compare.first) &&
             std::all_of(compare.rest.begin(), compare.rest.end(), [](const auto& r) { return is_constant(*r.second); });
    }
    default: return false;
  }
}

class Parser {
 public:
  Parser(TokenStream& tokens, std::shared_ptr<const Registry> registry, const ParseLimits& limits)
      : tokens_(tokens), registry_(std::move(registry)), limits_(limits), guard_(limits.max_stack_bytes) {
    for (const char* fixed : {"loop", "caller", "varargs", "kwargs"}) intern(fixed);
  }

  ParsedTemplate run() {
    ParsedTemplate result;
    result.body = subparse(nullptr);
    for (const auto& error : compile_errors_) {
      if (!error.soft) fail_assertion(error.message, error.line);
    }
    if (misplaced_loop_control_) fail(misplaced_loop_control_->message, misplaced_loop_control_->line);
    result.symbols = std::move(symbols_);
    result.registry = registry_;
    result.blocks = std::move(blocks_);
    return result;
  }

 private:
  // ------------------------------------------------------------ token stream

  const Token& current() { return tokens_.current(); }
  const Token& look() { return tokens_.look(); }
  const Token& advance() { return tokens_.advance(); }
  bool at(TokenType type) { return current().type == type; }
  bool at_name(std::string_view name) { return current().is_name(name); }
  bool skip_if(TokenType type) {
    if (!at(type)) return false;
    advance();
    return true;
  }
  bool skip_if_name(std::string_view name) {
    if (!at_name(name)) return false;
    advance();
    return true;
  }

  [[noreturn]] void fail(std::string message, int line) const { throw TemplateException(ErrorKind::Syntax, std::move(message), line); }
  [[noreturn]] void fail(std::string message) { fail(std::move(message), current().line); }
  // What Jinja2 refuses when it compiles the parsed template.
  [[noreturn]] static void fail_assertion(std::string message, int line) {
    throw TemplateException(ErrorKind::Assertion, std::move(message), line);
  }

  const Token& expect(TokenType type) {
    if (at(type)) return advance();
    if (at(TokenType::Eof)) fail("unexpected end of template, expected '" + describe_token_type(type) + "'.");
    fail("expected token '" + describe_token_type(type) + "', got '" + describe_token(current()) + "'");
  }

  const Token& expect_name(std::string_view name) {
    if (at_name(name)) return advance();
    if (at(TokenType::Eof)) fail("unexpected end of template, expected '" + std::string(name) + "'.");
    fail("expected token '" + std::string(name) + "', got '" + describe_token(current()) + "'");
  }

  Symbol intern(const std::string& name) {
    auto [it, inserted] = symbol_ids_.try_emplace(name, static_cast<Symbol>(symbols_.size()));
    if (inserted) symbols_.push_back(name);
    return it->second;
  }

  // ------------------------------------------------------------ depth bounds

  // Guards the parser's own recursion (100,000 nested brackets must not
  // overflow the stack).
  struct RecursionScope {
    explicit RecursionScope(Parser& p) : parser(p) {
      if (++parser.recursion_ > parser.limits_.max_nesting_depth || !parser.guard_.within_budget()) {
        parser.fail("template nesting too deep");
      }
    }
    ~RecursionScope() { --parser.recursion_; }
    Parser& parser;
  };

  // Records the height of a new node from its children; evaluation and
  // destruction recurse over the tree, so its height is bounded too.
  template <class T>
  std::unique_ptr<T> deepen(std::unique_ptr<T>&& node, std::initializer_list<const Node*> children) {
    int height = 0;
    for (const Node* child : children) {
      if (child) height = std::max(height, child->depth);
    }
    return set_depth(std::move(node), height);
  }
  template <class T>
  std::unique_ptr<T> deepen_list(std::unique_ptr<T>&& node, const NodeList& children, int height = 0) {
    for (const auto& child : children) height = std::max(height, child->depth);
    return set_depth(std::move(node), height);
  }
  template <class T>
  std::unique_ptr<T> set_depth(std::unique_ptr<T>&& node, int child_height) {
    node->depth = child_height + 1;
    if (static_cast<std::size_t>(node->depth) > limits_.max_nesting_depth) fail("template nesting too deep", node->line);
    return node;
  }
  static int height_of(const CallArguments& args) {
    int h = 0;
    for (const auto& n : args.positional) h = std::max(h, n->depth);
    for (const auto& k : args.keyword) h = std::max(h, k.value->depth);
    if (args.star_args) h = std::max(h, args.star_args->depth);
    if (args.star_kwargs) h = std::max(h, args.star_kwargs->depth);
    return h;
  }

  // ------------------------------------------------------------ statements

  NodeList subparse(const EndTags* end_tags) {
    NodeList body;
    if (end_tags) end_tag_stack_.push_back(end_tags);
    while (!at(TokenType::Eof)) {
      const Token& token = current();
      if (token.type == TokenType::Data) {
        body.push_back(std::make_unique<TextNode>(token.text, token.line));
        advance();
      } else if (token.type == TokenType::VariableBegin) {
        advance();
        int line = current().line;
        auto print = std::make_unique<PrintNode>(parse_tuple(false, true, nullptr, false), line);
        expect(TokenType::VariableEnd);
        body.push_back(deepen(std::move(print), {print->expression.get()}));
      } else if (token.type == TokenType::BlockBegin) {
        advance();
        if (end_tags && current().type == TokenType::Name &&
            std::find(end_tags->begin(), end_tags->end(), current().text) != end_tags->end()) {
          end_tag_stack_.pop_back();
          return body;
        }
        NodePtr statement = parse_statement();
        if (statement) body.push_back(std::move(statement));
        expect(TokenType::BlockEnd);
      } else {
        fail("unexpected '" + describe_token(token) + "'");
      }
    }
    if (end_tags) end_tag_stack_.pop_back();
    return body;
  }

  // The body of a block statement up to one of `end_tags`; leaves the end tag
  // name as the current token unless `drop_needle`.
  NodeList parse_statements(const EndTags& end_tags, bool drop_needle) {
    return parse_statements(end_tags, drop_needle, soft_);
  }
  // The body of what Jinja2 compiles to a Python function of its own (a
  // macro, a call block, a block, a recursive loop's else): break and
  // continue there reach no enclosing loop.
  NodeList parse_function_body(const EndTags& end_tags, bool drop_needle, bool soft) {
    int saved_loop_depth = std::exchange(loop_depth_, 0);
    NodeList body = parse_statements(end_tags, drop_needle, soft);
    loop_depth_ = saved_loop_depth;
    return body;
  }

  // `soft`: whether the body shares the enclosing frame (an `if` body) or
  // gets a frame of its own (loops, macros, blocks).
  NodeList parse_statements(const EndTags& end_tags, bool drop_needle, bool soft) {
    SoftScope frame(*this, soft);
    skip_if(TokenType::Colon);
    expect(TokenType::BlockEnd);
    NodeList body = subparse(&end_tags);
    if (at(TokenType::Eof)) fail_eof(&end_tags);
    if (drop_needle) advance();
    return body;
  }

  [[noreturn]] void fail_eof(const EndTags* innermost) {
    std::vector<const EndTags*> stack = end_tag_stack_;
    if (innermost) stack.push_back(innermost);
    fail_unknown_or_eof(nullptr, stack, current().line);
  }

  [[noreturn]] void fail_unknown_or_eof(const std::string* name, const std::vector<const EndTags*>& stack, int line) {
    std::set<std::string_view> expected;
    for (const EndTags* tags : stack) expected.insert(tags->begin(), tags->end());
    std::string looking;
    if (!stack.empty()) {
      for (std::string_view tag : *stack.back()) {
        if (!looking.empty()) looking += " or ";
        looking += "'" + std::string(tag) + "'";
      }
    }
    std::string message = name ? "Encountered unknown tag '" + *name + "'." : "Unexpected end of template.";
    if (!looking.empty()) {
      if (name && expected.count(*name)) {
        message += " You probably made a nesting mistake. Jinja is expecting this tag, but currently looking for " + looking + ".";
      } else {
        message += " Jinja was looking for the following tags: " + looking + ".";
      }
    }
    if (!tag_stack_.empty()) message += " The innermost block that needs to be closed is '" + tag_stack_.back() + "'.";
    fail(message, line);
  }

  NodePtr parse_statement() {
    RecursionScope recursion(*this);
    const Token& token = current();
    if (token.type != TokenType::Name) fail("tag name expected", token.line);
    std::string tag = token.text;
    tag_stack_.push_back(tag);
    NodePtr node;
    if (tag == "if") node = parse_if();
    else if (tag == "for") node = parse_for();
    else if (tag == "set") node = parse_set();
    else if (tag == "macro") node = parse_macro();
    else if (tag == "call") node = parse_call_block();
    else if (tag == "filter") node = parse_filter_block();
    else if (tag == "with") node = parse_with();
    else if (tag == "print") node = parse_print();
    else if (tag == "do") node = parse_do();
    else if (tag == "break" || tag == "continue") node = parse_loop_control(tag);
    else if (tag == "generation") node = parse_scoped_body("endgeneration", false);
    else if (tag == "block") node = parse_block();
    else if (tag == "include" || tag == "import" || tag == "extends" || tag == "from") node = parse_unsupported(tag);
    else if (tag == "autoescape") node = parse_scoped_body("endautoescape", true);
    else {
      tag_stack_.pop_back();
      fail_unknown_or_eof(&tag, end_tag_stack_, token.line);
    }
    tag_stack_.pop_back();
    return node;
  }

  NodePtr parse_if() {
    auto node = std::make_unique<IfNode>(expect_name("if").line);
    SoftScope soft(*this, true);
    static const EndTags kIfEnds{"elif", "else", "endif"};
    static const EndTags kElseEnds{"endif"};
    int height = 0;
    while (true) {
      IfBranch branch{parse_tuple(false, false, nullptr, false), {}};
      branch.body = parse_statements(kIfEnds, false);
      height = std::max(height, branch.test->depth);
      for (const auto& n : branch.body) height = std::max(height, n->depth);
      node->branches.push_back(std::move(branch));
      const Token& token = advance();
      if (token.is_name("elif")) continue;
      if (token.is_name("else")) node->else_body = parse_statements(kElseEnds, true);
      break;
    }
    return deepen_list(std::move(node), node->else_body, height);
  }

  std::unique_ptr<ForNode> parse_for() {
    auto node = std::make_unique<ForNode>(expect_name("for").line);
    std::size_t errors_before = compile_errors_.size();
    std::size_t loop_stores_before = loop_stores_.size();
    static const EndTags kIn{"in"};
    node->target = parse_assign_target(true, false, &kIn, false);
    expect_name("in");
    static const EndTags kRecursive{"recursive"};
    node->iterable = parse_tuple(false, false, &kRecursive, false);
    if (skip_if_name("if")) node->filter = parse_expression(true);
    node->recursive = skip_if_name("recursive");
    static const EndTags kBodyEnds{"endfor", "else"};
    static const EndTags kElseEnds{"endfor"};
    {
      SoftScope hard(*this, false);
      ++loop_depth_;
      std::size_t references_before = loop_references_;
      node->body = parse_statements(kBodyEnds, false);
      --loop_depth_;
      if (advance().is_name("else")) {
        node->else_body = node->recursive ? parse_function_body(kElseEnds, true, soft_) : parse_statements(kElseEnds, true);
      }
      node->uses_loop = loop_references_ != references_before;
    }
    // Jinja2 checks the whole loop, target and bodies, before compiling it.
    if (loop_stores_.size() != loop_stores_before) {
      compile_errors_.insert(compile_errors_.begin() + static_cast<std::ptrdiff_t>(errors_before),
                             {"Can't assign to special loop variable in for-loop target", loop_stores_[loop_stores_before], false});
    }
    int height = std::max({node->target->depth, node->iterable->depth, node->filter ? node->filter->depth : 0});
    for (const auto& n : node->else_body) height = std::max(height, n->depth);
    return deepen_list(std::move(node), node->body, height);
  }

  NodePtr parse_set() {
    int line = expect_name("set").line;
    NodePtr target = parse_assign_target(true, false, nullptr, true);
    if (skip_if(TokenType::Assign)) {
      auto node = std::make_unique<SetNode>(line);
      node->target = std::move(target);
      node->value = parse_tuple(false, true, nullptr, false);
      return deepen(std::move(node), {node->target.get(), node->value.get()});
    }
    auto node = std::make_unique<SetBlockNode>(line);
    node->target = std::move(target);
    node->filter = parse_filter_chain(nullptr, false);
    static const EndTags kEnd{"endset"};
    node->body = parse_statements(kEnd, true, false);
    return deepen_list(std::move(node), node->body, node->filter ? node->filter->depth : 0);
  }

  void parse_signature(MacroNode& node) {
    expect(TokenType::LParen);
    bool has_default = false;
    std::unordered_set<std::string> names;
    while (!at(TokenType::RParen)) {
      if (!node.parameters.empty()) expect(TokenType::Comma);
      const Token& name = expect(TokenType::Name);
      // Jinja2 fails too (Python refuses the function it compiles the macro to).
      if (!names.insert(name.text).second) fail("duplicate argument '" + name.text + "' in macro definition");
      MacroParameter param{intern(name.text), name.text, nullptr};
      if (skip_if(TokenType::Assign)) {
        param.default_value = parse_expression(true);
        has_default = true;
      } else if (has_default) {
        fail("non-default argument follows default argument");
      }
      node.parameters.push_back(std::move(param));
    }
    expect(TokenType::RParen);
  }

  NodePtr parse_macro() {
    auto node = std::make_unique<MacroNode>(NodeKind::Macro, expect_name("macro").line);
    const Token& name = expect(TokenType::Name);
    node->name = name.text;
    node->symbol = intern(name.text);
    parse_signature(*node);
    static const EndTags kEnd{"endmacro"};
    macro_stack_.push_back(node.get());
    node->body = parse_function_body(kEnd, true, false);
    macro_stack_.pop_back();
    settle_special_parameters(*node);
    return deepen_list(std::move(node), node->body, parameters_height(*node));
  }

  // A parameter named `caller`, `varargs` or `kwargs` is an ordinary one, and
  // the macro then takes no implicit argument of that name; a `caller`
  // parameter the body calls needs a default, as Jinja2 requires.
  void settle_special_parameters(MacroNode& node) {
    for (const MacroParameter& param : node.parameters) {
      if (param.symbol == kCallerSymbol) {
        if (node.uses_caller && !param.default_value) {
          compile_errors_.push_back(
              {"When defining macros or call blocks the special \"caller\" argument must be omitted or be given a default.", node.line, false});
        }
        node.uses_caller = false;
      }
      if (param.symbol == kVarargsSymbol) node.uses_varargs = false;
      if (param.symbol == kKwargsSymbol) node.uses_kwargs = false;
    }
  }

  static int parameters_height(const MacroNode& node) {
    int h = 0;
    for (const auto& p : node.parameters) {
      if (p.default_value) h = std::max(h, p.default_value->depth);
    }
    return h;
  }

  NodePtr parse_call_block() {
    auto node = std::make_unique<CallBlockNode>(expect_name("call").line);
    node->name = "caller";
    node->symbol = kCallerSymbol;
    if (at(TokenType::LParen)) parse_signature(*node);
    node->call = parse_expression(true);
    if (node->call->kind != NodeKind::Call) fail("expected call", node->line);
    static const EndTags kEnd{"endcall"};
    macro_stack_.push_back(node.get());
    node->body = parse_function_body(kEnd, true, false);
    macro_stack_.pop_back();
    settle_special_parameters(*node);
    return deepen_list(std::move(node), node->body, std::max(parameters_height(*node), node->call->depth));
  }

  NodePtr parse_filter_block() {
    auto node = std::make_unique<FilterBlockNode>(expect_name("filter").line);
    node->filter = parse_filter_chain(nullptr, true);
    static const EndTags kEnd{"endfilter"};
    node->body = parse_statements(kEnd, true, false);
    return deepen_list(std::move(node), node->body, node->filter->depth);
  }

  NodePtr parse_with() {
    auto node = std::make_unique<WithNode>(expect_name("with").line);
    int height = 0;
    while (!at(TokenType::BlockEnd)) {
      if (!node->assignments.empty()) expect(TokenType::Comma);
      NodePtr target = parse_assign_target(true, false, nullptr, false);
      expect(TokenType::Assign);
      NodePtr value = parse_expression(true);
      height = std::max({height, target->depth, value->depth});
      node->assignments.emplace_back(std::move(target), std::move(value));
    }
    static const EndTags kEnd{"endwith"};
    node->body = parse_statements(kEnd, true, false);
    return deepen_list(std::move(node), node->body, height);
  }

  NodePtr parse_print() {
    int line = expect_name("print").line;
    auto node = std::make_unique<SequenceNode>(NodeKind::TupleLiteral, line);
    while (!at(TokenType::BlockEnd)) {
      if (!node->items.empty()) expect(TokenType::Comma);
      node->items.push_back(parse_expression(true));
    }
    // `{% print a, b %}` prints each expression in turn, like `{{ a }}{{ b }}`.
    auto body = std::make_unique<ScopedBodyNode>(line);
    for (auto& item : node->items) {
      auto print = std::make_unique<PrintNode>(std::move(item), item->line);
      body->body.push_back(deepen(std::move(print), {print->expression.get()}));
    }
    return deepen_list(std::move(body), body->body);
  }

  NodePtr parse_do() {
    int line = expect_name("do").line;
    NodePtr expr = parse_tuple(false, true, nullptr, false);
    auto node = std::make_unique<DoNode>(std::move(expr), line);
    return deepen(std::move(node), {node->expression.get()});
  }

  NodePtr parse_loop_control(const std::string& tag) {
    int line = advance().line;
    if (loop_depth_ == 0 && !misplaced_loop_control_) {
      misplaced_loop_control_ = CompileError{"'" + tag + "' is only valid inside a loop body", line, false};
    }
    return std::make_unique<Node>(tag == "break" ? NodeKind::Break : NodeKind::Continue, line);
  }

  NodePtr parse_scoped_body(std::string_view end_tag, bool is_autoescape) {
    int line = advance().line;
    auto node = std::make_unique<ScopedBodyNode>(line);
    if (is_autoescape) {
      node->autoescape = parse_expression(true);
      node->autoescape_volatile = !is_constant(*node->autoescape);
    }
    EndTags ends{end_tag};
    node->body = parse_statements(ends, true, false);
    return deepen_list(std::move(node), node->body, node->autoescape ? node->autoescape->depth : 0);
  }

  NodePtr parse_block() {
    int line = advance().line;
    std::string name = expect(TokenType::Name).text;
    bool scoped = skip_if_name("scoped");
    skip_if_name("required");
    if (at(TokenType::Sub)) {
      fail("Block names in Jinja have to be valid Python identifiers and may not contain hyphens, use an underscore instead.");
    }
    auto node = std::make_unique<ScopedBodyNode>(line);
    node->block_name = name;
    node->scoped = scoped;
    if (!blocks_.emplace(name, node.get()).second) compile_errors_.push_back({"block '" + name + "' defined twice", line, false});
    static const EndTags kEnd{"endblock"};
    node->body = parse_function_body(kEnd, true, false);
    skip_if_name(name);
    return deepen_list(std::move(node), node->body);
  }

  NodePtr parse_unsupported(const std::string& tag) {
    int line = advance().line;
    // Parse the rest of the tag so that syntax errors still surface here.
    while (!at(TokenType::BlockEnd) && !at(TokenType::Eof)) advance();
    return std::make_unique<UnsupportedNode>(
        "the '" + tag + "' tag needs a template loader, and this environment has none", line);
  }

  // ------------------------------------------------------------ assignment targets

  NodePtr parse_assign_target(bool with_tuple, bool name_only, const EndTags* extra_end, bool with_namespace) {
    if (with_namespace && look().type == TokenType::Dot) {
      const Token& name = expect(TokenType::Name);
      int line = name.line;
      Symbol symbol = intern(name.text);
      advance();  // the dot
      std::string attr = expect(TokenType::Name).text;
      return std::make_unique<NamespaceRefNode>(symbol, attr, line);
    }
    if (name_only) {
      const Token& name = expect(TokenType::Name);
      return std::make_unique<NameNode>(intern(name.text), name.line);
    }
    NodePtr target = with_tuple ? parse_tuple(true, true, extra_end, false) : parse_primary();
    check_assignable(*target);
    return target;
  }

  void check_assignable(const Node& target) {
    if (target.kind == NodeKind::Name) {
      if (as<NameNode>(target).symbol == kLoopSymbol) loop_stores_.push_back(target.line);
      return;
    }
    if (target.kind == NodeKind::TupleLiteral) {
      for (const auto& item : as<SequenceNode>(target).items) check_assignable(*item);
      return;
    }
    std::string what = target.kind == NodeKind::Const ? "const" : target.kind == NodeKind::ListLiteral ? "list"
                     : target.kind == NodeKind::DictLiteral ? "dict" : target.kind == NodeKind::Getattr ? "getattr"
                     : target.kind == NodeKind::Getitem ? "getitem" : target.kind == NodeKind::Call ? "call" : "expression";
    fail("can't assign to '" + what + "'", target.line);
  }

  // ------------------------------------------------------------ expressions

  NodePtr parse_expression(bool with_conditional) {
    return with_conditional ? parse_conditional() : parse_or();
  }

  NodePtr parse_conditional() {
    int line = current().line;
    std::size_t unknown_before = compile_errors_.size();
    NodePtr expr = parse_or();
    while (skip_if_name("if")) {
      for (std::size_t i = unknown_before; i < compile_errors_.size(); ++i) compile_errors_[i].soft = true;
      SoftScope soft(*this, true);
      auto node = std::make_unique<ConditionalNode>(line);
      node->then_value = std::move(expr);
      node->test = parse_or();
      if (skip_if_name("else")) node->else_value = parse_conditional();
      expr = deepen(std::move(node), {node->then_value.get(), node->test.get(), node->else_value.get()});
      line = current().line;
    }
    return expr;
  }

  NodePtr parse_or() {
    int line = current().line;
    NodePtr left = parse_and();
    while (skip_if_name("or")) {
      NodePtr right = parse_and();
      left = binary(BinaryOp::Or, std::move(left), std::move(right), line);
      line = current().line;
    }
    return left;
  }

  NodePtr parse_and() {
    int line = current().line;
    NodePtr left = parse_not();
    while (skip_if_name("and")) {
      NodePtr right = parse_not();
      left = binary(BinaryOp::And, std::move(left), std::move(right), line);
      line = current().line;
    }
    return left;
  }

  NodePtr parse_not() {
    if (at_name("not")) {
      RecursionScope recursion(*this);
      int line = advance().line;
      return unary(UnaryOp::Not, parse_not(), line);
    }
    return parse_compare();
  }

  NodePtr parse_compare() {
    int line = current().line;
    NodePtr expr = parse_math1();
    std::unique_ptr<CompareNode> node;
    while (true) {
      CompareOp op;
      TokenType type = current().type;
      if (type == TokenType::Eq) op = CompareOp::Eq;
      else if (type == TokenType::Ne) op = CompareOp::Ne;
      else if (type == TokenType::Lt) op = CompareOp::Lt;
      else if (type == TokenType::LtEq) op = CompareOp::LtEq;
      else if (type == TokenType::Gt) op = CompareOp::Gt;
      else if (type == TokenType::GtEq) op = CompareOp::GtEq;
      else if (at_name("in")) op = CompareOp::In;
      else if (at_name("not") && look().is_name("in")) {
        advance();
        op = CompareOp::NotIn;
      } else {
        break;
      }
      advance();
      if (!node) {
        node = std::make_unique<CompareNode>(line);
        node->first = std::move(expr);
      }
      node->rest.emplace_back(op, parse_math1());
      line = current().line;
    }
    if (!node) return expr;
    node->line = line;
    int height = node->first->depth;
    for (const auto& [op, operand] : node->rest) height = std::max(height, operand->depth);
    return set_depth(std::move(node), height);
  }

  NodePtr parse_math1() {
    int line = current().line;
    NodePtr left = parse_concat();
    while (at(TokenType::Add) || at(TokenType::Sub)) {
      BinaryOp op = at(TokenType::Add) ? BinaryOp::Add : BinaryOp::Sub;
      advance();
      NodePtr right = parse_concat();
      left = binary(op, std::move(left), std::move(right), line);
      line = current().line;
    }
    return left;
  }

  NodePtr parse_concat() {
    int line = current().line;
    NodePtr first = parse_math2();
    if (!at(TokenType::Tilde)) return first;
    auto node = std::make_unique<ConcatNode>(line);
    node->operands.push_back(std::move(first));
    while (skip_if(TokenType::Tilde)) node->operands.push_back(parse_math2());
    return deepen_list(std::move(node), node->operands);
  }

  NodePtr parse_math2() {
    int line = current().line;
    NodePtr left = parse_pow();
    while (true) {
      BinaryOp op;
      if (at(TokenType::Mul)) op = BinaryOp::Mul;
      else if (at(TokenType::Div)) op = BinaryOp::Div;
      else if (at(TokenType::FloorDiv)) op = BinaryOp::FloorDiv;
      else if (at(TokenType::Mod)) op = BinaryOp::Mod;
      else break;
      advance();
      NodePtr right = parse_pow();
      left = binary(op, std::move(left), std::move(right), line);
      line = current().line;
    }
    return left;
  }

  NodePtr parse_pow() {
    int line = current().line;
    NodePtr left = parse_unary(true);
    while (skip_if(TokenType::Pow)) {
      NodePtr right = parse_unary(true);
      left = binary(BinaryOp::Pow, std::move(left), std::move(right), line);
      line = current().line;
    }
    return left;
  }

  NodePtr parse_unary(bool with_filter) {
    RecursionScope recursion(*this);
    int line = current().line;
    NodePtr node;
    if (skip_if(TokenType::Sub)) {
      node = unary(UnaryOp::Neg, parse_unary(false), line);
    } else if (skip_if(TokenType::Add)) {
      node = unary(UnaryOp::Pos, parse_unary(false), line);
    } else {
      node = parse_primary();
    }
    node = parse_postfix(std::move(node));
    if (with_filter) node = parse_filter_expression(std::move(node));
    return node;
  }

  NodePtr parse_primary() {
    RecursionScope recursion(*this);
    const Token& token = current();
    int line = token.line;
    switch (token.type) {
      case TokenType::Name: {
        advance();
        if (token.text == "true" || token.text == "True") return std::make_unique<ConstNode>(Value::boolean(true), line);
        if (token.text == "false" || token.text == "False") return std::make_unique<ConstNode>(Value::boolean(false), line);
        if (token.text == "none" || token.text == "None") return std::make_unique<ConstNode>(Value::none(), line);
        return name_node(token.text, line);
      }
      case TokenType::String: {
        std::string text;
        while (at(TokenType::String)) text += advance().text;
        return std::make_unique<ConstNode>(Value::string(std::move(text)), line);
      }
      case TokenType::Integer: advance(); return std::make_unique<ConstNode>(integer_literal(token), line);
      case TokenType::Float: advance(); return std::make_unique<ConstNode>(Value::number(token.number), line);
      case TokenType::LParen: {
        advance();
        NodePtr node = parse_tuple(false, true, nullptr, true);
        expect(TokenType::RParen);
        return node;
      }
      case TokenType::LBracket: return parse_list();
      case TokenType::LBrace: return parse_dict();
      default: fail("unexpected '" + describe_token(token) + "'", line);
    }
  }

  static Value integer_literal(const Token& token) {
    return token.big ? integer_from_digits(token.text, token.base) : Value::integer(token.integer);
  }

  NodePtr name_node(const std::string& name, int line) {
    Symbol symbol = intern(name);
    if (symbol == kLoopSymbol) ++loop_references_;
    if (!macro_stack_.empty()) {
      MacroNode& macro = *macro_stack_.back();
      if (symbol == kCallerSymbol) macro.uses_caller = true;
      if (symbol == kVarargsSymbol) macro.uses_varargs = true;
      if (symbol == kKwargsSymbol) macro.uses_kwargs = true;
    }
    return std::make_unique<NameNode>(symbol, line);
  }

  bool is_tuple_end(const EndTags* extra_end) {
    if (at(TokenType::VariableEnd) || at(TokenType::BlockEnd) || at(TokenType::RParen)) return true;
    if (extra_end && at(TokenType::Name)) {
      return std::find(extra_end->begin(), extra_end->end(), current().text) != extra_end->end();
    }
    return false;
  }

  // Comma-separated expressions; a tuple only when a comma appears.
  NodePtr parse_tuple(bool simplified, bool with_conditional, const EndTags* extra_end, bool explicit_parentheses) {
    int line = current().line;
    NodeList items;
    bool is_tuple = false;
    while (true) {
      if (!items.empty()) expect(TokenType::Comma);
      if (is_tuple_end(extra_end)) break;
      items.push_back(simplified ? parse_primary() : parse_expression(with_conditional));
      if (at(TokenType::Comma)) {
        is_tuple = true;
      } else {
        break;
      }
      line = current().line;
    }
    if (!is_tuple) {
      if (!items.empty()) return std::move(items.front());
      if (!explicit_parentheses) fail("Expected an expression, got '" + describe_token(current()) + "'");
    }
    auto node = std::make_unique<SequenceNode>(NodeKind::TupleLiteral, line);
    node->items = std::move(items);
    return deepen_list(std::move(node), node->items);
  }

  NodePtr parse_list() {
    auto node = std::make_unique<SequenceNode>(NodeKind::ListLiteral, expect(TokenType::LBracket).line);
    while (!at(TokenType::RBracket)) {
      if (!node->items.empty()) expect(TokenType::Comma);
      if (at(TokenType::RBracket)) break;
      node->items.push_back(parse_expression(true));
    }
    expect(TokenType::RBracket);
    return deepen_list(std::move(node), node->items);
  }

  NodePtr parse_dict() {
    auto node = std::make_unique<DictNode>(expect(TokenType::LBrace).line);
    int height = 0;
    while (!at(TokenType::RBrace)) {
      if (!node->items.empty()) expect(TokenType::Comma);
      if (at(TokenType::RBrace)) break;
      NodePtr key = parse_expression(true);
      expect(TokenType::Colon);
      NodePtr value = parse_expression(true);
      height = std::max({height, key->depth, value->depth});
      node->items.emplace_back(std::move(key), std::move(value));
    }
    expect(TokenType::RBrace);
    return set_depth(std::move(node), height);
  }

  NodePtr parse_postfix(NodePtr node) {
    while (true) {
      if (at(TokenType::Dot) || at(TokenType::LBracket)) {
        node = parse_subscript(std::move(node));
      } else if (at(TokenType::LParen)) {
        node = parse_call(std::move(node));
      } else {
        return node;
      }
    }
  }

  NodePtr parse_filter_expression(NodePtr node) {
    while (true) {
      if (at(TokenType::Pipe)) {
        node = parse_filter_chain(std::move(node), false);
      } else if (at_name("is")) {
        node = parse_test(std::move(node));
      } else if (at(TokenType::LParen)) {
        node = parse_call(std::move(node));
      } else {
        return node;
      }
    }
  }

  NodePtr parse_subscript(NodePtr node) {
    const Token& token = advance();
    int line = token.line;
    if (token.type == TokenType::Dot) {
      const Token& attr = advance();
      if (attr.type == TokenType::Name) {
        auto result = std::make_unique<GetattrNode>(std::move(node), attr.text, line);
        result->methods = resolve_methods(result->attribute);
        return deepen(std::move(result), {result->object.get()});
      }
      if (attr.type != TokenType::Integer) fail("expected name or number", attr.line);
      auto key = std::make_unique<ConstNode>(integer_literal(attr), attr.line);
      auto result = std::make_unique<GetitemNode>(std::move(node), std::move(key), line);
      return deepen(std::move(result), {result->object.get()});
    }
    NodeList args;
    while (!at(TokenType::RBracket)) {
      if (!args.empty()) expect(TokenType::Comma);
      args.push_back(parse_subscribed());
    }
    expect(TokenType::RBracket);
    NodePtr key;
    if (args.size() == 1) {
      key = std::move(args.front());
    } else {
      auto tuple = std::make_unique<SequenceNode>(NodeKind::TupleLiteral, line);
      tuple->items = std::move(args);
      key = deepen_list(std::move(tuple), tuple->items);
    }
    auto result = std::make_unique<GetitemNode>(std::move(node), std::move(key), line);
    return deepen(std::move(result), {result->object.get(), result->key.get()});
  }

  NodePtr parse_subscribed() {
    int line = current().line;
    auto slice = std::make_unique<SliceNode>(line);
    if (skip_if(TokenType::Colon)) {
      // [:stop...]
    } else {
      NodePtr first = parse_expression(true);
      if (!skip_if(TokenType::Colon)) return first;
      slice->start = std::move(first);
    }
    if (!at(TokenType::Colon) && !at(TokenType::RBracket) && !at(TokenType::Comma)) slice->stop = parse_expression(true);
    if (skip_if(TokenType::Colon)) {
      if (!at(TokenType::RBracket) && !at(TokenType::Comma)) slice->step = parse_expression(true);
    }
    return deepen(std::move(slice), {slice->start.get(), slice->stop.get(), slice->step.get()});
  }

  CallArguments parse_call_arguments() {
    const Token& open = expect(TokenType::LParen);
    int line = open.line;
    CallArguments args;
    auto ensure = [&](bool ok) {
      if (!ok) fail("invalid syntax for function call expression", line);
    };
    bool require_comma = false;
    while (!at(TokenType::RParen)) {
      if (require_comma) {
        expect(TokenType::Comma);
        if (at(TokenType::RParen)) break;
      }
      if (skip_if(TokenType::Mul)) {
        ensure(!args.star_args && !args.star_kwargs);
        args.star_args = parse_expression(true);
      } else if (skip_if(TokenType::Pow)) {
        ensure(!args.star_kwargs);
        args.star_kwargs = parse_expression(true);
      } else if (at(TokenType::Name) && look().type == TokenType::Assign) {
        ensure(!args.star_kwargs);
        std::string key = advance().text;
        advance();
        args.keyword.push_back(Keyword{key, parse_expression(true)});
      } else {
        ensure(!args.star_args && !args.star_kwargs && args.keyword.empty());
        args.positional.push_back(parse_expression(true));
      }
      require_comma = true;
    }
    expect(TokenType::RParen);
    return args;
  }

  NodePtr parse_call(NodePtr callee) {
    auto node = std::make_unique<CallNode>(current().line);
    node->callee = std::move(callee);
    node->arguments = parse_call_arguments();
    return set_depth(std::move(node), std::max(node->callee->depth, height_of(node->arguments)));
  }

  // One or more `|name(args)`; with `start_inline` the first pipe is implied
  // (the `filter` tag). The innermost input may be null (block forms).
  NodePtr parse_filter_chain(NodePtr node, bool start_inline) {
    while (at(TokenType::Pipe) || start_inline) {
      if (!start_inline) advance();
      const Token& name_token = expect(TokenType::Name);
      auto filter = std::make_unique<FilterNode>(name_token.line);
      filter->name = name_token.text;
      while (skip_if(TokenType::Dot)) filter->name += "." + expect(TokenType::Name).text;
      filter->filter = registry_->find_filter(filter->name);
      if (!filter->filter) compile_errors_.push_back({"No filter named '" + filter->name + "'.", filter->line, soft_});
      if (at(TokenType::LParen)) filter->arguments = parse_call_arguments();
      filter->input = std::move(node);
      int height = std::max(filter->input ? filter->input->depth : 0, height_of(filter->arguments));
      node = set_depth(std::move(filter), height);
      start_inline = false;
    }
    return node;
  }

  NodePtr parse_test(NodePtr input) {
    int line = advance().line;  // `is`
    bool negated = skip_if_name("not");
    auto node = std::make_unique<TestNode>(line);
    node->name = expect(TokenType::Name).text;
    while (skip_if(TokenType::Dot)) node->name += "." + expect(TokenType::Name).text;
    node->test = registry_->find_test(node->name);
    if (!node->test) compile_errors_.push_back({"No test named '" + node->name + "'.", node->line, soft_});
    node->input = std::move(input);
    TokenType t = current().type;
    if (t == TokenType::LParen) {
      node->arguments = parse_call_arguments();
    } else if ((t == TokenType::Name || t == TokenType::String || t == TokenType::Integer || t == TokenType::Float ||
                t == TokenType::LBracket || t == TokenType::LBrace) &&
               !at_name("else") && !at_name("or") && !at_name("and")) {
      if (at_name("is")) fail("You cannot chain multiple tests with is");
      NodePtr arg = parse_postfix(parse_primary());
      node->arguments.positional.push_back(std::move(arg));
    }
    NodePtr result = set_depth(std::move(node), std::max(node->input->depth, height_of(node->arguments)));
    if (negated) result = unary(UnaryOp::Not, std::move(result), line);
    return result;
  }

  NodePtr binary(BinaryOp op, NodePtr left, NodePtr right, int line) {
    auto node = std::make_unique<BinaryNode>(op, std::move(left), std::move(right), line);
    return deepen(std::move(node), {node->left.get(), node->right.get()});
  }

  NodePtr unary(UnaryOp op, NodePtr operand, int line) {
    auto node = std::make_unique<UnaryNode>(op, std::move(operand), line);
    return deepen(std::move(node), {node->operand.get()});
  }

  TokenStream& tokens_;
  std::shared_ptr<const Registry> registry_;
  ParseLimits limits_;
  StackGuard guard_;
  std::size_t recursion_ = 0;
  int loop_depth_ = 0;
  std::size_t loop_references_ = 0;  // names `loop` parsed so far
  std::vector<int> loop_stores_;     // lines of the assignments to `loop` parsed so far
  std::unordered_map<std::string, const ScopedBodyNode*> blocks_;
  std::vector<std::string> symbols_;
  std::unordered_map<std::string, Symbol> symbol_ids_;
  std::vector<std::string> tag_stack_;
  std::vector<const EndTags*> end_tag_stack_;
  std::vector<MacroNode*> macro_stack_;

  // What Jinja2 refuses when it compiles the template, once the whole
  // template has parsed: an unknown filter or test (unless it sits under an
  // `if`, statement or expression, where it fails only when reached), a
  // `loop` assigned inside a for loop, a `caller` parameter without default.
  struct CompileError {
    std::string message;
    int line;
    bool soft;
  };
  std::vector<CompileError> compile_errors_;
  // A break or continue outside a loop: Jinja2 leaves it to Python's
  // compiler, which refuses it only after all of Jinja2's own checks.
  std::optional<CompileError> misplaced_loop_control_;
  bool soft_ = false;

  struct SoftScope {
    SoftScope(Parser& p, bool soft) : parser(p), saved(std::exchange(p.soft_, soft)) {}
    ~SoftScope() { parser.soft_ = saved; }
    Parser& parser;
    bool saved;
  };
};

}  // namespace

ParsedTemplate parse_template(std::string_view source, const LexerSettings& lexer_settings,
                              std::shared_ptr<const Registry> registry, const ParseLimits& limits) {
  TokenStream tokens(source, lexer_settings);
  ParsedTemplate parsed = Parser(tokens, std::move(registry), limits).run();
  HiddenNames hidden = find_hidden_names(parsed.body);
  std::vector<bool> is_hidden(parsed.symbols.size());
  for (Symbol s : hidden) is_hidden[s] = true;
  // Built after the name table stops growing, so the views stay valid.
  // `self` is the template's own, whatever the variables hold.
  for (std::size_t i = 0; i < parsed.symbols.size(); ++i) {
    const std::string& name = parsed.symbols[i];
    auto global = parsed.registry->globals.find(name);
    if (name == "self") {
      parsed.initial_top_level.push_back(template_reference(parsed.blocks));
      continue;
    }
    if (is_hidden[i] || global == parsed.registry->globals.end()) {
      parsed.initial_top_level.push_back(Value::undefined_name(name));
    } else {
      parsed.initial_top_level.push_back(global->second);
    }
    if (!is_hidden[i]) parsed.variable_symbols.emplace(name, static_cast<Symbol>(i));
  }
  return parsed;
}

}  // namespace zelvan_orvale::jinja
