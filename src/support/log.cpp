/*
 * Process-wide log sink: a single handler and a maximum level, held in a function-local static
 * registry. set_handler swaps both under an exclusive lock, and an empty handler resets the level
 * to 0. write first checks the level with one atomic load, then copies the handler's shared_ptr
 * under a shared lock, calls it outside any lock and swallows anything it throws.
 */
#include "zelvan_orvale/log.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace zelvan_orvale::log {
namespace {

struct Registry {
  std::shared_mutex mutex;
  std::shared_ptr<const Handler> handler;
  // Read without the lock on every check, so a filter pays one atomic load
  // when nobody listens.
  std::atomic<int> max_level{0};
};

Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "UNKNOWN";
}

void set_handler(Handler handler, Level max_level) {
  auto& reg = registry();
  // The handler and the level change under one exclusive lock, so a writer that reads the handler
  // under the shared lock never sees it half replaced.
  std::unique_lock lock(reg.mutex);
  if (!handler) {
    reg.handler.reset();
    reg.max_level.store(0, std::memory_order_release);
    return;
  }
  reg.handler = std::make_shared<const Handler>(std::move(handler));
  reg.max_level.store(static_cast<int>(max_level), std::memory_order_release);
}

void clear_handler() { set_handler(nullptr); }

bool enabled(Level level) {
  return static_cast<int>(level) <= registry().max_level.load(std::memory_order_acquire);
}

void write(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level)) return;
  // Copying the shared_ptr keeps the old handler alive if set_handler replaces it during the call.
  // Calling it after the lock is released lets a handler call set_handler without deadlocking.
  std::shared_ptr<const Handler> handler;
  {
    auto& reg = registry();
    std::shared_lock lock(reg.mutex);
    handler = reg.handler;
  }
  // A handler that throws must not unwind into the filter.
  try {
    if (handler) (*handler)(level, target, message);
  } catch (...) {
  }
}

}  // namespace zelvan_orvale::log
