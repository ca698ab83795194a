// A frame is analysed as Jinja2's compiler analyses it: its statements in
// order, each name getting its origin from the first thing the frame does
// with it (read, assign, bind as a parameter); the frames inside are
// analysed afterwards, against everything their enclosing frame mentions.
#include "jinja/scoping.hpp"

#include <algorithm>
#include <span>
#include <vector>

namespace zelvan_orvale::jinja {
namespace {

// Names with a value each, in the order they came, kept in the analysis's
// working arena. A frame mentions a few names, searched in order; one that
// comes to hold many (thousands of assignments in one body) is indexed, so
// that its analysis stays linear.
template <class V>
class SymbolMap {
 public:
  struct Entry {
    Symbol symbol;
    V value;
  };

  explicit SymbolMap(Arena& working) : entries_(working), index_(working) {}

  const V* find(Symbol s) const {
    if (!index_.empty()) return find_indexed(s);
    for (const Entry& e : entries_) {
      if (e.symbol == s) return &e.value;
    }
    return nullptr;
  }
  bool contains(Symbol s) const { return find(s) != nullptr; }
  void set(Symbol s, V value) {
    if (const V* existing = find(s)) {
      const_cast<V&>(*existing) = value;
      return;
    }
    entries_.push_back({s, value});
    if (!index_.empty() || entries_.size() > kIndexFrom) index_last();
  }
  std::span<const Entry> entries() const { return {entries_.data(), entries_.size()}; }

 private:
  static constexpr std::size_t kIndexFrom = 16;

  // Open addressing over the entries: a slot holds a position + 1, or 0.
  const V* find_indexed(Symbol s) const {
    std::size_t mask = index_.size() - 1;
    for (std::size_t slot = s & mask; index_[slot] != 0; slot = (slot + 1) & mask) {
      if (entries_[index_[slot] - 1].symbol == s) return &entries_[index_[slot] - 1].value;
    }
    return nullptr;
  }
  void index_last() {
    if (entries_.size() * 2 <= index_.size()) {
      place(entries_.size() - 1);
      return;
    }
    std::size_t size = std::max<std::size_t>(64, index_.size() * 2);
    index_.clear();
    for (std::size_t i = 0; i < size; ++i) index_.push_back(0);
    for (std::size_t i = 0; i < entries_.size(); ++i) place(i);
  }
  void place(std::size_t position) {
    std::size_t mask = index_.size() - 1;
    std::size_t slot = entries_[position].symbol & mask;
    while (index_[slot] != 0) slot = (slot + 1) & mask;
    index_[slot] = static_cast<std::uint32_t>(position + 1);
  }

  ArenaVector<Entry> entries_;
  ArenaVector<std::uint32_t> index_;
};

// Names, in the order they came.
class SymbolSet {
 public:
  explicit SymbolSet(Arena& working) : map_(working) {}

  bool contains(Symbol s) const { return map_.contains(s); }
  void insert(Symbol s) { map_.set(s, true); }
  void insert(const SymbolSet& other) {
    for (const auto& entry : other.map_.entries()) insert(entry.symbol);
  }
  std::span<const SymbolMap<bool>::Entry> entries() const { return map_.entries(); }

 private:
  SymbolMap<bool> map_;
};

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
  explicit FrameSymbols(Arena& working)
      : origins(working), stores(working), reads(working), early_reads(working), read_inside(working) {}

  const FrameSymbols* parent = nullptr;  // the enclosing frame, complete by now
  const FrameSymbols* base = nullptr;    // for a branch: what it is layered over
  SymbolMap<Origin> origins;
  SymbolSet stores;
  SymbolSet reads;        // names this frame reads
  SymbolSet early_reads;  // ... before assigning them
  // Names the frames inside this one read: only those can see this frame's
  // value of a name before the frame assigns it.
  mutable SymbolSet read_inside;

  bool has_origin(Symbol s) const {
    for (const FrameSymbols* f = this; f; f = f->base) {
      if (f->origins.contains(s)) return true;
    }
    return false;
  }
  bool stored(Symbol s) const {
    for (const FrameSymbols* f = this; f; f = f->base) {
      if (f->stores.contains(s)) return true;
    }
    return false;
  }
  bool knows(Symbol s) const { return has_origin(s) || (parent && parent->knows(s)); }
  void load(Symbol s) {
    reads.insert(s);
    if (!stored(s)) early_reads.insert(s);
    if (!knows(s)) origins.set(s, Origin::Outside);
  }
  void store(Symbol s) {
    stores.insert(s);
    if (!has_origin(s)) origins.set(s, parent && parent->knows(s) ? Origin::Enclosing : Origin::Undefined);
  }
  void parameter(Symbol s) {
    stores.insert(s);
    origins.set(s, Origin::Parameter);
  }
};

// A frame inside another: the one a node opens (a loop's body or its else
// part, a macro's body...), analysed once its enclosing frame is complete.
struct NestedFrame {
  Node* node;
  bool loop_else;  // the else part of a for loop rather than its body
};

class FrameVisitor {
 public:
  FrameVisitor(FrameSymbols& symbols, Arena& working) : symbols_(&symbols), working_(working), nested_(working) {}

  std::span<const NestedFrame> nested() const { return {nested_.data(), nested_.size()}; }

  void statements(const NodeList& body) {
    for (Node* node : body) statement(*node);
  }

  void expression(const Node* node) {
    if (!node) return;
    switch (node->kind) {
      case NodeKind::Name: symbols_->load(as<NameNode>(*node).symbol); return;
      case NodeKind::NamespaceRef: symbols_->load(as<NamespaceRefNode>(*node).symbol); return;
      case NodeKind::Getattr: expression(as<GetattrNode>(*node).object); return;
      case NodeKind::Getitem:
        expression(as<GetitemNode>(*node).object);
        expression(as<GetitemNode>(*node).key);
        return;
      case NodeKind::Slice: {
        const auto& slice = as<SliceNode>(*node);
        for (const Node* part : {slice.start, slice.stop, slice.step}) expression(part);
        return;
      }
      case NodeKind::Call:
        expression(as<CallNode>(*node).callee);
        arguments(as<CallNode>(*node).arguments);
        return;
      case NodeKind::Filter:
        expression(as<FilterNode>(*node).input);
        arguments(as<FilterNode>(*node).arguments);
        return;
      case NodeKind::Test:
        expression(as<TestNode>(*node).input);
        arguments(as<TestNode>(*node).arguments);
        return;
      case NodeKind::Unary: expression(as<UnaryNode>(*node).operand); return;
      case NodeKind::Binary:
        expression(as<BinaryNode>(*node).left);
        expression(as<BinaryNode>(*node).right);
        return;
      case NodeKind::Concat: expressions(as<ConcatNode>(*node).operands); return;
      case NodeKind::Compare:
        expression(as<CompareNode>(*node).first);
        for (const Comparison& c : as<CompareNode>(*node).rest) expression(c.operand);
        return;
      case NodeKind::Conditional: {
        const auto& conditional = as<ConditionalNode>(*node);
        for (const Node* part : {conditional.test, conditional.then_value, conditional.else_value}) expression(part);
        return;
      }
      case NodeKind::ListLiteral:
      case NodeKind::TupleLiteral: expressions(as<SequenceNode>(*node).items); return;
      case NodeKind::DictLiteral:
        for (const NodePair& item : as<DictNode>(*node).items) {
          expression(item.first);
          expression(item.second);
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
      for (const Node* item : as<SequenceNode>(node).items) target(*item);
    }
  }

  // What a frame binds before its statements run: a loop's targets and
  // `loop`, a macro's parameters (whose defaults it reads).
  void declare_loop_targets(const Node& target) {
    if (target.kind == NodeKind::Name) symbols_->parameter(as<NameNode>(target).symbol);
    if (target.kind == NodeKind::TupleLiteral) {
      for (const Node* item : as<SequenceNode>(target).items) declare_loop_targets(*item);
    }
  }
  void declare(Symbol s) { symbols_->parameter(s); }
  void declare_macro_parameters(const MacroNode& macro) {
    for (Symbol special : {kCallerSymbol, kVarargsSymbol, kKwargsSymbol}) symbols_->parameter(special);
    for (const MacroParameter& parameter : macro.parameters) symbols_->parameter(parameter.symbol);
    for (const MacroParameter& parameter : macro.parameters) expression(parameter.default_value);
  }

 private:
  void expressions(const NodeList& nodes) {
    for (const Node* node : nodes) expression(node);
  }

  void arguments(const CallArguments& args) {
    expressions(args.positional);
    for (const Keyword& keyword : args.keyword) expression(keyword.value);
    expression(args.star_args);
    expression(args.star_kwargs);
  }

  void statement(Node& node) {
    switch (node.kind) {
      case NodeKind::Print: expression(as<PrintNode>(node).expression); return;
      case NodeKind::Do: expression(as<DoNode>(node).expression); return;
      case NodeKind::If: if_statement(as<IfNode>(node)); return;
      case NodeKind::Set:
        expression(as<SetNode>(node).value);
        target(*as<SetNode>(node).target);
        return;
      case NodeKind::For:
        // The loop's expression belongs to this frame; its body is a frame
        // of its own binding the targets and `loop`, its else part another.
        expression(as<ForNode>(node).iterable);
        nested_.push_back({&node, false});
        nested_.push_back({&node, true});
        return;
      case NodeKind::SetBlock: target(*as<SetBlockNode>(node).target); break;
      case NodeKind::Macro: symbols_->store(as<MacroNode>(node).symbol); break;
      case NodeKind::CallBlock: expression(as<CallBlockNode>(node).call); break;
      case NodeKind::FilterBlock: expression(as<FilterBlockNode>(node).filter); break;
      case NodeKind::With:
        for (const NodePair& assignment : as<WithNode>(node).assignments) expression(assignment.second);
        break;
      case NodeKind::ScopedBody: break;
      default: return;
    }
    nested_.push_back({&node, false});
  }

  // Jinja2 visits three branches, each from a copy of the names known before
  // the `if`: the body, the elifs (each an `if` of its own with no other
  // branches), the else. A name assigned in only some of them is read from
  // outside until assigned.
  void if_statement(IfNode& node) {
    expression(node.branches.front().test);
    branch_out([&] { statements(node.branches.front().body); },
               [&] {
                 for (std::size_t i = 1; i < node.branches.size(); ++i) {
                   expression(node.branches[i].test);
                   branch_out([&] { statements(node.branches[i].body); }, [] {}, [] {});
                 }
               },
               [&] { statements(node.else_body); });
  }

  template <class Body, class Elifs, class Else>
  void branch_out(const Body& body, const Elifs& elifs, const Else& else_part) {
    FrameSymbols& frame = *symbols_;
    FrameSymbols branches[] = {FrameSymbols(working_), FrameSymbols(working_), FrameSymbols(working_)};
    visit_branch(branches[0], frame, body);
    visit_branch(branches[1], frame, elifs);
    visit_branch(branches[2], frame, else_part);
    SymbolMap<std::size_t> assigned_in(working_);  // by how many branches
    for (const FrameSymbols& branch : branches) {
      for (const auto& entry : branch.stores.entries()) {
        if (frame.stored(entry.symbol)) continue;
        const std::size_t* count = assigned_in.find(entry.symbol);
        assigned_in.set(entry.symbol, count ? *count + 1 : 1);
      }
    }
    for (const FrameSymbols& branch : branches) {
      for (const auto& [s, origin] : branch.origins.entries()) frame.origins.set(s, origin);
      frame.stores.insert(branch.stores);
      frame.reads.insert(branch.reads);
      frame.early_reads.insert(branch.early_reads);
    }
    for (const auto& [s, count] : assigned_in.entries()) {
      if (count == std::size(branches)) continue;
      frame.origins.set(s, frame.parent && frame.parent->knows(s) ? Origin::Enclosing : Origin::Outside);
    }
  }

  template <class Visit>
  void visit_branch(FrameSymbols& branch, FrameSymbols& frame, const Visit& visit) {
    branch.parent = frame.parent;
    branch.base = &frame;
    symbols_ = &branch;
    visit();
    symbols_ = &frame;
  }

  FrameSymbols* symbols_;
  Arena& working_;
  ArenaVector<NestedFrame> nested_;  // frames met inside this one
};

class Analysis {
 public:
  Analysis(Arena& tree, Arena& working) : tree_(tree), working_(working) {}

  // A name that starts undefined matters only where something reads it
  // before the frame assigns it: a frame inside, or the frame itself when
  // one branch of an `if` reads it and Jinja2 takes the origin from another.
  // `body` is the template's top level when `frame` has no node.
  HiddenNames analyse(const FrameSymbols* parent, NestedFrame frame, const NodeList& body) {
    FrameSymbols symbols(working_);
    symbols.parent = parent;
    FrameVisitor visitor(symbols, working_);
    if (frame.node) {
      visit(*frame.node, frame.loop_else, visitor);
    } else {
      visitor.statements(body);
    }
    for (const NestedFrame& nested : visitor.nested()) hide(nested, symbols);
    std::vector<Symbol> hidden;
    for (const auto& [s, origin] : symbols.origins.entries()) {
      if (origin == Origin::Undefined && (symbols.read_inside.contains(s) || symbols.early_reads.contains(s))) hidden.push_back(s);
    }
    std::sort(hidden.begin(), hidden.end());
    if (parent) {
      parent->read_inside.insert(symbols.reads);
      parent->read_inside.insert(symbols.read_inside);
    }
    return tree_.copy(std::span<const Symbol>(hidden));
  }

 private:
  // Visits what the frame a node opens holds.
  static void visit(Node& node, bool loop_else, FrameVisitor& v) {
    switch (node.kind) {
      case NodeKind::For: {
        auto& loop = as<ForNode>(node);
        if (loop_else) {
          v.statements(loop.else_body);
        } else {
          v.declare_loop_targets(*loop.target);
          v.declare(kLoopSymbol);
          v.statements(loop.body);
        }
        return;
      }
      case NodeKind::SetBlock: v.statements(as<SetBlockNode>(node).body); return;
      case NodeKind::Macro:
      case NodeKind::CallBlock:
        v.declare_macro_parameters(as<MacroNode>(node));
        v.statements(as<MacroNode>(node).body);
        return;
      case NodeKind::FilterBlock: v.statements(as<FilterBlockNode>(node).body); return;
      case NodeKind::With:
        for (const NodePair& assignment : as<WithNode>(node).assignments) v.target(*assignment.first);
        v.statements(as<WithNode>(node).body);
        return;
      case NodeKind::ScopedBody:
        v.expression(as<ScopedBodyNode>(node).autoescape);
        v.statements(as<ScopedBodyNode>(node).body);
        return;
      default: return;
    }
  }

  // Analyses a frame inside `parent` and records its hidden names. A block
  // that sees only the template's top level sees nothing through `parent`.
  void hide(NestedFrame nested, const FrameSymbols& parent) {
    Node& node = *nested.node;
    bool apart = node.kind == NodeKind::ScopedBody && as<ScopedBodyNode>(node).sees_top_level_only();
    HiddenNames hidden = analyse(apart ? nullptr : &parent, nested, {});
    switch (node.kind) {
      case NodeKind::For: (nested.loop_else ? as<ForNode>(node).else_hides : as<ForNode>(node).body_hides) = hidden; return;
      case NodeKind::SetBlock: as<SetBlockNode>(node).hides = hidden; return;
      case NodeKind::Macro:
      case NodeKind::CallBlock: as<MacroNode>(node).hides = hidden; return;
      case NodeKind::FilterBlock: as<FilterBlockNode>(node).hides = hidden; return;
      case NodeKind::With: as<WithNode>(node).hides = hidden; return;
      case NodeKind::ScopedBody: as<ScopedBodyNode>(node).hides = hidden; return;
      default: return;
    }
  }

  Arena& tree_;
  Arena& working_;
};

}  // namespace

HiddenNames find_hidden_names(const NodeList& body, Arena& tree, Arena& working) {
  return Analysis(tree, working).analyse(nullptr, {nullptr, false}, body);
}

}  // namespace zelvan_orvale::jinja
