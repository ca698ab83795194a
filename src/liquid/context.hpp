// Everything that changes while one template renders. A parsed tree is never
// modified; each render owns one Context.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "liquid/liquid.hpp"
#include "liquid/tree.hpp"
#include "liquid/value.hpp"

namespace zelvan_orvale::liquid {

// A scope of variables: assign writes to the outermost one, loops push
// their own for the loop variable and `forloop`.
using Scope = std::vector<std::pair<std::string, Value>>;

struct Context {
  Context(const Limits& render_limits, const Hash& render_variables, std::time_t clock)
      : limits(render_limits), variables(render_variables), now(clock) {
    scopes.emplace_back();
  }

  const Limits& limits;
  const Hash& variables;            // the render's variables, shared with the caller
  Hash environment;                 // increment/decrement write here, in front of the variables
  std::vector<Scope> scopes;        // front: the outermost scope
  std::vector<Interrupt> interrupts;  // pending break/continue
  std::unordered_map<std::string, std::int64_t> cycle_positions;
  std::unordered_map<std::string, std::int64_t> for_offsets;  // where offset:continue resumes
  std::vector<std::shared_ptr<ForloopState>> for_stack;       // parentloop of a new loop
  std::optional<std::string> ifchanged_last;
  std::time_t now;

  // Resource accounting, as the limits define it.
  std::uint64_t render_score = 0;
  std::uint64_t assign_score = 0;
  std::uint64_t iterations = 0;
  std::optional<std::size_t> capture_length;  // set while rendering into a capture

  std::vector<Value> filter_arguments;  // reused by every filter call
};

}  // namespace zelvan_orvale::liquid
