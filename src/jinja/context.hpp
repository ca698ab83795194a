// Everything that changes while one template renders. The parsed template is
// shared and read-only; each render owns one RenderContext.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "jinja/ast.hpp"
#include "jinja/stack_guard.hpp"
#include "jinja/value.hpp"

namespace zelvan_orvale::jinja {

struct ParsedTemplate;

// The limits one render runs under (see Settings in jinja.hpp).
struct RenderLimits {
  std::size_t max_output_bytes = 0;
  std::size_t max_range = 0;
  std::size_t max_call_depth = 0;
  std::size_t max_loop_iterations = 0;
};

// A broken-down local time, as strftime_now sees it.
struct CivilTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// Where the text of a `{% generation %}` block lies in a rendered text:
// byte offsets, `end` exclusive.
struct GenerationSpan {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const GenerationSpan&) const = default;
};

// The generation spans of a render that asked for them (the rules are told
// at RenderedText in jinja.hpp). A span is recorded in the text being
// written when its block ends; a capture's text has spans of its own, placed
// again wherever that text is printed unchanged.
struct GenerationTracking {
  std::vector<GenerationSpan> output;              // the rendered text's
  std::vector<GenerationSpan>* current = nullptr;  // those of the text being written now
  // Captured texts holding spans, by the address of their text; each entry
  // keeps its value alive, so that the address stays that text's.
  std::unordered_map<const char*, std::pair<Value, std::vector<GenerationSpan>>> captured;
};

// Variables of one lexical scope other than the template's top level: a for
// iteration, a macro call, a `with` block. Scopes live on the C++ stack and
// are strictly nested; `serial` tells a scope apart from a later one that
// reuses the same address.
struct Scope {
  Scope* parent = nullptr;  // null: the template's top level
  std::vector<std::pair<Symbol, Value>> vars;
  std::uint64_t serial = 0;

  Value* find(Symbol symbol) {
    if (index) [[unlikely]] return find_indexed(symbol);
    for (auto& [s, v] : vars) {
      if (s == symbol) return &v;
    }
    return nullptr;
  }
  void set(Symbol symbol, Value value) {
    if (Value* existing = find(symbol)) {
      *existing = std::move(value);
    } else {
      add(symbol, std::move(value));
    }
  }
  // Adds a name the scope does not hold yet.
  void add(Symbol symbol, Value value) {
    vars.emplace_back(symbol, std::move(value));
    if (index) {
      index->emplace(symbol, vars.size() - 1);
    } else if (vars.size() > kIndexedFrom) {
      index = std::make_unique<std::unordered_map<Symbol, std::size_t>>();
      for (std::size_t i = 0; i < vars.size(); ++i) index->emplace(vars[i].first, i);
    }
  }
  void clear() {
    vars.clear();
    index.reset();
  }

 private:
  Value* find_indexed(Symbol symbol);

  // Scopes hold a few names, searched in order; one that comes to hold many
  // (a template assigning thousands of names in one loop body) is indexed,
  // so that assigning them stays linear.
  static constexpr std::size_t kIndexedFrom = 32;
  std::unique_ptr<std::unordered_map<Symbol, std::size_t>> index;
};

// The containers a render works in. Each thread keeps those of its last
// render (emptied) for the next, which then starts without allocating them.
struct RenderStorage {
  std::vector<Value> top_level;     // the template's top-level variables, by Symbol
  std::vector<const Scope*> live_scopes;
  std::vector<std::vector<std::pair<Symbol, Value>>> spare_scope_vars;  // storage reused by later scopes
  std::vector<std::vector<Value>> spare_argument_lists;                 // storage reused by later calls
  std::vector<std::vector<std::pair<std::string, Value>>> spare_keyword_lists;
  std::vector<std::size_t> unbound_parameters;  // of the macro calls binding their arguments
  // Containers changed in place (append, update, namespace attributes): only
  // they can come to contain themselves, so they are emptied when the render
  // ends to break such reference cycles.
  std::vector<Value> mutated;

  // Keeps the storage of a list a render is done with for later use, up to a
  // few dozen lists of a few dozen items each; larger storage goes back to
  // the allocator.
  template <class T>
  static void keep_spare(std::vector<std::vector<T>>& spares, std::vector<T>&& list) {
    if (spares.size() >= kMaxSpareLists || list.capacity() > kMaxSpareListItems) return;
    list.clear();
    spares.push_back(std::move(list));
  }
  static constexpr std::size_t kMaxSpareLists = 64;
  static constexpr std::size_t kMaxSpareListItems = 64;

  // Empties the containers, keeping a bounded amount of their storage.
  void clear();
  // Exchanges the containers member by member (cheaper than std::swap's
  // three moves of the whole struct).
  void swap(RenderStorage& other) noexcept;
};

struct RenderContext : RenderStorage {
  const ParsedTemplate* parsed = nullptr;
  RenderLimits limits;
  CivilTime (*default_clock)() = nullptr;           // used when `clock` is empty
  const std::function<CivilTime()>* clock = nullptr;  // the environment's clock setting

  CivilTime now() const { return *clock ? (*clock)() : default_clock(); }

  std::string* output = nullptr;    // where text goes now (macros and blocks capture into their own)
  GenerationTracking* generation = nullptr;  // null unless the caller asked for generation spans
  std::size_t output_total = 0;     // bytes produced by the whole render, for the output limit
  Scope* scope = nullptr;           // innermost scope, null at top level
  std::uint64_t next_scope_serial = 1;
  std::size_t call_depth = 0;       // macro calls in progress
  std::size_t loop_iterations = 0;  // for-loop iterations so far
  int line = 0;                     // line of the statement being rendered, for errors
  bool autoescape = false;          // whether `{{ }}` escapes what it prints (Markup rules apply)
  // Inside an `{% autoescape %}` block whose expression is not a constant.
  // Jinja2 then decides escaping at run time, where `~` never makes Markup
  // and macros escape as their caller does.
  bool autoescape_volatile = false;
  StackGuard stack_guard{0};
};

}  // namespace zelvan_orvale::jinja
