// The syntax tree: plain data built by the parser and never changed after,
// so one parsed template can be rendered by several threads at once. Nodes,
// their lists and their text live in the parsed template's arena.
#pragma once

#include <cstdint>
#include <string_view>

#include "jinja/arena.hpp"
#include "jinja/methods.hpp"
#include "jinja/symbols.hpp"
#include "jinja/value.hpp"

namespace zelvan_orvale::jinja {

struct FilterEntry;
struct TestEntry;

// Symbols every template has, at fixed positions (symbols.hpp interns names).
inline constexpr Symbol kLoopSymbol = 0;
inline constexpr Symbol kCallerSymbol = 1;
inline constexpr Symbol kVarargsSymbol = 2;
inline constexpr Symbol kKwargsSymbol = 3;

enum class NodeKind : std::uint8_t {
  // expressions
  Const,
  Name,
  Getattr,
  Getitem,
  Slice,
  Call,
  Filter,
  Test,
  Unary,
  Binary,
  Concat,
  Compare,
  Conditional,
  ListLiteral,
  TupleLiteral,
  DictLiteral,
  // assignment targets
  NamespaceRef,
  // statements
  Text,
  Print,
  If,
  For,
  Set,
  SetBlock,
  Macro,
  CallBlock,
  FilterBlock,
  With,
  Do,
  Break,
  Continue,
  ScopedBody,  // generation and block tags: the body in a scope of its own
  Unsupported, // include, import, extends: fail when reached
};

struct Node {
  explicit Node(NodeKind k, int line_number) : kind(k), line(line_number) {}
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  NodeKind kind;
  int line;
  int depth = 1;  // height of the subtree; the parser bounds it
};

using NodePtr = Node*;  // null where a part is absent
using NodeList = ArenaList<Node*>;

template <class T>
const T& as(const Node& node) {
  return static_cast<const T&>(node);
}

template <class T>
T& as(Node& node) {
  return static_cast<T&>(node);
}

// ------------------------------------------------------------ expressions

struct ConstNode : Node {
  ConstNode(Value v, int at_line) : Node(NodeKind::Const, at_line), value(std::move(v)) {}
  Value value;
};

struct NameNode : Node {
  NameNode(Symbol s, int at_line) : Node(NodeKind::Name, at_line), symbol(s) {}
  Symbol symbol;
};

struct GetattrNode : Node {
  GetattrNode(NodePtr o, std::string_view a, int at_line) : Node(NodeKind::Getattr, at_line), object(o), attribute(a) {}
  NodePtr object;
  std::string_view attribute;
  MethodSet methods;  // what `attribute` means as a method of each container type
};

struct GetitemNode : Node {
  GetitemNode(NodePtr o, NodePtr k, int at_line) : Node(NodeKind::Getitem, at_line), object(o), key(k) {}
  NodePtr object;
  NodePtr key;  // a SliceNode for a[i:j:k]
};

struct SliceNode : Node {
  explicit SliceNode(int at_line) : Node(NodeKind::Slice, at_line) {}
  NodePtr start = nullptr, stop = nullptr, step = nullptr;  // each may be null
};

struct Keyword {
  std::string_view name;
  NodePtr value;
};

struct CallArguments {
  NodeList positional;
  ArenaList<Keyword> keyword;
  NodePtr star_args = nullptr;    // *args
  NodePtr star_kwargs = nullptr;  // **kwargs
};

struct CallNode : Node {
  explicit CallNode(int at_line) : Node(NodeKind::Call, at_line) {}
  NodePtr callee = nullptr;
  CallArguments arguments;
};

struct FilterNode : Node {
  explicit FilterNode(int at_line) : Node(NodeKind::Filter, at_line) {}
  NodePtr input = nullptr;  // null inside a filter block or `set` block: the body is the input
  std::string_view name;
  const FilterEntry* filter = nullptr;  // null when unknown: fails when reached
  CallArguments arguments;
};

struct TestNode : Node {
  explicit TestNode(int at_line) : Node(NodeKind::Test, at_line) {}
  NodePtr input = nullptr;
  std::string_view name;
  const TestEntry* test = nullptr;
  CallArguments arguments;
};

enum class UnaryOp : std::uint8_t { Not, Neg, Pos };

struct UnaryNode : Node {
  UnaryNode(UnaryOp o, NodePtr x, int at_line) : Node(NodeKind::Unary, at_line), op(o), operand(x) {}
  UnaryOp op;
  NodePtr operand;
};

enum class BinaryOp : std::uint8_t { Add, Sub, Mul, Div, FloorDiv, Mod, Pow, And, Or };

struct BinaryNode : Node {
  BinaryNode(BinaryOp o, NodePtr l, NodePtr r, int at_line)
      : Node(NodeKind::Binary, at_line), op(o), left(l), right(r) {}
  BinaryOp op;
  NodePtr left, right;
};

struct ConcatNode : Node {
  explicit ConcatNode(int at_line) : Node(NodeKind::Concat, at_line) {}
  NodeList operands;
};

enum class CompareOp : std::uint8_t { Eq, Ne, Lt, LtEq, Gt, GtEq, In, NotIn };

struct Comparison {
  CompareOp op;
  NodePtr operand;
};

struct CompareNode : Node {
  explicit CompareNode(int at_line) : Node(NodeKind::Compare, at_line) {}
  NodePtr first = nullptr;
  ArenaList<Comparison> rest;
};

struct ConditionalNode : Node {
  explicit ConditionalNode(int at_line) : Node(NodeKind::Conditional, at_line) {}
  NodePtr test = nullptr, then_value = nullptr, else_value = nullptr;  // else_value may be null
};

struct SequenceNode : Node {  // ListLiteral and TupleLiteral
  SequenceNode(NodeKind k, int at_line) : Node(k, at_line) {}
  NodeList items;
};

// A key and its value in a dict literal, a target and its value in `with`.
struct NodePair {
  NodePtr first;
  NodePtr second;
};

struct DictNode : Node {
  explicit DictNode(int at_line) : Node(NodeKind::DictLiteral, at_line) {}
  ArenaList<NodePair> items;
};

// `ns.attr` as an assignment target.
struct NamespaceRefNode : Node {
  NamespaceRefNode(Symbol s, std::string_view a, int at_line) : Node(NodeKind::NamespaceRef, at_line), symbol(s), attribute(a) {}
  Symbol symbol;
  std::string_view attribute;
};

// ------------------------------------------------------------ statements

struct TextNode : Node {
  TextNode(std::string_view t, int at_line) : Node(NodeKind::Text, at_line), text(t) {}
  std::string_view text;
};

struct PrintNode : Node {
  PrintNode(NodePtr e, int at_line) : Node(NodeKind::Print, at_line), expression(e) {}
  NodePtr expression;
};

// `if` with its `elif`s: one statement however many branches it has, as in
// Jinja2, so a long chain costs no nesting.
struct IfBranch {
  NodePtr test;
  NodeList body;
};

struct IfNode : Node {
  explicit IfNode(int at_line) : Node(NodeKind::If, at_line) {}
  ArenaList<IfBranch> branches;  // the `if` and each `elif`, tried in order
  NodeList else_body;
};

// The names a frame (the template, a loop body, a macro...) starts with
// undefined, hiding variables and outer names of the same name; see
// scoping.hpp.
using HiddenNames = ArenaList<Symbol>;

struct ForNode : Node {
  explicit ForNode(int at_line) : Node(NodeKind::For, at_line) {}
  NodePtr target = nullptr;  // NameNode or TupleLiteral of targets
  NodePtr iterable = nullptr;
  NodePtr filter = nullptr;  // `for x in xs if cond`, may be null
  NodeList body;
  NodeList else_body;
  HiddenNames body_hides, else_hides;
  bool recursive = false;
  bool uses_loop = false;  // the body names `loop`; otherwise no loop object is made
};

struct SetNode : Node {
  explicit SetNode(int at_line) : Node(NodeKind::Set, at_line) {}
  NodePtr target = nullptr;  // NameNode, TupleLiteral of targets, or NamespaceRefNode
  NodePtr value = nullptr;
};

struct SetBlockNode : Node {
  explicit SetBlockNode(int at_line) : Node(NodeKind::SetBlock, at_line) {}
  NodePtr target = nullptr;
  NodePtr filter = nullptr;  // a FilterNode chain whose innermost input is null, or null
  NodeList body;
  HiddenNames hides;
};

struct MacroParameter {
  Symbol symbol;
  std::string_view name;
  NodePtr default_value;  // may be null
};

struct MacroNode : Node {
  MacroNode(NodeKind k, int at_line) : Node(k, at_line) {}
  std::string_view name;  // "caller" for call blocks
  Symbol symbol = 0;
  ArenaList<MacroParameter> parameters;
  NodeList body;
  HiddenNames hides;
  // The body names `caller`, `varargs` or `kwargs` and no parameter has that
  // name: calls then take the implicit argument.
  bool uses_caller = false;
  bool uses_varargs = false;
  bool uses_kwargs = false;
};

struct CallBlockNode : MacroNode {
  explicit CallBlockNode(int at_line) : MacroNode(NodeKind::CallBlock, at_line) {}
  NodePtr call = nullptr;  // a CallNode
};

struct FilterBlockNode : Node {
  explicit FilterBlockNode(int at_line) : Node(NodeKind::FilterBlock, at_line) {}
  NodePtr filter = nullptr;  // FilterNode chain with a null innermost input
  NodeList body;
  HiddenNames hides;
};

struct WithNode : Node {
  explicit WithNode(int at_line) : Node(NodeKind::With, at_line) {}
  ArenaList<NodePair> assignments;  // target, value
  NodeList body;
  HiddenNames hides;
};

struct DoNode : Node {
  DoNode(NodePtr e, int at_line) : Node(NodeKind::Do, at_line), expression(e) {}
  NodePtr expression;
};

struct ScopedBodyNode : Node {
  explicit ScopedBodyNode(int at_line) : Node(NodeKind::ScopedBody, at_line) {}
  NodeList body;
  HiddenNames hides;
  NodePtr autoescape = nullptr;  // `{% autoescape expr %}`: whether the body escapes what it prints
  bool autoescape_volatile = false;  // the expression is not a constant
  bool generation = false;           // `{% generation %}`: its text's place is reported
  // `{% block name %}`: a frame that sees only the template's top level, as
  // Jinja2 renders a block apart, unless it is `scoped`.
  std::string_view block_name;
  bool scoped = false;
  bool sees_top_level_only() const { return !block_name.empty() && !scoped; }
};

struct UnsupportedNode : Node {
  UnsupportedNode(std::string_view m, int at_line) : Node(NodeKind::Unsupported, at_line), message(m) {}
  std::string_view message;
};

}  // namespace zelvan_orvale::jinja
