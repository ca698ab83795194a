// Bounds the machine stack a recursive phase may use, so deep nesting ends
// in a template error instead of a stack overflow (frames differ in size
// between builds, so bytes are counted rather than calls).
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelvan_orvale::jinja {

class StackGuard {
 public:
  explicit StackGuard(std::size_t max_bytes)
      : base_(reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0))), max_bytes_(max_bytes) {}

  // True while the caller's frame is within the budget.
  bool within_budget() const {
    auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    std::uintptr_t used = base_ > here ? base_ - here : here - base_;
    return used < max_bytes_;
  }

 private:
  std::uintptr_t base_;
  std::size_t max_bytes_;
};

}  // namespace zelvan_orvale::jinja
