// The state behind a for loop's `loop` variable.
#pragma once

#include <cstddef>
#include <optional>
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

  // Jinja2 measures the length once, when first asked, while `last` and
  // `nextitem` look at the items as they are now.
  std::size_t length() {
    if (!measured_length) measured_length = items ? items->size() : 0;
    return *measured_length;
  }
  std::optional<std::size_t> measured_length;
};

}  // namespace zelvan_orvale::jinja
