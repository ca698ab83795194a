#include "templating/template_cache.hpp"

#include <array>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

#include "templating/jinja_tojson.hpp"

namespace zelvan_orvale::templating {
namespace {

// Bounds of each caller cache: entries, and bytes of template text held.
// Larger texts are compiled every time rather than crowding out the rest.
constexpr std::size_t kMaxCachedTemplates = 32;
constexpr std::size_t kMaxCachedBytes = std::size_t{8} << 20;
constexpr std::size_t kMaxCachedTemplateBytes = std::size_t{1} << 20;

Result<jinja::Template> compile_jinja(std::string_view text) {
  auto parsed = chat_template_environment().parse(text);
  if (!parsed) return OrvaleError::jinja_template(parsed.error().describe());
  return std::move(parsed).value();
}

Result<liquid::Template> compile_liquid(std::string_view text) {
  auto parsed = liquid::Template::parse(text);
  if (!parsed) return OrvaleError::liquid_template(parsed.error().message);
  return parsed.value();
}

// Least recently used templates are dropped first. Compiling happens outside
// the lock, so that threads compiling different texts do not wait for each
// other; two threads compiling the same text keep the first result.
template <class Compiled>
class CallerTemplateCache {
 public:
  using Compile = Result<Compiled> (*)(std::string_view);

  explicit CallerTemplateCache(Compile compile) : compile_(compile) {}

  Result<Compiled> get(std::string_view text) {
    if (text.size() > kMaxCachedTemplateBytes) return compile_(text);
    if (auto cached = find(text)) return std::move(*cached);
    Result<Compiled> compiled = compile_(text);
    if (compiled) insert(text, compiled.value());
    return compiled;
  }

 private:
  struct Entry {
    std::string text;
    Compiled compiled;
  };

  std::optional<Compiled> find(std::string_view text) {
    std::lock_guard lock(mutex_);
    auto found = index_.find(text);
    if (found == index_.end()) return std::nullopt;
    entries_.splice(entries_.begin(), entries_, found->second);
    return found->second->compiled;
  }

  void insert(std::string_view text, const Compiled& compiled) {
    std::lock_guard lock(mutex_);
    if (index_.contains(text)) return;
    entries_.push_front(Entry{std::string(text), compiled});
    index_.emplace(entries_.front().text, entries_.begin());
    bytes_ += text.size();
    while (entries_.size() > kMaxCachedTemplates || bytes_ > kMaxCachedBytes) {
      bytes_ -= entries_.back().text.size();
      index_.erase(entries_.back().text);
      entries_.pop_back();
    }
  }

  Compile compile_;
  std::mutex mutex_;
  std::list<Entry> entries_;  // most recently used first
  std::unordered_map<std::string_view, typename std::list<Entry>::iterator> index_;  // keys view entries_' texts
  std::size_t bytes_ = 0;
};

// Each built-in compiled on first use; a failure (a fault of the library's
// own template) is kept and reported on every use.
template <class Compiled>
class BuiltinTemplates {
 public:
  using Compile = Result<Compiled> (*)(std::string_view);

  explicit BuiltinTemplates(Compile compile) : compile_(compile) {}

  Result<Compiled> get(BuiltinTemplate which) {
    Slot& slot = slots_[static_cast<std::size_t>(which)];
    std::call_once(slot.once, [&] { slot.compiled.emplace(compile_(builtin_template_text(which))); });
    return *slot.compiled;
  }

 private:
  struct Slot {
    std::once_flag once;
    std::optional<Result<Compiled>> compiled;
  };

  Compile compile_;
  std::array<Slot, kBuiltinTemplateCount> slots_;
};

}  // namespace

const jinja::Environment& chat_template_environment() {
  static const jinja::Environment environment = [] {
    jinja::Settings settings;
    settings.trim_blocks = true;
    settings.lstrip_blocks = true;
    settings.keep_trailing_newline = false;
    settings.autoescape = false;
    jinja::Environment created(settings);
    install_house_tojson(created);
    return created;
  }();
  return environment;
}

Result<jinja::Template> builtin_jinja_template(BuiltinTemplate which) {
  static BuiltinTemplates<jinja::Template> templates(compile_jinja);
  return templates.get(which);
}

Result<liquid::Template> builtin_liquid_template(BuiltinTemplate which) {
  static BuiltinTemplates<liquid::Template> templates(compile_liquid);
  return templates.get(which);
}

Result<jinja::Template> caller_jinja_template(std::string_view text) {
  static CallerTemplateCache<jinja::Template> cache(compile_jinja);
  return cache.get(text);
}

Result<liquid::Template> caller_liquid_template(std::string_view text) {
  static CallerTemplateCache<liquid::Template> cache(compile_liquid);
  return cache.get(text);
}

}  // namespace zelvan_orvale::templating
