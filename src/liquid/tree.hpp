// The parsed template: an immutable tree of nodes, shared by every render.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "liquid/value.hpp"

namespace zelvan_orvale::liquid {

struct Expression;
using ExpressionPtr = std::unique_ptr<const Expression>;

// One step of a variable lookup: a name after a dot (possibly one of the
// commands size/first/last) or an expression in brackets.
struct LookupStep {
  Value key;                     // the name after a dot, as a string value
  ExpressionPtr key_expression;  // set for [expression]
  bool command = false;          // size, first or last after a dot
};

struct VariableLookup {
  Value name;  // a string value
  ExpressionPtr name_expression;  // a leading [expression]
  bool has_name = false;          // false when the markup held no name at all
  std::vector<LookupStep> steps;
};

struct RangeLookup {
  ExpressionPtr first;
  ExpressionPtr last;
};

// `blank` and `empty` on either side of a comparison.
enum class MethodLiteral : std::uint8_t { blank, empty };

struct Expression {
  std::variant<Value, VariableLookup, RangeLookup, MethodLiteral> node;
};

struct FilterCall {
  int filter = -1;  // index of a standard filter, -1 for an unknown name
  std::vector<ExpressionPtr> arguments;
  std::vector<std::pair<std::string, ExpressionPtr>> keyword_arguments;
};

// {{ expression | filter: args ... }}
struct Output {
  ExpressionPtr expression;  // null when the markup was empty
  std::vector<FilterCall> filters;
};

struct Node;
struct Block {
  std::vector<Node> nodes;
};

enum class ConditionOperator : std::uint8_t { none, equal, not_equal, less, greater, less_equal, greater_equal, contains, unknown };

// One comparison of a condition; `join` links it to the next one.
struct Comparison {
  ExpressionPtr left;
  ConditionOperator op = ConditionOperator::none;
  std::string op_text;  // for the "Unknown operator" error
  ExpressionPtr right;
  enum class Join : std::uint8_t { none, and_, or_ } join = Join::none;
};

// Comparisons joined by "and"/"or", grouped from the right: evaluation stops
// at the first "or" whose left side holds or the first "and" whose does not.
struct Condition {
  std::vector<Comparison> chain;
};

struct ConditionalBranch {
  std::optional<Condition> condition;  // empty for else
  Block body;
};

struct IfNode {
  bool negate_first = false;  // unless
  std::vector<ConditionalBranch> branches;
};

struct CaseNode {
  ExpressionPtr subject;
  // Each when value and each else becomes one branch, in source order.
  struct Branch {
    ExpressionPtr value;  // null for else
    std::shared_ptr<const Block> body;
  };
  std::vector<Branch> branches;
};

struct ForNode {
  std::string variable;
  std::string loop_name;  // "variable-collection", the key of offset:continue
  ExpressionPtr collection;
  ExpressionPtr limit;
  ExpressionPtr offset;
  bool offset_continue = false;
  bool reversed = false;
  Block body;
  std::optional<Block> else_body;
};

struct TablerowNode {
  std::string variable;
  ExpressionPtr collection;
  std::vector<std::pair<std::string, ExpressionPtr>> attributes;
  Block body;
};

struct AssignNode {
  std::string target;
  Output value;
};

struct CaptureNode {
  std::string target;
  Block body;
};

struct CycleNode {
  ExpressionPtr group;        // named cycle
  std::string group_key;      // key of an unnamed cycle
  std::vector<ExpressionPtr> values;
};

struct CounterNode {
  std::string variable;
  bool increment = true;
};

enum class Interrupt : std::uint8_t { break_loop, continue_loop };
struct InterruptNode {
  Interrupt kind;
};

struct RawText {
  std::string text;
};

struct IfchangedNode {
  Block body;
};

// include and render: there is no file system to read partials from.
struct PartialNode {};

struct CommentNode {};

struct Node {
  int line = 0;
  std::variant<std::string, Output, IfNode, CaseNode, ForNode, TablerowNode, AssignNode, CaptureNode, CycleNode,
               CounterNode, InterruptNode, RawText, IfchangedNode, PartialNode, CommentNode>
      content;
};

struct Document {
  Block root;
};

}  // namespace zelvan_orvale::liquid
