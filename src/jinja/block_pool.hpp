// Storage for the engine's small shared objects (strings, lists, dicts, loop
// states, macros...). A render makes and drops many of them; each thread
// keeps the blocks it freed, by size, and hands them out again, which costs a
// few instructions where the general allocator's slower paths cost hundreds.
// Blocks are plain allocations, so one may be freed on another thread than
// the one that made it.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

namespace zelvan_orvale::jinja {

namespace block_pool {
void* allocate(std::size_t bytes);
void deallocate(void* block, std::size_t bytes) noexcept;
}  // namespace block_pool

template <class T>
struct PoolAllocator {
  using value_type = T;
  PoolAllocator() = default;
  template <class U>
  PoolAllocator(const PoolAllocator<U>&) {}  // NOLINT: rebinding, as allocators do
  T* allocate(std::size_t n) { return static_cast<T*>(block_pool::allocate(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { block_pool::deallocate(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const PoolAllocator<U>&) const {
    return true;
  }
};

// std::make_shared with the object and its count in one pooled block.
template <class T, class... Args>
std::shared_ptr<T> make_pooled(Args&&... args) {
  return std::allocate_shared<T>(PoolAllocator<T>{}, std::forward<Args>(args)...);
}

}  // namespace zelvan_orvale::jinja
