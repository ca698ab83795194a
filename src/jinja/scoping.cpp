// A frame is analysed as Jinja2's compiler analyses it: its statements in
// order, each name getting its origin from the first thing the frame does
// with it (read, assign, bind as a parameter); the frames inside are
// analysed afterwards, against everything their enclosing frame mentions.
#include "jinja/scoping.hpp"

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <unordered_set>

namespace zelvan_orvale::jinja {
namespace {

// Where a frame's value for a name comes from at the frame's start.
enum class Origin {
  Outside,    // read before any assignment: the variables, globals or enclosing frames
  Enclosing,  // assigned first, but an enclosing frame knows the name
  Undefined,  // assigned first, and no enclosing frame knows it
  Parameter,  // a macro parameter or loop target
};

// The names of one frame. A branch of an `if` is visited in a layer over
// the frame (or over the branch it is nested in) that holds only what the
// branch adds, so a branch costs what it contains, not what the frame knows.
struct FrameSymbols {
  const FrameSymbols* parent = nullptr;  // the enclosing frame, complete by now
  const FrameSymbols* base = nullptr;    // for a branch: what it is layered over
  std::unordered_map<Symbol, Origin> origins;
  std::unordered_set<Symbol> stores;
  std::unordered_set<Symbol> reads;        // names this frame reads
  std::unordered_set<Symbol> early_reads;  // ... before assigning them
  // Names the frames inside this one read: only those can see this frame's
  // value of a name before the frame assigns it.
  mutable std::unordered_set<Symbol> read_inside;

  bool has_origin(Symbol s) const {
    for (const FrameSymbols* f = this; f; f = f->base) {
      if (f->origins.count(s)) return true;
    }
    return false;
  }
  bool stored(Symbol s) const {
    for (const FrameSymbols* f = this; f; f = f->base) {
      if (f->stores.count(s)) return true;
    }
    return false;
  }
  bool knows(Symbol s) const { return has_origin(s) || (parent && parent->knows(s)); }
  void load(Symbol s) {
    reads.insert(s);
    if (!stored(s)) early_reads.insert(s);
    if (!knows(s)) origins[s] = Origin::Outside;
  }
  void store(Symbol s) {
    stores.insert(s);
    if (!has_origin(s)) origins[s] = parent && parent->knows(s) ? Origin::Enclosing : Origin::Undefined;
  }
  void parameter(Symbol s) {
    stores.insert(s);
    origins[s] = Origin::Parameter;
  }
};

class FrameVisitor;
using FrameBody = std::function<void(FrameVisitor&, FrameSymbols&)>;
HiddenNames analyse_frame(const FrameSymbols* parent, const FrameBody& body);

class FrameVisitor {
 public:
  explicit FrameVisitor(FrameSymbols& symbols) : symbols_(&symbols) {}

  void statements(NodeList& body) {
    for (auto& node : body) statement(*node);
  }

  void expression(const Node* node) {
    if (!node) return;
    switch (node->kind) {
      case NodeKind::Name: symbols_->load(as<NameNode>(*node).symbol); return;
      case NodeKind::NamespaceRef: symbols_->load(as<NamespaceRefNode>(*node).symbol); return;
      case NodeKind::Getattr: expression(as<GetattrNode>(*node).object.get()); return;
      case NodeKind::Getitem:
        expression(as<GetitemNode>(*node).object.get());
        expression(as<GetitemNode>(*node).key.get());
        return;
      case NodeKind::Slice: {
        const auto& slice = as<SliceNode>(*node);
        for (const Node* part : {slice.start.get(), slice.stop.get(), slice.step.get()}) expression(part);
        return;
      }
      case NodeKind::Call:
        expression(as<CallNode>(*node).callee.get());
        arguments(as<CallNode>(*node).arguments);
        return;
      case NodeKind::Filter:
        expression(as<FilterNode>(*node).input.get());
        arguments(as<FilterNode>(*node).arguments);
        return;
      case NodeKind::Test:
        expression(as<TestNode>(*node).input.get());
        arguments(as<TestNode>(*node).arguments);
        return;
      case NodeKind::Unary: expression(as<UnaryNode>(*node).operand.get()); return;
      case NodeKind::Binary:
        expression(as<BinaryNode>(*node).left.get());
        expression(as<BinaryNode>(*node).right.get());
        return;
      case NodeKind::Concat: expressions(as<ConcatNode>(*node).operands); return;
      case NodeKind::Compare:
        expression(as<CompareNode>(*node).first.get());
        for (const auto& [op, operand] : as<CompareNode>(*node).rest) expression(operand.get());
        return;
      case NodeKind::Conditional: {
        const auto& conditional = as<ConditionalNode>(*node);
        for (const Node* part : {conditional.test.get(), conditional.then_value.get(), conditional.else_value.get()}) expression(part);
        return;
      }
      case NodeKind::ListLiteral:
      case NodeKind::TupleLiteral: expressions(as<SequenceNode>(*node).items); return;
      case NodeKind::DictLiteral:
        for (const auto& [key, value] : as<DictNode>(*node).items) {
          expression(key.get());
          expression(value.get());
        }
        return;
      default: return;
    }
  }

  // Assignment targets: names are assigned, a namespace attribute reads the namespace.
  void target(const Node& node) {
    if (node.kind == NodeKind::Name) symbols_->store(as<NameNode>(node).symbol);
    if (node.kind == NodeKind::NamespaceRef) symbols_->load(as<NamespaceRefNode>(node).symbol);
    if (node.kind == NodeKind::TupleLiteral) {
      for (const auto& item : as<SequenceNode>(node).items) target(*item);
    }
  }

  // Frames met inside this one, analysed once this one is complete.
  std::vector<std::function<void(const FrameSymbols&)>> children;

 private:
  void expressions(const NodeList& nodes) {
    for (const auto& node : nodes) expression(node.get());
  }

  void arguments(const CallArguments& args) {
    expressions(args.positional);
    for (const auto& keyword : args.keyword) expression(keyword.value.get());
    expression(args.star_args.get());
    expression(args.star_kwargs.get());
  }

  void statement(Node& node) {
    switch (node.kind) {
      case NodeKind::Print: expression(as<PrintNode>(node).expression.get()); return;
      case NodeKind::Do: expression(as<DoNode>(node).expression.get()); return;
      case NodeKind::If: if_statement(as<IfNode>(node)); return;
      case NodeKind::Set:
        expression(as<SetNode>(node).value.get());
        target(*as<SetNode>(node).target);
        return;
      case NodeKind::For: for_statement(as<ForNode>(node)); return;
      case NodeKind::SetBlock: {
        auto& set = as<SetBlockNode>(node);
        target(*set.target);
        children.push_back([&set](const FrameSymbols& parent) {
          set.hides = analyse_frame(&parent, [&set](FrameVisitor& v, FrameSymbols&) { v.statements(set.body); });
        });
        return;
      }
      case NodeKind::Macro: {
        auto& macro = as<MacroNode>(node);
        symbols_->store(macro.symbol);
        children.push_back([&macro](const FrameSymbols& parent) { macro.hides = analyse_frame(&parent, macro_frame(macro)); });
        return;
      }
      case NodeKind::CallBlock: {
        auto& block = as<CallBlockNode>(node);
        expression(block.call.get());
        children.push_back([&block](const FrameSymbols& parent) { block.hides = analyse_frame(&parent, macro_frame(block)); });
        return;
      }
      case NodeKind::FilterBlock: {
        auto& block = as<FilterBlockNode>(node);
        expression(block.filter.get());
        children.push_back([&block](const FrameSymbols& parent) {
          block.hides = analyse_frame(&parent, [&block](FrameVisitor& v, FrameSymbols&) { v.statements(block.body); });
        });
        return;
      }
      case NodeKind::With: {
        auto& with = as<WithNode>(node);
        for (const auto& assignment : with.assignments) expression(assignment.second.get());
        children.push_back([&with](const FrameSymbols& parent) {
          with.hides = analyse_frame(&parent, [&with](FrameVisitor& v, FrameSymbols&) {
            for (const auto& assignment : with.assignments) v.target(*assignment.first);
            v.statements(with.body);
          });
        });
        return;
      }
      case NodeKind::ScopedBody: {
        auto& scoped = as<ScopedBodyNode>(node);
        children.push_back([&scoped](const FrameSymbols& parent) {
          const FrameSymbols* enclosing = scoped.sees_top_level_only() ? nullptr : &parent;
          scoped.hides = analyse_frame(enclosing, [&scoped](FrameVisitor& v, FrameSymbols&) {
            v.expression(scoped.autoescape.get());
            v.statements(scoped.body);
          });
        });
        return;
      }
      default: return;
    }
  }

  // The loop's expression belongs to this frame; its body is a frame of its
  // own binding the targets and `loop`, and its else body another one.
  void for_statement(ForNode& loop) {
    expression(loop.iterable.get());
    children.push_back([&loop](const FrameSymbols& parent) {
      loop.body_hides = analyse_frame(&parent, [&loop](FrameVisitor& v, FrameSymbols& s) {
        declare_parameters(*loop.target, s);
        s.parameter(kLoopSymbol);
        v.statements(loop.body);
      });
      loop.else_hides = analyse_frame(&parent, [&loop](FrameVisitor& v, FrameSymbols&) { v.statements(loop.else_body); });
    });
  }

  static void declare_parameters(const Node& target, FrameSymbols& s) {
    if (target.kind == NodeKind::Name) s.parameter(as<NameNode>(target).symbol);
    if (target.kind == NodeKind::TupleLiteral) {
      for (const auto& item : as<SequenceNode>(target).items) declare_parameters(*item, s);
    }
  }

  static FrameBody macro_frame(MacroNode& macro) {
    return [&macro](FrameVisitor& v, FrameSymbols& s) {
      for (Symbol special : {kCallerSymbol, kVarargsSymbol, kKwargsSymbol}) s.parameter(special);
      for (const auto& parameter : macro.parameters) s.parameter(parameter.symbol);
      for (const auto& parameter : macro.parameters) v.expression(parameter.default_value.get());
      v.statements(macro.body);
    };
  }

  // Jinja2 visits three branches, each from a copy of the names known before
  // the `if`: the body, the elifs (each an `if` of its own with no other
  // branches), the else. A name assigned in only some of them is read from
  // outside until assigned.
  void if_statement(IfNode& node) {
    expression(node.branches.front().test.get());
    branch_out({[&] { statements(node.branches.front().body); },
                [&] {
                  for (std::size_t i = 1; i < node.branches.size(); ++i) {
                    expression(node.branches[i].test.get());
                    branch_out({[&] { statements(node.branches[i].body); }, [] {}, [] {}});
                  }
                },
                [&] { statements(node.else_body); }});
  }

  void branch_out(std::initializer_list<std::function<void()>> visits) {
    FrameSymbols& frame = *symbols_;
    std::vector<FrameSymbols> branches;
    branches.reserve(visits.size());  // the branch being visited must stay put
    for (const auto& visit : visits) {
      symbols_ = &branches.emplace_back();
      symbols_->parent = frame.parent;
      symbols_->base = &frame;
      visit();
      symbols_ = &frame;
    }
    std::unordered_map<Symbol, std::size_t> assigned_in;
    for (const FrameSymbols& branch : branches) {
      for (Symbol s : branch.stores) {
        if (!frame.stored(s)) ++assigned_in[s];
      }
    }
    for (const FrameSymbols& branch : branches) {
      for (const auto& [s, origin] : branch.origins) frame.origins[s] = origin;
      frame.stores.insert(branch.stores.begin(), branch.stores.end());
      frame.reads.insert(branch.reads.begin(), branch.reads.end());
      frame.early_reads.insert(branch.early_reads.begin(), branch.early_reads.end());
    }
    for (const auto& [s, count] : assigned_in) {
      if (count == branches.size()) continue;
      frame.origins[s] = frame.parent && frame.parent->knows(s) ? Origin::Enclosing : Origin::Outside;
    }
  }

  FrameSymbols* symbols_;
};

// A name that starts undefined matters only where something reads it
// before the frame assigns it: a frame inside, or the frame itself when one
// branch of an `if` reads it and Jinja2 takes the origin from another.
HiddenNames analyse_frame(const FrameSymbols* parent, const FrameBody& body) {
  FrameSymbols symbols;
  symbols.parent = parent;
  FrameVisitor visitor(symbols);
  body(visitor, symbols);
  for (const auto& child : visitor.children) child(symbols);
  HiddenNames hidden;
  for (const auto& [s, origin] : symbols.origins) {
    if (origin == Origin::Undefined && (symbols.read_inside.count(s) || symbols.early_reads.count(s))) hidden.push_back(s);
  }
  std::sort(hidden.begin(), hidden.end());
  if (parent) {
    parent->read_inside.insert(symbols.reads.begin(), symbols.reads.end());
    parent->read_inside.insert(symbols.read_inside.begin(), symbols.read_inside.end());
  }
  return hidden;
}

}  // namespace

HiddenNames find_hidden_names(NodeList& body) {
  return analyse_frame(nullptr, [&body](FrameVisitor& v, FrameSymbols&) { v.statements(body); });
}

}  // namespace zelvan_orvale::jinja
