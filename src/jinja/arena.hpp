// Memory for a parsed template: its text, its names and literals, and its
// syntax tree, carved out of a few large blocks that are freed together when
// the template dies. Parsing then costs a handful of allocations instead of
// several per node, and the tree is torn down without recursion.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

namespace zelvan_orvale::jinja {

// A list of items kept in an arena: a view that the tree stores by value.
template <class T>
class ArenaList {
 public:
  ArenaList() = default;
  ArenaList(T* items, std::size_t size) : items_(items), size_(size) {}

  T* begin() const { return items_; }
  T* end() const { return items_ + size_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](std::size_t i) const { return items_[i]; }
  T& front() const { return items_[0]; }
  T& back() const { return items_[size_ - 1]; }

 private:
  T* items_ = nullptr;
  std::size_t size_ = 0;
};

class Arena {
 public:
  Arena() = default;
  Arena(Arena&& other) noexcept
      : blocks_(std::exchange(other.blocks_, nullptr)),
        destructors_(std::exchange(other.destructors_, nullptr)),
        cursor_(std::exchange(other.cursor_, nullptr)),
        end_(std::exchange(other.end_, nullptr)),
        next_block_size_(other.next_block_size_) {}
  Arena& operator=(Arena&& other) noexcept {
    if (this != &other) {
      release();
      blocks_ = std::exchange(other.blocks_, nullptr);
      destructors_ = std::exchange(other.destructors_, nullptr);
      cursor_ = std::exchange(other.cursor_, nullptr);
      end_ = std::exchange(other.end_, nullptr);
      next_block_size_ = other.next_block_size_;
    }
    return *this;
  }
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() { release(); }

  // Makes the next block at least `bytes` large: a caller that knows roughly
  // how much it needs gets it in one block.
  void expect(std::size_t bytes) {
    if (static_cast<std::size_t>(end_ - cursor_) < bytes) next_block_size_ = std::max(next_block_size_, bytes);
  }

  void* allocate(std::size_t bytes, std::size_t alignment) {
    auto address = reinterpret_cast<std::uintptr_t>(cursor_);
    std::size_t padding = (alignment - address % alignment) % alignment;
    if (cursor_ == nullptr || static_cast<std::size_t>(end_ - cursor_) < padding + bytes) return allocate_in_new_block(bytes, alignment);
    char* at = cursor_ + padding;
    cursor_ = at + bytes;
    return at;
  }

  // Constructs a T in the arena; the arena runs its destructor, if it has
  // one, when it is released.
  template <class T, class... Args>
  T* make(Args&&... args) {
    T* object = new (allocate(sizeof(T), alignof(T))) T(std::forward<Args>(args)...);
    if constexpr (!std::is_trivially_destructible_v<T>) {
      destructors_ = new (allocate(sizeof(Destructor), alignof(Destructor)))
          Destructor{destructors_, object, [](void* p) { static_cast<T*>(p)->~T(); }};
    }
    return object;
  }

  std::string_view copy(std::string_view text) {
    if (text.empty()) return {};
    auto* at = static_cast<char*>(allocate(text.size(), 1));
    std::memcpy(at, text.data(), text.size());
    return {at, text.size()};
  }

  template <class T>
  ArenaList<T> copy(std::span<const T> items) {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    if (items.empty()) return {};
    auto* at = static_cast<T*>(allocate(items.size_bytes(), alignof(T)));
    std::memcpy(static_cast<void*>(at), items.data(), items.size_bytes());
    return {at, items.size()};
  }

 private:
  struct Block {
    Block* next;
  };
  struct Destructor {
    Destructor* next;
    void* object;
    void (*destroy)(void*);
  };
  static constexpr std::size_t kFirstBlockSize = 4096;
  static constexpr std::size_t kMaxGrowth = std::size_t{1} << 20;

  void* allocate_in_new_block(std::size_t bytes, std::size_t alignment) {
    std::size_t size = std::max(next_block_size_, bytes + alignment + sizeof(Block));
    auto* block = static_cast<Block*>(::operator new(size));
    block->next = blocks_;
    blocks_ = block;
    cursor_ = reinterpret_cast<char*>(block + 1);
    end_ = reinterpret_cast<char*>(block) + size;
    next_block_size_ = std::min(size * 2, kMaxGrowth);
    return allocate(bytes, alignment);
  }

  void release() {
    // Objects die in the reverse order of their making, as a tree's would.
    for (Destructor* d = destructors_; d; d = d->next) d->destroy(d->object);
    while (blocks_) ::operator delete(std::exchange(blocks_, blocks_->next));
    destructors_ = nullptr;
    cursor_ = end_ = nullptr;
  }

  Block* blocks_ = nullptr;
  Destructor* destructors_ = nullptr;
  char* cursor_ = nullptr;
  char* end_ = nullptr;
  std::size_t next_block_size_ = kFirstBlockSize;
};

// A growable array of plain items in an arena, for the working lists of a
// phase that frees its arena when it ends: growing leaves the old storage
// behind, at most as much again as the array holds.
template <class T>
class ArenaVector {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  explicit ArenaVector(Arena& arena) : arena_(&arena) {}

  void push_back(const T& item) {
    if (size_ == capacity_) grow();
    data_[size_++] = item;
  }
  void pop_back() { --size_; }
  void truncate(std::size_t size) { size_ = std::min(size_, size); }
  void clear() { size_ = 0; }

  T* data() const { return data_; }
  T* begin() const { return data_; }
  T* end() const { return data_ + size_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](std::size_t i) const { return data_[i]; }
  T& back() const { return data_[size_ - 1]; }

 private:
  void grow() {
    std::size_t capacity = capacity_ == 0 ? 8 : capacity_ * 2;
    auto* fresh = static_cast<T*>(arena_->allocate(capacity * sizeof(T), alignof(T)));
    if (size_ > 0) std::memcpy(static_cast<void*>(fresh), data_, size_ * sizeof(T));
    data_ = fresh;
    capacity_ = capacity;
  }

  Arena* arena_;
  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Lists under construction: a parser builds nested lists (the statements of
// a body, the arguments of a call inside one) on one stack of items, each
// list above the ones it is nested in, and copies each into the tree's arena
// when it is complete. The stack itself lives in a working arena.
template <class T>
class ListStack {
 public:
  explicit ListStack(Arena& working) : items_(working) {}

  // One list being built; lists nested in it are built and finished while
  // it lives, and it must not grow while one of them does.
  class Builder {
   public:
    explicit Builder(ListStack& stack) : items_(stack.items_), start_(items_.size()) {}
    ~Builder() { items_.truncate(start_); }
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;

    void push(const T& item) { items_.push_back(item); }
    std::size_t size() const { return items_.size() - start_; }
    bool empty() const { return size() == 0; }
    T& operator[](std::size_t i) { return items_[start_ + i]; }
    std::span<const T> items() const { return {items_.data() + start_, size()}; }
    ArenaList<T> finish(Arena& arena) const { return arena.copy(items()); }

   private:
    ArenaVector<T>& items_;
    std::size_t start_;
  };

 private:
  ArenaVector<T> items_;
};

}  // namespace zelvan_orvale::jinja
