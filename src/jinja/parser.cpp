/*
 * Builds the node tree of a ParsedTemplate from the token stream by recursive descent. subparse
 * reads text, `{{ }}` and `{% %}` tags, and parse_statement dispatches each tag. Expressions
 * descend from conditional through or, and, not, comparison, + -, ~, * / // %, ** and unary to
 * primaries, postfixes, filters and tests. Every node records its height, and RecursionScope
 * bounds the recursion itself; both are checked against ParseLimits. Errors Jinja2 reports when
 * compiling rather than parsing are collected and thrown by run after the whole template parses.
 * parse_template then marks hidden names and seeds each symbol's starting value.
 */
#include "jinja/parser.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>
#include <set>
#include <span>
#include <unordered_map>

#include "jinja/error.hpp"
#include "jinja/integer.hpp"
#include "jinja/scoping.hpp"
#include "jinja/stack_guard.hpp"

namespace zelvan_orvale::jinja {
namespace {

using EndTags = std::span<const std::string_view>;

// Whether Jinja2 computes the expression while compiling: literals and the
// operators over them. An `{% autoescape %}` block with any other
// expression decides its escaping at run time, with rules of its own.
bool is_constant(const Node& node) {
  // Recurses through unary, binary and comparison operands. A name, call, filter or any other node
  // makes the whole expression non-constant.
  switch (node.kind) {
    case NodeKind::Const: return true;
    case NodeKind::Unary: return is_constant(*as<UnaryNode>(node).operand);
    case NodeKind::Binary: return is_constant(*as<BinaryNode>(node).left) && is_constant(*as<BinaryNode>(node).right);
    // A chain such as 1 < 2 < 3 is constant only when its first operand and every later operand
    // are.
    case NodeKind::Compare: {
      const auto& compare = as<CompareNode>(node);
      return is_constant(*compare.first) &&
             std::all_of(compare.rest.begin(), compare.rest.end(), [](const Comparison& c) { return is_constant(*c.operand); });
    }
    default: return false;
  }
}

// Single use: construct it over one token stream, then call run once. Finished nodes and lists go
// to arena_, scratch lists to the working arena. The stacks and counters below follow the
// enclosing tags, loops and macros as the descent runs.
class Parser {
 public:
  // The tree goes to `arena`, the parser's working lists to `working`.
  Parser(TokenStream& tokens, Arena& arena, Arena& working, std::shared_ptr<const Registry> registry, const ParseLimits& limits)
      : tokens_(tokens),
        arena_(arena),
        registry_(std::move(registry)),
        limits_(limits),
        guard_(limits.max_stack_bytes),
        loop_stores_(working),
        tag_stack_(working),
        end_tag_stack_(working),
        macro_stack_(working),
        node_lists_(working),
        node_pairs_(working),
        keywords_(working),
        comparisons_(working),
        if_branches_(working),
        macro_parameters_(working) {
    // These four names are interned first and in this order, so they hold the first symbols
    // whatever the template contains.
    for (std::string_view fixed : {"loop", "caller", "varargs", "kwargs"}) intern(fixed);
  }

  // Fills `result` (whose arena the parser allocates in).
  void run(ParsedTemplate& result) {
    // The whole template is parsed first, so any syntax error anywhere wins over every deferred
    // compile error.
    result.body = subparse(nullptr);
    // Deferred errors are thrown in recorded order. A soft one, recorded under an `if`, is skipped
    // here.
    for (const auto& error : compile_errors_) {
      if (!error.soft) fail_assertion(error.message, error.line);
    }
    if (misplaced_loop_control_) fail(misplaced_loop_control_->message, misplaced_loop_control_->line);
    // The symbols, registry and blocks move into the result only when nothing above threw.
    result.symbols = std::move(symbols_);
    result.registry = registry_;
    result.blocks = std::move(blocks_);
  }

 private:
  // ------------------------------------------------------------ token stream

  // Valid until the next call that reads tokens.
  const Token& current() { return tokens_.current(); }
  const Token& look() { return tokens_.look(); }
  Token advance() { return tokens_.advance(); }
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
  // Reports at the line of the current token.
  [[noreturn]] void fail(std::string message) { fail(std::move(message), current().line); }
  // What Jinja2 refuses when it compiles the parsed template.
  [[noreturn]] static void fail_assertion(std::string message, int line) {
    throw TemplateException(ErrorKind::Assertion, std::move(message), line);
  }

  Token expect(TokenType type) {
    if (at(type)) return advance();
    // At end of input the message reads "unexpected end of template" instead of naming the Eof
    // token.
    if (at(TokenType::Eof)) fail("unexpected end of template, expected '" + describe_token_type(type) + "'.");
    fail("expected token '" + describe_token_type(type) + "', got '" + describe_token(current()) + "'");
  }

  Token expect_name(std::string_view name) {
    if (at_name(name)) return advance();
    if (at(TokenType::Eof)) fail("unexpected end of template, expected '" + std::string(name) + "'.");
    fail("expected token '" + std::string(name) + "', got '" + describe_token(current()) + "'");
  }

  // `name` is text of the arena (or a literal).
  Symbol intern(std::string_view name) { return symbols_.intern(name); }

  template <class T, class... Args>
  T* make(Args&&... args) {
    // Every node is built in the tree's arena and lives as long as the ParsedTemplate.
    return arena_.make<T>(std::forward<Args>(args)...);
  }

  // ------------------------------------------------------------ depth bounds

  // Guards the parser's own recursion (100,000 nested brackets must not
  // overflow the stack).
  struct RecursionScope {
    explicit RecursionScope(Parser& p) : parser(p) {
      // Applies two limits: the count of nested parser frames against max_nesting_depth, and the
      // StackGuard's byte budget. Failing either ends the parse with a syntax error.
      if (++parser.recursion_ > parser.limits_.max_nesting_depth || !parser.guard_.within_budget()) {
        parser.fail("template nesting too deep");
      }
    }
    // The destructor runs on every exit, exceptions included, so a sibling is never charged for
    // another's depth.
    ~RecursionScope() { --parser.recursion_; }
    Parser& parser;
  };

  // Records the height of a new node from its children; evaluation and the
  // analyses of the tree recurse over it, so its height is bounded too.
  template <class T>
  T* deepen(T* node, std::initializer_list<const Node*> children) {
    // A node's height is one more than its tallest non-null child; a leaf-only node has height 1.
    int height = 0;
    for (const Node* child : children) {
      if (child) height = std::max(height, child->depth);
    }
    return set_depth(node, height);
  }
  template <class T>
  T* deepen_list(T* node, const NodeList& children, int height = 0) {
    // Starts from `height`, so callers can fold in children outside the list, such as a loop's
    // target and iterable.
    for (const Node* child : children) height = std::max(height, child->depth);
    return set_depth(node, height);
  }
  template <class T>
  T* set_depth(T* node, int child_height) {
    node->depth = child_height + 1;
    // The check happens as each node is built, so no node of the finished tree sits deeper than
    // max_nesting_depth.
    if (static_cast<std::size_t>(node->depth) > limits_.max_nesting_depth) fail("template nesting too deep", node->line);
    return node;
  }
  static int height_of(const CallArguments& args) {
    // The tallest of all argument forms: positional, keyword values, *args and **kwargs.
    int h = 0;
    for (const auto& n : args.positional) h = std::max(h, n->depth);
    for (const auto& k : args.keyword) h = std::max(h, k.value->depth);
    if (args.star_args) h = std::max(h, args.star_args->depth);
    if (args.star_kwargs) h = std::max(h, args.star_kwargs->depth);
    return h;
  }

  // ------------------------------------------------------------ statements

  NodeList subparse(const EndTags* end_tags) {
    // The body's nodes collect on the shared node_lists_ stack until finish copies them into the
    // arena.
    NodeBuilder body(node_lists_);
    // Pushed so that an error deeper down can list what every enclosing block is waiting for.
    if (end_tags) end_tag_stack_.push_back(end_tags);
    while (!at(TokenType::Eof)) {
      const Token& token = current();
      if (token.type == TokenType::Data) {
        body.push(make<TextNode>(token.text, token.line));
        advance();
      } else if (token.type == TokenType::VariableBegin) {
        advance();
        int line = current().line;
        // parse_tuple lets `{{ a, b }}` print a tuple; the expression may use the inline
        // conditional.
        auto* print = make<PrintNode>(parse_tuple(false, true, nullptr, false), line);
        expect(TokenType::VariableEnd);
        body.push(deepen(print, {print->expression}));
      } else if (token.type == TokenType::BlockBegin) {
        advance();
        // Stops at an end tag of the current block. The `{%` is consumed, but the tag name stays
        // current for the caller to check or drop.
        if (end_tags && current().type == TokenType::Name &&
            std::find(end_tags->begin(), end_tags->end(), current().text) != end_tags->end()) {
          end_tag_stack_.pop_back();
          return body.finish(arena_);
        }
        NodePtr statement = parse_statement();
        if (statement) body.push(statement);
        // Each statement leaves current the `%}` that closes its last tag.
        expect(TokenType::BlockEnd);
      } else {
        fail("unexpected '" + describe_token(token) + "'");
      }
    }
    // End of input inside a block returns normally; parse_statements turns it into an error.
    if (end_tags) end_tag_stack_.pop_back();
    return body.finish(arena_);
  }

  // The body of a block statement up to one of `end_tags`; leaves the end tag
  // name as the current token unless `drop_needle`.
  NodeList parse_statements(const EndTags& end_tags, bool drop_needle) {
    // The body inherits the enclosing softness.
    return parse_statements(end_tags, drop_needle, soft_);
  }
  // The body of what Jinja2 compiles to a Python function of its own (a
  // macro, a call block, a block, a recursive loop's else): break and
  // continue there reach no enclosing loop.
  NodeList parse_function_body(const EndTags& end_tags, bool drop_needle, bool soft) {
    // loop_depth_ is zeroed so break and continue in the body count as outside every loop. The
    // saved depth is restored for the rest of the enclosing loop.
    int saved_loop_depth = std::exchange(loop_depth_, 0);
    NodeList body = parse_statements(end_tags, drop_needle, soft);
    loop_depth_ = saved_loop_depth;
    return body;
  }

  // `soft`: whether the body shares the enclosing frame (an `if` body) or
  // gets a frame of its own (loops, macros, blocks).
  NodeList parse_statements(const EndTags& end_tags, bool drop_needle, bool soft) {
    // The softness holds for the body and is restored on return or throw.
    SoftScope frame(*this, soft);
    // An optional colon before `%}` is accepted, as in `{% else: %}`.
    skip_if(TokenType::Colon);
    expect(TokenType::BlockEnd);
    NodeList body = subparse(&end_tags);
    // subparse stops early only at an end tag, so end of input here means the block was never
    // closed.
    if (at(TokenType::Eof)) fail_eof(&end_tags);
    // Drops the end tag's name, such as `endfor`. Without dropping it, the caller reads the name
    // to choose the next branch.
    if (drop_needle) advance();
    return body;
  }

  [[noreturn]] void fail_eof(const EndTags* innermost) {
    // Collects the end tags of every enclosing block plus the block being parsed.
    std::vector<const EndTags*> stack(end_tag_stack_.begin(), end_tag_stack_.end());
    if (innermost) stack.push_back(innermost);
    fail_unknown_or_eof(nullptr, stack, current().line);
  }

  [[noreturn]] void fail_unknown_or_eof(const std::string_view* name, const std::vector<const EndTags*>& stack, int line) {
    std::set<std::string_view> expected;
    // `expected` holds tags any open block accepts. `looking` lists only the innermost block's,
    // joined with "or".
    for (const EndTags* tags : stack) expected.insert(tags->begin(), tags->end());
    std::string looking;
    if (!stack.empty()) {
      for (std::string_view tag : *stack.back()) {
        if (!looking.empty()) looking += " or ";
        looking += "'" + std::string(tag) + "'";
      }
    }
    std::string message = name ? "Encountered unknown tag '" + std::string(*name) + "'." : "Unexpected end of template.";
    if (!looking.empty()) {
      // A tag that an outer block accepts, seen where the innermost wants another, reads as a
      // nesting mistake. `{% for %}{% if %}{% endfor %}` reports that Jinja is looking for 'elif'
      // or 'else' or 'endif'.
      if (name && expected.count(*name)) {
        message += " You probably made a nesting mistake. Jinja is expecting this tag, but currently looking for " + looking + ".";
      } else {
        message += " Jinja was looking for the following tags: " + looking + ".";
      }
    }
    // tag_stack_ holds the tags being parsed, so its top is the innermost block still open.
    if (!tag_stack_.empty()) message += " The innermost block that needs to be closed is '" + std::string(tag_stack_.back()) + "'.";
    fail(message, line);
  }

  NodePtr parse_statement() {
    // Each statement counts against the nesting limit, so deeply nested blocks fail with a syntax
    // error.
    RecursionScope recursion(*this);
    Token token = current();
    if (token.type != TokenType::Name) fail("tag name expected", token.line);
    std::string_view tag = token.text;
    // Recorded so end-of-template and unknown-tag messages can name the innermost open block.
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
    else if (tag == "generation") node = parse_generation();
    else if (tag == "block") node = parse_block();
    else if (tag == "include" || tag == "import" || tag == "extends" || tag == "from") node = parse_unsupported(tag);
    else if (tag == "autoescape") node = parse_scoped_body(kEndAutoescape, true);
    else {
      // Popped first, so the message names the block enclosing the unknown tag and not the tag
      // itself.
      tag_stack_.pop_back();
      fail_unknown_or_eof(&tag, {end_tag_stack_.begin(), end_tag_stack_.end()}, token.line);
    }
    tag_stack_.pop_back();
    return node;
  }

  NodePtr parse_if() {
    auto* node = make<IfNode>(expect_name("if").line);
    // An `if` body shares the enclosing frame. Unknown filters or tests parsed under it are
    // recorded as soft.
    SoftScope soft(*this, true);
    static constexpr std::array<std::string_view, 3> kIfEnds{"elif", "else", "endif"};
    static constexpr std::array<std::string_view, 1> kElseEnds{"endif"};
    ListStack<IfBranch>::Builder branches(if_branches_);
    int height = 0;
    while (true) {
      // The test is parsed without the inline conditional form; a bare tuple is accepted.
      IfBranch branch{parse_tuple(false, false, nullptr, false), {}};
      branch.body = parse_statements(kIfEnds, false);
      height = std::max(height, branch.test->depth);
      for (const Node* n : branch.body) height = std::max(height, n->depth);
      branches.push(branch);
      // Consumes whichever of elif, else or endif ended the body.
      Token token = advance();
      if (token.is_name("elif")) continue;
      // The else body drops its endif. After elif, the loop reads the next test.
      if (token.is_name("else")) node->else_body = parse_statements(kElseEnds, true);
      break;
    }
    node->branches = branches.finish(arena_);
    // The height covers every branch test and body, plus the else body.
    return deepen_list(node, node->else_body, height);
  }

  NodePtr parse_for() {
    auto* node = make<ForNode>(expect_name("for").line);
    // Snapshots so that errors and `loop` assignments recorded from here on can be told apart
    // afterwards.
    std::size_t errors_before = compile_errors_.size();
    std::size_t loop_stores_before = loop_stores_.size();
    static constexpr std::array<std::string_view, 1> kInArray{"in"};
    static constexpr EndTags kIn{kInArray};
    // The target stops at `in`, so `for a, b in items` reads the tuple a, b.
    node->target = parse_assign_target(true, false, &kIn, false);
    expect_name("in");
    static constexpr std::array<std::string_view, 1> kRecursiveArray{"recursive"};
    static constexpr EndTags kRecursive{kRecursiveArray};
    // Likewise, `recursive` ends the iterable.
    node->iterable = parse_tuple(false, false, &kRecursive, false);
    // The optional inline filter, as in `for x in xs if x`.
    if (skip_if_name("if")) node->filter = parse_expression(true);
    node->recursive = skip_if_name("recursive");
    static constexpr std::array<std::string_view, 2> kBodyEnds{"endfor", "else"};
    static constexpr std::array<std::string_view, 1> kElseEnds{"endfor"};
    {
      // The loop gets its own frame, not the enclosing softness.
      SoftScope hard(*this, false);
      ++loop_depth_;
      // Any `loop` name parsed from here on, in the body or the else, marks the loop as using its
      // loop variable.
      std::size_t references_before = loop_references_;
      node->body = parse_statements(kBodyEnds, false);
      --loop_depth_;
      // Consumes endfor or else.
      if (advance().is_name("else")) {
        // A recursive loop's else is parsed as a function body, where break and continue reach no
        // loop. Otherwise the else keeps the surrounding loop depth.
        node->else_body = node->recursive ? parse_function_body(kElseEnds, true, soft_) : parse_statements(kElseEnds, true);
      }
      node->uses_loop = loop_references_ != references_before;
    }
    // Jinja2 checks the whole loop, target and bodies, before compiling it.
    if (loop_stores_.size() != loop_stores_before) {
      // Inserted ahead of every error recorded while the loop was parsed, so it is raised before
      // them. The line is that of the first `loop` assignment.
      compile_errors_.insert(compile_errors_.begin() + static_cast<std::ptrdiff_t>(errors_before),
                             {"Can't assign to special loop variable in for-loop target", loop_stores_[loop_stores_before], false});
    }
    // The height covers target, iterable, filter, else body and body.
    int height = std::max({node->target->depth, node->iterable->depth, node->filter ? node->filter->depth : 0});
    for (const Node* n : node->else_body) height = std::max(height, n->depth);
    return deepen_list(node, node->body, height);
  }

  NodePtr parse_set() {
    int line = expect_name("set").line;
    // with_namespace admits `ns.attr` as a target.
    NodePtr target = parse_assign_target(true, false, nullptr, true);
    // `set x = value` assigns directly. Without `=`, the block form captures its body up to
    // endset.
    if (skip_if(TokenType::Assign)) {
      auto* node = make<SetNode>(line);
      node->target = target;
      node->value = parse_tuple(false, true, nullptr, false);
      return deepen(node, {node->target, node->value});
    }
    auto* node = make<SetBlockNode>(line);
    node->target = target;
    // An optional `| filter` chain for the captured body; it is null when no pipe follows.
    node->filter = parse_filter_chain(nullptr, false);
    static constexpr std::array<std::string_view, 1> kEnd{"endset"};
    node->body = parse_statements(kEnd, true, false);
    return deepen_list(node, node->body, node->filter ? node->filter->depth : 0);
  }

  void parse_signature(MacroNode& node) {
    expect(TokenType::LParen);
    bool has_default = false;
    ListStack<MacroParameter>::Builder parameters(macro_parameters_);
    // Parameters are separated by commas; the loop ends at `)`.
    while (!at(TokenType::RParen)) {
      if (!parameters.empty()) expect(TokenType::Comma);
      Token name = expect(TokenType::Name);
      MacroParameter param{intern(name.text), name.text, nullptr};
      // Jinja2 fails too (Python refuses the function it compiles the macro to).
      for (const MacroParameter& earlier : parameters.items()) {
        // Scans the earlier parameters, catching `macro m(a, a)`.
        if (earlier.symbol == param.symbol) fail("duplicate argument '" + std::string(name.text) + "' in macro definition");
      }
      if (skip_if(TokenType::Assign)) {
        // Once a parameter has a default, each later one needs a default too.
        param.default_value = parse_expression(true);
        has_default = true;
      } else if (has_default) {
        // `macro m(a=1, b)` fails here, as Python refuses it.
        fail("non-default argument follows default argument");
      }
      parameters.push(param);
    }
    expect(TokenType::RParen);
    node.parameters = parameters.finish(arena_);
  }

  NodePtr parse_macro() {
    auto* node = make<MacroNode>(NodeKind::Macro, expect_name("macro").line);
    Token name = expect(TokenType::Name);
    node->name = name.text;
    node->symbol = intern(name.text);
    parse_signature(*node);
    static constexpr std::array<std::string_view, 1> kEnd{"endmacro"};
    // Pushed so name_node records uses of caller, varargs and kwargs against the innermost macro
    // being parsed.
    macro_stack_.push_back(node);
    node->body = parse_function_body(kEnd, true, false);
    macro_stack_.pop_back();
    // Runs after the body, once the body's uses are known.
    settle_special_parameters(*node);
    return deepen_list(node, node->body, parameters_height(*node));
  }

  // A parameter named `caller`, `varargs` or `kwargs` is an ordinary one, and
  // the macro then takes no implicit argument of that name; a `caller`
  // parameter the body calls needs a default, as Jinja2 requires.
  void settle_special_parameters(MacroNode& node) {
    for (const MacroParameter& param : node.parameters) {
      // An explicit `caller` parameter overrides the implicit one. If the body uses it and it has
      // no default, that is a deferred error.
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
    // A call block is a MacroNode named caller. Its optional signature comes before the call, as
    // in `{% call(x) m() %}`.
    auto* node = make<CallBlockNode>(expect_name("call").line);
    node->name = "caller";
    node->symbol = kCallerSymbol;
    if (at(TokenType::LParen)) parse_signature(*node);
    node->call = parse_expression(true);
    // The expression must be a call; a name or filter after `call` fails.
    if (node->call->kind != NodeKind::Call) fail("expected call", node->line);
    static constexpr std::array<std::string_view, 1> kEnd{"endcall"};
    macro_stack_.push_back(node);
    node->body = parse_function_body(kEnd, true, false);
    macro_stack_.pop_back();
    settle_special_parameters(*node);
    // The height covers the parameter defaults, the call and the body.
    return deepen_list(node, node->body, std::max(parameters_height(*node), node->call->depth));
  }

  NodePtr parse_filter_block() {
    auto* node = make<FilterBlockNode>(expect_name("filter").line);
    // start_inline: the first filter name follows `filter` with no pipe.
    node->filter = parse_filter_chain(nullptr, true);
    static constexpr std::array<std::string_view, 1> kEnd{"endfilter"};
    node->body = parse_statements(kEnd, true, false);
    return deepen_list(node, node->body, node->filter->depth);
  }

  NodePtr parse_with() {
    auto* node = make<WithNode>(expect_name("with").line);
    ListStack<NodePair>::Builder assignments(node_pairs_);
    int height = 0;
    // `with a = 1, b = 2` reads comma-separated pairs until `%}`.
    while (!at(TokenType::BlockEnd)) {
      if (!assignments.empty()) expect(TokenType::Comma);
      NodePtr target = parse_assign_target(true, false, nullptr, false);
      expect(TokenType::Assign);
      NodePtr value = parse_expression(true);
      height = std::max({height, target->depth, value->depth});
      assignments.push({target, value});
    }
    node->assignments = assignments.finish(arena_);
    static constexpr std::array<std::string_view, 1> kEnd{"endwith"};
    node->body = parse_statements(kEnd, true, false);
    return deepen_list(node, node->body, height);
  }

  NodePtr parse_print() {
    int line = expect_name("print").line;
    NodeBuilder items(node_lists_);
    while (!at(TokenType::BlockEnd)) {
      if (!items.empty()) expect(TokenType::Comma);
      // Each expression is parsed on its own, without a tuple form.
      items.push(parse_expression(true));
    }
    // `{% print a, b %}` prints each expression in turn, like `{{ a }}{{ b }}`.
    auto* body = make<ScopedBodyNode>(line);
    for (std::size_t i = 0; i < items.size(); ++i) {
      auto* print = make<PrintNode>(items[i], items[i]->line);
      // Each expression is replaced, in place in the list being built, by a PrintNode around it.
      items[i] = deepen(print, {print->expression});
    }
    body->body = items.finish(arena_);
    return deepen_list(body, body->body);
  }

  NodePtr parse_do() {
    int line = expect_name("do").line;
    // The expression is evaluated for its effect, and a tuple is accepted.
    NodePtr expr = parse_tuple(false, true, nullptr, false);
    auto* node = make<DoNode>(expr, line);
    return deepen(node, {node->expression});
  }

  NodePtr parse_loop_control(std::string_view tag) {
    int line = advance().line;
    // Only the first misplaced break or continue is kept; run raises it after every other check.
    if (loop_depth_ == 0 && !misplaced_loop_control_) {
      misplaced_loop_control_ = CompileError{"'" + std::string(tag) + "' is only valid inside a loop body", line, false};
    }
    // A plain Node with no children stands for break or continue.
    return make<Node>(tag == "break" ? NodeKind::Break : NodeKind::Continue, line);
  }

  static constexpr std::array<std::string_view, 1> kEndAutoescape{"endautoescape"};

  NodePtr parse_scoped_body(EndTags end_tags, bool is_autoescape) {
    // Consumes the tag name; its line marks the node.
    int line = advance().line;
    auto* node = make<ScopedBodyNode>(line);
    if (is_autoescape) {
      node->autoescape = parse_expression(true);
      // A non-constant autoescape value is flagged, so its escaping is decided when the template
      // runs.
      node->autoescape_volatile = !is_constant(*node->autoescape);
    }
    node->body = parse_statements(end_tags, true, false);
    return deepen_list(node, node->body, node->autoescape ? node->autoescape->depth : 0);
  }

  // Chat hosts make `{% generation %}` a call block, whose body Jinja2
  // compiles to a function: loop controls inside reach no enclosing loop.
  NodePtr parse_generation() {
    int line = advance().line;
    auto* node = make<ScopedBodyNode>(line);
    node->generation = true;
    static constexpr std::array<std::string_view, 1> kEnd{"endgeneration"};
    node->body = parse_function_body(kEnd, true, false);
    return deepen_list(node, node->body);
  }

  NodePtr parse_block() {
    int line = advance().line;
    // The block name, followed by optional `scoped` and `required` in that order.
    std::string_view name = expect(TokenType::Name).text;
    bool scoped = skip_if_name("scoped");
    skip_if_name("required");
    // `{% block a-b %}` ends in a minus after the name and gets Jinja2's hyphen message.
    if (at(TokenType::Sub)) {
      fail("Block names in Jinja have to be valid Python identifiers and may not contain hyphens, use an underscore instead.");
    }
    auto* node = make<ScopedBodyNode>(line);
    node->block_name = name;
    node->scoped = scoped;
    // blocks_ keeps the first block of a name; a second one is a deferred error.
    if (!blocks_.emplace(name, node).second) compile_errors_.push_back({"block '" + std::string(name) + "' defined twice", line, false});
    static constexpr std::array<std::string_view, 1> kEnd{"endblock"};
    node->body = parse_function_body(kEnd, true, false);
    // `{% endblock name %}` may repeat the name; only the same name is skipped.
    skip_if_name(name);
    return deepen_list(node, node->body);
  }

  NodePtr parse_unsupported(std::string_view tag) {
    int line = advance().line;
    // Parse the rest of the tag so that syntax errors still surface here.
    while (!at(TokenType::BlockEnd) && !at(TokenType::Eof)) advance();
    // The node carries only its message, copied into the arena, and fails when evaluated.
    return make<UnsupportedNode>(
        arena_.copy("the '" + std::string(tag) + "' tag needs a template loader, and this environment has none"), line);
  }

  // ------------------------------------------------------------ assignment targets

  NodePtr parse_assign_target(bool with_tuple, bool name_only, const EndTags* extra_end, bool with_namespace) {
    // look() peeks past the name. A dot there makes `set ns.attr = ...` a namespace reference.
    if (with_namespace && look().type == TokenType::Dot) {
      Token name = expect(TokenType::Name);
      int line = name.line;
      Symbol symbol = intern(name.text);
      advance();  // the dot
      std::string_view attr = expect(TokenType::Name).text;
      return make<NamespaceRefNode>(symbol, attr, line);
    }
    if (name_only) {
      Token name = expect(TokenType::Name);
      return make<NameNode>(intern(name.text), name.line);
    }
    // With a tuple, targets parse in the simplified form of primaries only, then are checked for
    // assignability.
    NodePtr target = with_tuple ? parse_tuple(true, true, extra_end, false) : parse_primary();
    check_assignable(*target);
    return target;
  }

  void check_assignable(const Node& target) {
    if (target.kind == NodeKind::Name) {
      // An assignment to `loop` is recorded here, not refused. parse_for raises an error when any
      // assignment to `loop` is recorded while it is parsing.
      if (as<NameNode>(target).symbol == kLoopSymbol) loop_stores_.push_back(target.line);
      return;
    }
    if (target.kind == NodeKind::TupleLiteral) {
      // Every item of a tuple target is checked the same way, recursively.
      for (const Node* item : as<SequenceNode>(target).items) check_assignable(*item);
      return;
    }
    // Names the node kind in the error: `for 1 in x` gives "can't assign to 'const'".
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
    // Errors recorded from here on belong to this expression.
    std::size_t unknown_before = compile_errors_.size();
    NodePtr expr = parse_or();
    while (skip_if_name("if")) {
      // Once `if` follows, the value just parsed runs only when the test holds, so its unknown
      // filters and tests become soft.
      for (std::size_t i = unknown_before; i < compile_errors_.size(); ++i) compile_errors_[i].soft = true;
      // The test and the else branch are soft as well.
      SoftScope soft(*this, true);
      auto* node = make<ConditionalNode>(line);
      node->then_value = expr;
      node->test = parse_or();
      // Recursing allows chains such as `a if x else b if y else c`.
      if (skip_if_name("else")) node->else_value = parse_conditional();
      expr = deepen(node, {node->then_value, node->test, node->else_value});
      // A further `if` wraps the whole conditional built so far.
      line = current().line;
    }
    return expr;
  }

  NodePtr parse_or() {
    int line = current().line;
    // Builds left-associative nodes: `a or b or c` becomes (a or b) or c. Each later node takes
    // the line of the token following the previous right operand.
    NodePtr left = parse_and();
    while (skip_if_name("or")) {
      NodePtr right = parse_and();
      left = binary(BinaryOp::Or, left, right, line);
      line = current().line;
    }
    return left;
  }

  NodePtr parse_and() {
    int line = current().line;
    // Same shape as or, one precedence level tighter.
    NodePtr left = parse_not();
    while (skip_if_name("and")) {
      NodePtr right = parse_not();
      left = binary(BinaryOp::And, left, right, line);
      line = current().line;
    }
    return left;
  }

  NodePtr parse_not() {
    if (at_name("not")) {
      // `not not x` recurses once per `not`, each charged to the nesting limit.
      RecursionScope recursion(*this);
      int line = advance().line;
      return unary(UnaryOp::Not, parse_not(), line);
    }
    return parse_compare();
  }

  NodePtr parse_compare() {
    int line = current().line;
    NodePtr expr = parse_math1();
    // The CompareNode is created only when an operator appears; a single operand returns
    // unchanged.
    CompareNode* node = nullptr;
    ListStack<Comparison>::Builder rest(comparisons_);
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
        node = make<CompareNode>(line);
        node->first = expr;
      }
      // `a < b < c` becomes one CompareNode with first a and rest [(<, b), (<, c)].
      rest.push({op, parse_math1()});
      line = current().line;
    }
    if (!node) return expr;
    // The node takes the line current after its last operand.
    node->line = line;
    node->rest = rest.finish(arena_);
    int height = node->first->depth;
    for (const Comparison& c : node->rest) height = std::max(height, c.operand->depth);
    return set_depth(node, height);
  }

  NodePtr parse_math1() {
    int line = current().line;
    NodePtr left = parse_concat();
    // + and - build left-associative nodes: `a - b - c` is (a - b) - c.
    while (at(TokenType::Add) || at(TokenType::Sub)) {
      BinaryOp op = at(TokenType::Add) ? BinaryOp::Add : BinaryOp::Sub;
      advance();
      NodePtr right = parse_concat();
      left = binary(op, left, right, line);
      line = current().line;
    }
    return left;
  }

  NodePtr parse_concat() {
    int line = current().line;
    NodePtr first = parse_math2();
    // `a ~ b ~ c` becomes one ConcatNode with three operands, not nested pairs.
    if (!at(TokenType::Tilde)) return first;
    auto* node = make<ConcatNode>(line);
    NodeBuilder operands(node_lists_);
    operands.push(first);
    while (skip_if(TokenType::Tilde)) operands.push(parse_math2());
    node->operands = operands.finish(arena_);
    return deepen_list(node, node->operands);
  }

  NodePtr parse_math2() {
    int line = current().line;
    NodePtr left = parse_pow();
    while (true) {
      BinaryOp op;
      // * / // % bind tighter than + and -, and likewise associate to the left.
      if (at(TokenType::Mul)) op = BinaryOp::Mul;
      else if (at(TokenType::Div)) op = BinaryOp::Div;
      else if (at(TokenType::FloorDiv)) op = BinaryOp::FloorDiv;
      else if (at(TokenType::Mod)) op = BinaryOp::Mod;
      else break;
      advance();
      NodePtr right = parse_pow();
      left = binary(op, left, right, line);
      line = current().line;
    }
    return left;
  }

  NodePtr parse_pow() {
    int line = current().line;
    // The loop makes ** left-associative: `2 ** 3 ** 2` builds (2 ** 3) ** 2, which is 64.
    NodePtr left = parse_unary(true);
    while (skip_if(TokenType::Pow)) {
      NodePtr right = parse_unary(true);
      left = binary(BinaryOp::Pow, left, right, line);
      line = current().line;
    }
    return left;
  }

  NodePtr parse_unary(bool with_filter) {
    RecursionScope recursion(*this);
    int line = current().line;
    NodePtr node;
    // The operand is parsed without filters, so filters after it apply to the whole unary: `-x |
    // abs` is (-x) | abs.
    if (skip_if(TokenType::Sub)) {
      node = unary(UnaryOp::Neg, parse_unary(false), line);
    } else if (skip_if(TokenType::Add)) {
      node = unary(UnaryOp::Pos, parse_unary(false), line);
    } else {
      node = parse_primary();
    }
    node = parse_postfix(node);
    if (with_filter) node = parse_filter_expression(node);
    return node;
  }

  NodePtr parse_primary() {
    RecursionScope recursion(*this);
    Token token = current();
    int line = token.line;
    switch (token.type) {
      case TokenType::Name: {
        advance();
        // Both spellings of each constant are literals, not variables.
        if (token.text == "true" || token.text == "True") return make<ConstNode>(Value::boolean(true), line);
        if (token.text == "false" || token.text == "False") return make<ConstNode>(Value::boolean(false), line);
        if (token.text == "none" || token.text == "None") return make<ConstNode>(Value::none(), line);
        // Any other name is a variable reference.
        return name_node(token.text, line);
      }
      // string_literal does its own advancing and may consume several tokens.
      case TokenType::String: return make<ConstNode>(Value::borrowed_string(string_literal()), line);
      case TokenType::Integer: advance(); return make<ConstNode>(integer_literal(token), line);
      case TokenType::Float: advance(); return make<ConstNode>(Value::number(token.number), line);
      case TokenType::LParen: {
        advance();
        // Parentheses may hold nothing, giving an empty tuple, or a tuple; a single item comes
        // back as itself.
        NodePtr node = parse_tuple(false, true, nullptr, true);
        expect(TokenType::RParen);
        return node;
      }
      case TokenType::LBracket: return parse_list();
      case TokenType::LBrace: return parse_dict();
      default: fail("unexpected '" + describe_token(token) + "'", line);
    }
  }

  // Adjacent string literals, joined as Python joins them.
  std::string_view string_literal() {
    // A lone literal keeps its token text. Adjacent ones such as `'a' 'b'` are joined and copied
    // into the arena, so the view outlives the local string.
    std::string_view first = advance().text;
    if (!at(TokenType::String)) return first;
    std::string joined(first);
    while (at(TokenType::String)) joined += advance().text;
    return arena_.copy(joined);
  }

  static Value integer_literal(const Token& token) {
    // A literal too large for int64 is rebuilt from its digits in its base.
    return token.big ? integer_from_digits(std::string(token.text), token.base) : Value::integer(token.integer);
  }

  NodePtr name_node(std::string_view name, int line) {
    Symbol symbol = intern(name);
    // Each `loop` reference increments the counter that parse_for compares to learn whether its
    // body uses loop.
    if (symbol == kLoopSymbol) ++loop_references_;
    // Uses inside a macro or call body are recorded only on the innermost one.
    if (!macro_stack_.empty()) {
      MacroNode& macro = *macro_stack_.back();
      if (symbol == kCallerSymbol) macro.uses_caller = true;
      if (symbol == kVarargsSymbol) macro.uses_varargs = true;
      if (symbol == kKwargsSymbol) macro.uses_kwargs = true;
    }
    return make<NameNode>(symbol, line);
  }

  bool is_tuple_end(const EndTags* extra_end) {
    // A tuple ends at `}}`, `%}`, `)`, or a name in extra_end.
    if (at(TokenType::VariableEnd) || at(TokenType::BlockEnd) || at(TokenType::RParen)) return true;
    if (extra_end && at(TokenType::Name)) {
      return std::find(extra_end->begin(), extra_end->end(), current().text) != extra_end->end();
    }
    return false;
  }

  // Comma-separated expressions; a tuple only when a comma appears.
  NodePtr parse_tuple(bool simplified, bool with_conditional, const EndTags* extra_end, bool explicit_parentheses) {
    int line = current().line;
    NodeBuilder items(node_lists_);
    bool is_tuple = false;
    while (true) {
      // A comma is required before every item but the first, so a trailing comma followed by an
      // end is accepted.
      if (!items.empty()) expect(TokenType::Comma);
      if (is_tuple_end(extra_end)) break;
      items.push(simplified ? parse_primary() : parse_expression(with_conditional));
      // A comma makes the result a tuple even if nothing follows: `a,` is a one-item tuple.
      if (at(TokenType::Comma)) {
        is_tuple = true;
      } else {
        break;
      }
      line = current().line;
    }
    if (!is_tuple) {
      // Without a comma, the single item is returned bare.
      if (!items.empty()) return items[0];
      // Nothing at all is an error outside parentheses; `()` falls through to an empty tuple.
      if (!explicit_parentheses) fail("Expected an expression, got '" + describe_token(current()) + "'");
    }
    auto* node = make<SequenceNode>(NodeKind::TupleLiteral, line);
    node->items = items.finish(arena_);
    return deepen_list(node, node->items);
  }

  NodePtr parse_list() {
    auto* node = make<SequenceNode>(NodeKind::ListLiteral, expect(TokenType::LBracket).line);
    NodeBuilder items(node_lists_);
    // A trailing comma is accepted, as in `[1, 2,]`.
    while (!at(TokenType::RBracket)) {
      if (!items.empty()) expect(TokenType::Comma);
      if (at(TokenType::RBracket)) break;
      items.push(parse_expression(true));
    }
    expect(TokenType::RBracket);
    node->items = items.finish(arena_);
    return deepen_list(node, node->items);
  }

  NodePtr parse_dict() {
    auto* node = make<DictNode>(expect(TokenType::LBrace).line);
    ListStack<NodePair>::Builder items(node_pairs_);
    int height = 0;
    while (!at(TokenType::RBrace)) {
      if (!items.empty()) expect(TokenType::Comma);
      // Same shape as lists, with a colon between key and value; `{}` is an empty dict.
      if (at(TokenType::RBrace)) break;
      NodePtr key = parse_expression(true);
      expect(TokenType::Colon);
      NodePtr value = parse_expression(true);
      height = std::max({height, key->depth, value->depth});
      items.push({key, value});
    }
    expect(TokenType::RBrace);
    node->items = items.finish(arena_);
    return set_depth(node, height);
  }

  NodePtr parse_postfix(NodePtr node) {
    while (true) {
      // Attributes, subscripts and calls chain left to right, as in `a.b[0](x)`.
      if (at(TokenType::Dot) || at(TokenType::LBracket)) {
        node = parse_subscript(node);
      } else if (at(TokenType::LParen)) {
        node = parse_call(node);
      } else {
        return node;
      }
    }
  }

  NodePtr parse_filter_expression(NodePtr node) {
    while (true) {
      // Filters, tests and calls chain left to right, each taking the result so far as input.
      if (at(TokenType::Pipe)) {
        node = parse_filter_chain(node, false);
      } else if (at_name("is")) {
        node = parse_test(node);
      } else if (at(TokenType::LParen)) {
        node = parse_call(node);
      } else {
        return node;
      }
    }
  }

  NodePtr parse_subscript(NodePtr node) {
    Token token = advance();
    int line = token.line;
    if (token.type == TokenType::Dot) {
      Token attr = advance();
      if (attr.type == TokenType::Name) {
        auto* result = make<GetattrNode>(node, attr.text, line);
        // The methods the attribute name denotes are resolved now, once per node.
        result->methods = resolve_methods(result->attribute);
        return deepen(result, {result->object});
      }
      // `a.0` becomes an item lookup with the integer key 0; any other token after the dot fails.
      if (attr.type != TokenType::Integer) fail("expected name or number", attr.line);
      auto* key = make<ConstNode>(integer_literal(attr), attr.line);
      auto* result = make<GetitemNode>(node, key, line);
      return deepen(result, {result->object});
    }
    NodeBuilder args(node_lists_);
    while (!at(TokenType::RBracket)) {
      if (!args.empty()) expect(TokenType::Comma);
      args.push(parse_subscribed());
    }
    expect(TokenType::RBracket);
    NodePtr key;
    // One subscript is the key itself; several, as in `a[1, 2]`, make a tuple key.
    if (args.size() == 1) {
      key = args[0];
    } else {
      auto* tuple = make<SequenceNode>(NodeKind::TupleLiteral, line);
      tuple->items = args.finish(arena_);
      key = deepen_list(tuple, tuple->items);
    }
    auto* result = make<GetitemNode>(node, key, line);
    return deepen(result, {result->object, result->key});
  }

  NodePtr parse_subscribed() {
    int line = current().line;
    NodePtr start = nullptr;
    // A leading colon means there is no start.
    if (skip_if(TokenType::Colon)) {
      // [:stop...]
    } else {
      NodePtr first = parse_expression(true);
      // No colon after the expression makes it a plain subscript.
      if (!skip_if(TokenType::Colon)) return first;
      start = first;
    }
    auto* slice = make<SliceNode>(line);
    slice->start = start;
    // Each slice part may be empty: `a[::2]` has neither start nor stop.
    if (!at(TokenType::Colon) && !at(TokenType::RBracket) && !at(TokenType::Comma)) slice->stop = parse_expression(true);
    if (skip_if(TokenType::Colon)) {
      if (!at(TokenType::RBracket) && !at(TokenType::Comma)) slice->step = parse_expression(true);
    }
    return deepen(slice, {slice->start, slice->stop, slice->step});
  }

  CallArguments parse_call_arguments() {
    int line = expect(TokenType::LParen).line;
    CallArguments args;
    NodeBuilder positional(node_lists_);
    ListStack<Keyword>::Builder keyword(keywords_);
    auto ensure = [&](bool ok) {
      if (!ok) fail("invalid syntax for function call expression", line);
    };
    bool require_comma = false;
    while (!at(TokenType::RParen)) {
      if (require_comma) {
        expect(TokenType::Comma);
        // A trailing comma before `)` is accepted.
        if (at(TokenType::RParen)) break;
      }
      // `*args` may appear once, and only before any `**kwargs`.
      if (skip_if(TokenType::Mul)) {
        ensure(!args.star_args && !args.star_kwargs);
        args.star_args = parse_expression(true);
      } else if (skip_if(TokenType::Pow)) {
        ensure(!args.star_kwargs);
        args.star_kwargs = parse_expression(true);
      } else if (at(TokenType::Name) && look().type == TokenType::Assign) {
        ensure(!args.star_kwargs);
        std::string_view key = advance().text;
        advance();
        keyword.push(Keyword{key, parse_expression(true)});
      } else {
        // Positional arguments must precede every keyword and star argument.
        ensure(!args.star_args && !args.star_kwargs && keyword.empty());
        positional.push(parse_expression(true));
      }
      require_comma = true;
    }
    expect(TokenType::RParen);
    args.positional = positional.finish(arena_);
    args.keyword = keyword.finish(arena_);
    return args;
  }

  NodePtr parse_call(NodePtr callee) {
    auto* node = make<CallNode>(current().line);
    node->callee = callee;
    node->arguments = parse_call_arguments();
    // The height covers the callee and every argument.
    return set_depth(node, std::max(node->callee->depth, height_of(node->arguments)));
  }

  // A filter's or test's name: a name, or names joined by dots.
  std::string_view dotted_name() {
    // `a.b.c` is joined with dots into the arena; a single name keeps its token view.
    std::string_view name = expect(TokenType::Name).text;
    if (!at(TokenType::Dot)) return name;
    std::string joined(name);
    while (skip_if(TokenType::Dot)) joined.append(".").append(expect(TokenType::Name).text);
    return arena_.copy(joined);
  }

  // One or more `|name(args)`; with `start_inline` the first pipe is implied
  // (the `filter` tag). The innermost input may be null (block forms).
  NodePtr parse_filter_chain(NodePtr node, bool start_inline) {
    while (at(TokenType::Pipe) || start_inline) {
      if (!start_inline) advance();
      auto* filter = make<FilterNode>(current().line);
      filter->name = dotted_name();
      // The filter is looked up while parsing. An unknown name records an error, soft under an
      // `if`, and parsing continues.
      filter->filter = registry_->find_filter(filter->name);
      if (!filter->filter) compile_errors_.push_back({"No filter named '" + std::string(filter->name) + "'.", filter->line, soft_});
      if (at(TokenType::LParen)) filter->arguments = parse_call_arguments();
      // The previous node becomes the input, so `x | f | g` nests as g over f over x.
      filter->input = node;
      int height = std::max(filter->input ? filter->input->depth : 0, height_of(filter->arguments));
      node = set_depth(filter, height);
      start_inline = false;
    }
    return node;
  }

  NodePtr parse_test(NodePtr input) {
    // Consumes `is`; an optional `not` follows.
    int line = advance().line;  // `is`
    bool negated = skip_if_name("not");
    auto* node = make<TestNode>(line);
    node->name = dotted_name();
    node->test = registry_->find_test(node->name);
    if (!node->test) compile_errors_.push_back({"No test named '" + std::string(node->name) + "'.", node->line, soft_});
    node->input = input;
    TokenType t = current().type;
    // Takes arguments in parentheses, or one bare argument as in `x is divisibleby 3`. A following
    // `else`, `or` or `and` ends the test instead.
    if (t == TokenType::LParen) {
      node->arguments = parse_call_arguments();
    } else if ((t == TokenType::Name || t == TokenType::String || t == TokenType::Integer || t == TokenType::Float ||
                t == TokenType::LBracket || t == TokenType::LBrace) &&
               !at_name("else") && !at_name("or") && !at_name("and")) {
      // A second `is` right after a test, as in `x is a is b`, is refused.
      if (at_name("is")) fail("You cannot chain multiple tests with is");
      // The bare argument is a primary with postfixes but no filters.
      NodePtr arg = parse_postfix(parse_primary());
      node->arguments.positional = arena_.copy(std::span<Node* const>(&arg, 1));
    }
    NodePtr result = set_depth(node, std::max(node->input->depth, height_of(node->arguments)));
    // `is not` wraps the finished test in a Not node.
    if (negated) result = unary(UnaryOp::Not, result, line);
    return result;
  }

  NodePtr binary(BinaryOp op, NodePtr left, NodePtr right, int line) {
    auto* node = make<BinaryNode>(op, left, right, line);
    return deepen(node, {node->left, node->right});
  }

  NodePtr unary(UnaryOp op, NodePtr operand, int line) {
    auto* node = make<UnaryNode>(op, operand, line);
    return deepen(node, {node->operand});
  }

  using NodeBuilder = ListStack<Node*>::Builder;

  TokenStream& tokens_;
  Arena& arena_;
  std::shared_ptr<const Registry> registry_;
  // Held by value; the stack budget and nesting limit are read from it.
  ParseLimits limits_;
  StackGuard guard_;
  // The live nesting depth, counted by RecursionScope.
  std::size_t recursion_ = 0;
  // The loops enclosing the current point within the current function body.
  int loop_depth_ = 0;
  std::size_t loop_references_ = 0;  // names `loop` parsed so far
  ArenaVector<int> loop_stores_;  // lines of the assignments to `loop` parsed so far
  // Blocks by name; the first definition of a name is kept.
  std::unordered_map<std::string, const ScopedBodyNode*> blocks_;
  SymbolTable symbols_;
  // Names of the tags being parsed, innermost last.
  ArenaVector<std::string_view> tag_stack_;
  // The end tags each open block waits for, innermost last.
  ArenaVector<const EndTags*> end_tag_stack_;
  // The macros and call blocks being parsed, innermost last.
  ArenaVector<MacroNode*> macro_stack_;
  // The lists being built, by the type of their items.
  ListStack<Node*> node_lists_;
  ListStack<NodePair> node_pairs_;
  ListStack<Keyword> keywords_;
  ListStack<Comparison> comparisons_;
  ListStack<IfBranch> if_branches_;
  ListStack<MacroParameter> macro_parameters_;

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
  // Whether errors recorded now are soft; SoftScope sets it.
  bool soft_ = false;

  struct SoftScope {
    // Swaps in a softness for its lifetime and restores the previous one on exit.
    SoftScope(Parser& p, bool soft) : parser(p), saved(std::exchange(p.soft_, soft)) {}
    ~SoftScope() { parser.soft_ = saved; }
    Parser& parser;
    bool saved;
  };
};

}  // namespace

// Parses `source` into `parsed`, then derives per-symbol data from the finished tree. Any error is
// thrown as a TemplateException.
void parse_template(ParsedTemplate& parsed, std::string_view source, const LexerSettings& lexer_settings,
                    std::shared_ptr<const Registry> registry, const ParseLimits& limits) {
  // The text, then roughly what its tree takes, in one block.
  parsed.arena.expect(source.size() * 6 + 1024);
  Arena working;
  // The working arena holds only scratch lists and is released on return.
  working.expect(source.size() + 4096);
  // The token stream allocates in the tree's arena, so token text viewed by nodes stays valid.
  TokenStream tokens(source, lexer_settings, parsed.arena);
  Parser(tokens, parsed.arena, working, std::move(registry), limits).run(parsed);
  HiddenNames hidden = find_hidden_names(parsed.body, parsed.arena, working);
  // Every symbol is settable unless find_hidden_names reports it.
  parsed.settable.assign(parsed.symbols.size(), true);
  for (Symbol s : hidden) parsed.settable[s] = false;
  parsed.initial_top_level.reserve(parsed.symbols.size());
  // One starting value per symbol, indexed by the symbol.
  for (Symbol s = 0; s < parsed.symbols.size(); ++s) {
    std::string_view name = parsed.symbols[s];
    // `self` is the template's own, whatever the variables hold.
    if (name == "self") {
      parsed.initial_top_level.push_back(template_reference(parsed.blocks));
      parsed.settable[s] = false;
      continue;
    }
    auto global = parsed.registry->globals.find(name);
    // A hidden symbol, or one with no global, starts undefined with its name. Any other symbol
    // starts with the global's value.
    if (!parsed.settable[s] || global == parsed.registry->globals.end()) {
      parsed.initial_top_level.push_back(Value::undefined_name(name));
    } else {
      parsed.initial_top_level.push_back(global->second);
    }
  }
}

}  // namespace zelvan_orvale::jinja
