// The state behind a for loop's `loop` variable.
#pragma once

#include <cstddef>
#include <vector>

#include "jinja/value.hpp"

namespace zelvan_orvale::jinja {

struct ForNode;
struct Scope;

struct LoopState {
  const std::vector<Value>* items = nullptr;  // the filtered items being iterated
  std::size_t index0 = 0;
  std::size_t depth0 = 0;
  bool has_changed_value = false;
  Value last_changed_value;
  // For `loop(...)` in a recursive loop: the loop node and the scope it runs in.
  const ForNode* recursive_node = nullptr;
  Scope* recursive_scope = nullptr;

  std::size_t length() const { return items->size(); }
};

}  // namespace zelvan_orvale::jinja
