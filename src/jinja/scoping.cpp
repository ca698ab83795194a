// A frame is analysed as Jinja2's compiler analyses it: its statements in
// order, each name getting its origin from the first thing the frame does
// with it (read, assign, bind as a parameter); the frames inside are
// analysed afterwards, against everything their enclosing frame mentions.
#include "jinja/scoping.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <span>
#include <vector>

namespace zelvan_orvale::jinja {
namespace {

// Names with a value each, in the order they came. A frame mentions a few
// names, searched in order; one that comes to hold many (thousands of
// assignments in one body) is indexed, so that its analysis stays linear.
template <class V>
class SymbolMap {
 public:
  struct Entry {
    Symbol symbol;
    V value;
  };

  const V* find(Symbol s) const {
    if (!index_.empty()) return find_indexed(s);
    for (const Entry& e : entries_) {
      if (e.symbol == s) return &e.value;
    }
    return nullptr;
  }
  bool contains(Symbol s) const { return find(s) != nullptr; }
  // Sets the value of `s`, adding it when it is new; returns whether it was.
  bool set(Symbol s, V value) {
    if (const V* existing = find(s)) {
      const_cast<V&>(*existing) = value;
      return false;
    }
    entries_.push_back({s, value});
    if (!index_.empty() || entries_.size() > kIndexFrom) index_last();
    return true;
  }
  std::span<const Entry> entries() const { return entries_; }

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
    if (entries_.size() * 2 > index_.size()) {
      index_.assign(std::max<std::size_t>(64, index_.size() * 2), 0);
      for (std::size_t i = 0; i < entries_.size(); ++i) place(i);
    } else {
      place(entries_.size() - 1);
    }
  }
  void place(std::size_t position) {
    std::size_t mask = index_.size() - 1;
    std::size_t slot = entries_[position].symbol & mask;
    while (index_[slot] != 0) slot = (slot + 1) & mask;
    index_[slot] = static_cast<std::uint32_t>(position + 1);
  }

  std::vector<Entry> entries_;
  std::vector<std::uint32_t> index_;
};

// Names, in the order they came.
class SymbolSet {
 public:
  bool contains(Symbol s) const { return map_.contains(s); }
  void insert(Symbol s) { map_.set(s, true); }
  void insert(const SymbolSet& other) {
    for (Symbol s : other) insert(s);
  }

  class Iterator {
   public:
    using Entry = SymbolMap<bool>::Entry;
    explicit Iterator(const Entry* e) : entry_(e) {}
    Symbol operator*() const { return entry_->symbol; }
    Iterator& operator++() {
      ++entry_;
      return *this;
    }
    bool operator!=(const Iterator& other) const { return entry_ != other.entry_; }

   private:
    const Entry* entry_;
  };
  Iterator begin() const { return Iterator(map_.entries().data()); }
  Iterator end() const { return Iterator(map_.entries().data() + map_.entries().size()); }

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

class FrameVisitor;
using FrameBody = std::function<void(FrameVisitor&, FrameSymbols&)>;
HiddenNames analyse_frame(const FrameSymbols* parent, const FrameBody& body, Arena& arena);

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
        for (const auto& [op, operand] : as<CompareNode>(*node).rest) expression(operand);
        return;
      case NodeKind::Conditional: {
        const auto& conditional = as<ConditionalNode>(*node);
        for (const Node* part : {conditional.test, conditional.then_value, conditional.else_value}) expression(part);
        return;
      }
      case NodeKind::ListLiteral:
      case NodeKind::TupleLiteral: expressions(as<SequenceNode>(*node).items); return;
      case NodeKind::DictLiteral:
        for (const auto& [key, value] : as<DictNode>(*node).items) {
          expression(key);
          expression(value);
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
  std::vector<std::function<void(const FrameSymbols&, Arena&)>> children;

 private:
  void expressions(const NodeList& nodes) {
    for (const auto& node : nodes) expression(node);
  }

  void arguments(const CallArguments& args) {
    expressions(args.positional);
    for (const auto& keyword : args.keyword) expression(keyword.value);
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
      case NodeKind::For: for_statement(as<ForNode>(node)); return;
      case NodeKind::SetBlock: {
        auto& set = as<SetBlockNode>(node);
        target(*set.target);
        children.push_back([&set](const FrameSymbols& parent, Arena& arena) {
          set.hides = analyse_frame(&parent, [&set](FrameVisitor& v, FrameSymbols&) { v.statements(set.body); }, arena);
        });
        return;
      }
      case NodeKind::Macro: {
        auto& macro = as<MacroNode>(node);
        symbols_->store(macro.symbol);
        children.push_back([&macro](const FrameSymbols& parent, Arena& arena) { macro.hides = analyse_frame(&parent, macro_frame(macro), arena); });
        return;
      }
      case NodeKind::CallBlock: {
        auto& block = as<CallBlockNode>(node);
        expression(block.call);
        children.push_back([&block](const FrameSymbols& parent, Arena& arena) { block.hides = analyse_frame(&parent, macro_frame(block), arena); });
        return;
      }
      case NodeKind::FilterBlock: {
        auto& block = as<FilterBlockNode>(node);
        expression(block.filter);
        children.push_back([&block](const FrameSymbols& parent, Arena& arena) {
          block.hides = analyse_frame(&parent, [&block](FrameVisitor& v, FrameSymbols&) { v.statements(block.body); }, arena);
        });
        return;
      }
      case NodeKind::With: {
        auto& with = as<WithNode>(node);
        for (const auto& assignment : with.assignments) expression(assignment.second);
        children.push_back([&with](const FrameSymbols& parent, Arena& arena) {
          with.hides = analyse_frame(&parent, [&with](FrameVisitor& v, FrameSymbols&) {
            for (const auto& assignment : with.assignments) v.target(*assignment.first);
            v.statements(with.body);
          }, arena);
        });
        return;
      }
      case NodeKind::ScopedBody: {
        auto& scoped = as<ScopedBodyNode>(node);
        children.push_back([&scoped](const FrameSymbols& parent, Arena& arena) {
          const FrameSymbols* enclosing = scoped.sees_top_level_only() ? nullptr : &parent;
          scoped.hides = analyse_frame(enclosing, [&scoped](FrameVisitor& v, FrameSymbols&) {
            v.expression(scoped.autoescape);
            v.statements(scoped.body);
          }, arena);
        });
        return;
      }
      default: return;
    }
  }

  // The loop's expression belongs to this frame; its body is a frame of its
  // own binding the targets and `loop`, and its else body another one.
  void for_statement(ForNode& loop) {
    expression(loop.iterable);
    children.push_back([&loop](const FrameSymbols& parent, Arena& arena) {
      loop.body_hides = analyse_frame(&parent, [&loop](FrameVisitor& v, FrameSymbols& s) {
        declare_parameters(*loop.target, s);
        s.parameter(kLoopSymbol);
        v.statements(loop.body);
      }, arena);
      loop.else_hides = analyse_frame(&parent, [&loop](FrameVisitor& v, FrameSymbols&) { v.statements(loop.else_body); }, arena);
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
      for (const auto& parameter : macro.parameters) v.expression(parameter.default_value);
      v.statements(macro.body);
    };
  }

  // Jinja2 visits three branches, each from a copy of the names known before
  // the `if`: the body, the elifs (each an `if` of its own with no other
  // branches), the else. A name assigned in only some of them is read from
  // outside until assigned.
  void if_statement(IfNode& node) {
    expression(node.branches.front().test);
    branch_out({[&] { statements(node.branches.front().body); },
                [&] {
                  for (std::size_t i = 1; i < node.branches.size(); ++i) {
                    expression(node.branches[i].test);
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
    SymbolMap<std::size_t> assigned_in;  // by how many branches
    for (const FrameSymbols& branch : branches) {
      for (Symbol s : branch.stores) {
        if (frame.stored(s)) continue;
        const std::size_t* count = assigned_in.find(s);
        assigned_in.set(s, count ? *count + 1 : 1);
      }
    }
    for (const FrameSymbols& branch : branches) {
      for (const auto& [s, origin] : branch.origins.entries()) frame.origins.set(s, origin);
      frame.stores.insert(branch.stores);
      frame.reads.insert(branch.reads);
      frame.early_reads.insert(branch.early_reads);
    }
    for (const auto& [s, count] : assigned_in.entries()) {
      if (count == branches.size()) continue;
      frame.origins.set(s, frame.parent && frame.parent->knows(s) ? Origin::Enclosing : Origin::Outside);
    }
  }

  FrameSymbols* symbols_;
};

// A name that starts undefined matters only where something reads it
// before the frame assigns it: a frame inside, or the frame itself when one
// branch of an `if` reads it and Jinja2 takes the origin from another.
HiddenNames analyse_frame(const FrameSymbols* parent, const FrameBody& body, Arena& arena) {
  FrameSymbols symbols;
  symbols.parent = parent;
  FrameVisitor visitor(symbols);
  body(visitor, symbols);
  for (const auto& child : visitor.children) child(symbols, arena);
  std::vector<Symbol> hidden;
  for (const auto& [s, origin] : symbols.origins.entries()) {
    if (origin == Origin::Undefined && (symbols.read_inside.contains(s) || symbols.early_reads.contains(s))) hidden.push_back(s);
  }
  std::sort(hidden.begin(), hidden.end());
  if (parent) {
    parent->read_inside.insert(symbols.reads);
    parent->read_inside.insert(symbols.read_inside);
  }
  return arena.copy(std::span<const Symbol>(hidden));
}

}  // namespace

HiddenNames find_hidden_names(NodeList& body, Arena& arena) {
  return analyse_frame(nullptr, [&body](FrameVisitor& v, FrameSymbols&) { v.statements(body); }, arena);
}

}  // namespace zelvan_orvale::jinja
