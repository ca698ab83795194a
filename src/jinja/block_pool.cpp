#include "jinja/block_pool.hpp"

#include <cstdint>
#include <new>

namespace zelvan_orvale::jinja::block_pool {

namespace {

constexpr std::size_t kGranule = 16;
constexpr std::size_t kClasses = 12;       // blocks of 16 to 192 bytes
constexpr std::uint32_t kMaxKept = 2048;  // per size and thread

// Under the sanitizers every object gets its own allocation, so that a use
// after free is still caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPooling = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kPooling = false;
#else
constexpr bool kPooling = true;
#endif
#else
constexpr bool kPooling = true;
#endif

struct FreeBlock {
  FreeBlock* next;
};

// Plain data, so that reaching it costs no initialisation check; `Release`
// below gives the blocks back when the thread ends.
struct FreeLists {
  FreeBlock* head[kClasses];
  std::uint32_t count[kClasses];
  bool release_registered;
  bool closed;  // the thread is ending: allocate and free plainly
};

thread_local FreeLists lists{};

struct Release {
  bool armed = false;
  ~Release() {
    for (std::size_t c = 0; c < kClasses; ++c) {
      while (FreeBlock* block = lists.head[c]) {
        lists.head[c] = block->next;
        ::operator delete(block);
      }
      lists.count[c] = 0;
    }
    lists.closed = true;
  }
};

thread_local Release release;

std::size_t size_class(std::size_t bytes) { return (bytes + kGranule - 1) / kGranule; }

bool pooled(std::size_t c) { return kPooling && c > 0 && c <= kClasses; }

}  // namespace

// A pooled size always gets the whole block of its class, so that any thread
// may keep it once it is freed.
void* allocate(std::size_t bytes) {
  std::size_t c = size_class(bytes);
  if (!pooled(c)) return ::operator new(bytes);
  if (lists.closed) return ::operator new(c * kGranule);
  if (FreeBlock* block = lists.head[c - 1]) {
    lists.head[c - 1] = block->next;
    --lists.count[c - 1];
    return block;
  }
  return ::operator new(c * kGranule);
}

void deallocate(void* p, std::size_t bytes) noexcept {
  std::size_t c = size_class(bytes);
  if (!pooled(c) || lists.closed || lists.count[c - 1] >= kMaxKept) {
    ::operator delete(p);
    return;
  }
  if (!lists.release_registered) {
    lists.release_registered = true;
    release.armed = true;  // the first use constructs it, so that it runs when the thread ends
  }
  auto* block = static_cast<FreeBlock*>(p);
  block->next = lists.head[c - 1];
  lists.head[c - 1] = block;
  ++lists.count[c - 1];
}

}  // namespace zelvan_orvale::jinja::block_pool
