// The embedding interface: environments, parsing, rendering, and the
// conversion of internal exceptions into Error values.
#include <algorithm>
#include <atomic>
#include <ctime>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "jinja/error.hpp"
#include "jinja/interpreter.hpp"
#include "jinja/jinja.hpp"
#include "jinja/json.hpp"
#include "jinja/parser.hpp"

namespace zelvan_orvale::jinja {

// Everything one parse produces, held by the Template through a shared pointer. `parse` copies the
// environment's settings into it, so a later change to the Environment does not reach a template
// that is already parsed.
struct TemplateData {
  ParsedTemplate parsed;
  Settings settings;
  // The size of the template's last output, up to 1 MiB: the next render
  // reserves that much and rarely has to grow its output.
  mutable std::atomic<std::size_t> output_size_hint{0};
  // 1 << 20 is 1,048,576 bytes: a render that writes 5 MiB stores a hint of 1 MiB, and the next
  // render reserves only that much.
  static constexpr std::size_t kMaxOutputSizeHint = std::size_t{1} << 20;
};

// The names become `Error::type` through to_error. The return after the switch covers a value
// outside the listed enumerators.
const char* error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Syntax: return "TemplateSyntaxError";
    case ErrorKind::Assertion: return "TemplateAssertionError";
    case ErrorKind::Undefined: return "UndefinedError";
    case ErrorKind::Type: return "TypeError";
    case ErrorKind::Value: return "ValueError";
    case ErrorKind::ZeroDivision: return "ZeroDivisionError";
    case ErrorKind::Index: return "IndexError";
    case ErrorKind::Key: return "KeyError";
    case ErrorKind::Overflow: return "OverflowError";
    case ErrorKind::Attribute: return "AttributeError";
    case ErrorKind::Runtime: return "TemplateRuntimeError";
    case ErrorKind::Raised: return "TemplateError";
    case ErrorKind::Filter: return "FilterError";
    case ErrorKind::Security: return "SecurityError";
    case ErrorKind::Limit: return "ResourceLimitError";
  }
  return "TemplateError";
}

std::string Error::describe() const {
  std::string text = type + ": " + message;
  if (line > 0) text += " (line " + std::to_string(line) + ")";
  if (!cause.empty()) text += "; caused by: " + cause;
  return text;
}

namespace {

// The exception's own line wins when it is positive. Otherwise `fallback_line` is used: run_render
// passes the line the render had reached, and parsing passes 0.
Error to_error(const TemplateException& e, int fallback_line) {
  return Error{error_kind_name(e.kind), e.what(), e.line > 0 ? e.line : fallback_line, e.cause};
}

// Installed as the render's `default_clock`. localtime_r is the POSIX reentrant form, so renders
// on several threads do not share one result buffer. `std::tm` counts years from 1900 and months
// from 0, hence the +1900 and +1.
CivilTime local_now() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return CivilTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// A host filter behind the engine's calling convention: its declared
// parameters are bound like a Python function's.
class HostFilter {
 public:
  HostFilter(std::string name, std::vector<FilterParameter> parameters, Filter filter)
      : name_(std::move(name)), parameters_(std::move(parameters)), filter_(std::move(filter)) {}

  // Binds in three passes: positional arguments fill the first parameters in order, keywords fill
  // theirs by name, and any parameter still unfilled takes its default or fails. Each message
  // counts the input as the first argument, as Python counts `self`.
  Value operator()(Interpreter&, const Value& input, const CallArgs& args) const {
    std::vector<Value> bound(parameters_.size());
    std::vector<bool> given(parameters_.size(), false);
    // With two declared parameters and four positional arguments the message reads "f() takes 3
    // positional arguments but 5 were given".
    if (args.positional.size() > parameters_.size()) {
      fail(ErrorKind::Type, name_ + "() takes " + std::to_string(parameters_.size() + 1) + " positional argument" +
                                (parameters_.empty() ? "" : "s") + " but " + std::to_string(args.positional.size() + 1) +
                                " were given");
    }
    for (std::size_t i = 0; i < args.positional.size(); ++i) {
      bound[i] = args.positional[i];
      given[i] = true;
    }
    // A keyword that names a parameter already filled by position fails. With parameters (width,
    // fill), `f(3, width=4)` reports multiple values for 'width'.
    for (const auto& [key, value] : args.keyword) {
      std::size_t i = index_of(key);
      if (i == parameters_.size()) fail(ErrorKind::Type, name_ + "() got an unexpected keyword argument '" + key + "'");
      if (given[i]) fail(ErrorKind::Type, name_ + "() got multiple values for argument '" + key + "'");
      bound[i] = value;
      given[i] = true;
    }
    for (std::size_t i = 0; i < parameters_.size(); ++i) {
      if (given[i]) continue;
      if (!parameters_[i].default_value) {
        fail(ErrorKind::Type, name_ + "() missing 1 required positional argument: '" + parameters_[i].name + "'");
      }
      bound[i] = *parameters_[i].default_value;
    }
    Result<Value> result = filter_(input, bound);
    if (!result) throw TemplateException(ErrorKind::Filter, result.error().message, 0, result.error().cause);
    return std::move(result).value();
  }

 private:
  // Linear search. `parameters_.size()` is the not-found result, which the keyword loop checks
  // for.
  std::size_t index_of(std::string_view key) const {
    for (std::size_t i = 0; i < parameters_.size(); ++i) {
      if (parameters_[i].name == key) return i;
    }
    return parameters_.size();
  }

  std::string name_;
  std::vector<FilterParameter> parameters_;
  Filter filter_;
};

}  // namespace

// Each environment starts with a registry of its own holding the builtin filters, tests and
// globals. Copies, such as with_settings makes, share it until one of them changes it.
Environment::Environment(Settings settings) : settings_(std::move(settings)), registry_(std::make_shared<Registry>()) {
  register_builtin_filters(*registry_);
  register_builtin_tests(*registry_);
  register_builtin_globals(*registry_);
}

// Parsed templates share the registry; a change after parsing copies it first
// so those templates keep what they were parsed with.
Registry& Environment::registry_for_update() {
  // A use count above 1 means another environment or a parsed template still holds this registry.
  // Copying it first keeps them unaffected by the change; a registry held only here is changed in
  // place.
  if (registry_.use_count() > 1) registry_ = std::make_shared<Registry>(*registry_);
  return *registry_;
}

void Environment::set_filter(std::string name, std::vector<FilterParameter> parameters, Filter filter) {
  Registry& registry = registry_for_update();
  // Assigning by name replaces any filter already registered under that name, builtins included.
  FilterEntry entry{name, HostFilter(name, std::move(parameters), std::move(filter))};
  registry.filters[name] = std::move(entry);
}

// The copy shares the registry, so the first set_filter or set_global on either environment copies
// it through registry_for_update.
Environment Environment::with_settings(Settings settings) const {
  Environment copy = *this;
  copy.settings_ = std::move(settings);
  return copy;
}

// Replaces any global of the same name, with the same copy-on-write as set_filter.
void Environment::set_global(std::string name, Value value) { registry_for_update().globals[std::move(name)] = std::move(value); }

// TemplateException derives from std::runtime_error, and std::bad_alloc from std::exception, so
// both must be caught before std::exception. Every failure comes back as an Error value, not as an
// exception.
Result<Template> Environment::parse(std::string_view source) const {
  try {
    LexerSettings lexer{settings_.trim_blocks, settings_.lstrip_blocks, settings_.keep_trailing_newline};
    ParseLimits limits{settings_.max_nesting_depth, settings_.max_stack_bytes};
    auto data = std::make_shared<TemplateData>();
    parse_template(data->parsed, source, lexer, registry_, limits);
    data->settings = settings_;
    // Copies of the returned Template share one TemplateData, and with it the parse and the output
    // size hint.
    return Template(std::move(data));
  } catch (const TemplateException& e) {
    return to_error(e, 0);
  } catch (const std::bad_alloc&) {
    return Error{"MemoryError", "out of memory while parsing", 0, {}};
  } catch (const std::exception& e) {
    return Error{"InternalError", e.what(), 0, {}};
  }
}

namespace {

// What a thread keeps of its renders' storage, beyond the spare lists: the
// top-level variables of a template with up to a few thousand names. Larger
// storage goes back to the allocator.
constexpr std::size_t kMaxKeptItems = 4096;

// `clear` keeps a vector's capacity for reuse, and swapping with an empty vector releases it. A
// top-level vector grown to 10,000 slots is freed; one of 100 is kept.
template <class T>
void empty_within(std::vector<T>& items, std::size_t max_capacity) {
  if (items.capacity() > max_capacity) std::vector<T>().swap(items);
  else items.clear();
}

}  // namespace

// Used by StorageLoan to exchange a render's storage with the thread's kept storage; being
// noexcept, it is also safe in the loan's destructor.
void RenderStorage::swap(RenderStorage& other) noexcept {
  top_level.swap(other.top_level);
  live_scopes.swap(other.live_scopes);
  spare_scope_vars.swap(other.spare_scope_vars);
  spare_argument_lists.swap(other.spare_argument_lists);
  spare_keyword_lists.swap(other.spare_keyword_lists);
  mutated.swap(other.mutated);
  unbound_parameters.swap(other.unbound_parameters);
}

// The spare argument and keyword lists are not touched here: their vectors are left for
// eval_arguments to reuse on the next render.
void RenderStorage::clear() {
  empty_within(top_level, kMaxKeptItems);
  empty_within(live_scopes, kMaxKeptItems);
  empty_within(mutated, kMaxKeptItems);
  empty_within(unbound_parameters, kMaxKeptItems);
}

namespace {

// A plain bool needs no destructor, so it stays readable after `kept_storage` is destroyed, for
// renders run by later thread-exit code.
thread_local bool thread_ending = false;  // `kept_storage` is gone: do not touch it

struct KeptStorage {
  ~KeptStorage() { thread_ending = true; }
  RenderStorage storage;
  bool lent = false;
};

// One per thread, so borrowing and returning need no locking.
thread_local KeptStorage kept_storage;

// Lends the storage the thread kept from its last render to a new render,
// and keeps that render's storage, emptied, when it is over. A render nested
// in another (a host filter rendering a template) finds the storage lent out
// and starts with its own; so does one run while the thread is ending.
class StorageLoan {
 public:
  // The render starts with the kept vectors and their capacity, while the kept slot holds the
  // render's own empty ones until the loan ends.
  explicit StorageLoan(RenderStorage& storage) : storage_(storage) {
    if (thread_ending || kept_storage.lent) return;
    storage_.swap(kept_storage.storage);
    kept_storage.lent = true;
    borrowed_ = true;
  }
  // Clearing before the swap back means the kept storage holds none of this render's values, and
  // no vector above kKeptItems capacity; resetting `lent` lets the next render borrow again.
  ~StorageLoan() {
    if (!borrowed_) return;
    storage_.clear();
    storage_.swap(kept_storage.storage);
    kept_storage.lent = false;
  }
  // Two copies would each swap the storage back when destroyed.
  StorageLoan(const StorageLoan&) = delete;
  StorageLoan& operator=(const StorageLoan&) = delete;

 private:
  RenderStorage& storage_;
  bool borrowed_ = false;
};

// Empties the containers a render changed in place, once it is over.
struct CycleBreaker {
  explicit CycleBreaker(RenderContext& c) : ctx(c) {}
  // Clearing the contents drops the values these containers hold, even when a container holds a
  // reference to itself, which a count of references alone would never free.
  ~CycleBreaker() {
    for (Value& v : ctx.mutated) {
      if (v.is_list()) v.as_list().items.clear();
      else if (v.is_dict()) v.as_dict().clear();
      else if (v.kind() == ValueKind::Namespace) v.as_namespace().attributes.clear();
    }
  }
  RenderContext& ctx;
};

// Runs one render; `bind` sets the template's top-level variables. With
// `generation`, the render records where generation blocks' text lands.
template <class Bind>
Result<std::string> run_render(const TemplateData& data, Bind bind, GenerationTracking* generation = nullptr) {
  const ParsedTemplate& parsed = data.parsed;
  const Settings& settings = data.settings;
  RenderContext ctx;
  StorageLoan storage_loan(ctx);
  // Declared after the loan, the breaker is destroyed first, so `mutated` is still filled when it
  // runs, before the loan's clear empties it.
  CycleBreaker cycle_breaker(ctx);
  try {
    ctx.parsed = &parsed;
    ctx.limits = RenderLimits{settings.max_output_bytes, settings.max_range, settings.max_call_depth, settings.max_loop_iterations};
    // Points into `data.settings`, which lives as long as the TemplateData the caller holds.
    ctx.clock = &settings.clock;
    ctx.default_clock = local_now;
    ctx.stack_guard = StackGuard(settings.max_stack_bytes);
    ctx.autoescape = settings.autoescape;
    ctx.generation = generation;
    // The parse's initial values come first; `bind` then overrides the ones the caller supplies.
    ctx.top_level = parsed.initial_top_level;
    // A name the template never refers to, or one it cannot take from the caller, is skipped
    // without calling `make_value`, so unused JSON members are never converted.
    auto set_variable = [&](std::string_view name, auto&& make_value) {
      std::optional<Symbol> symbol = parsed.symbols.find(name);
      if (symbol && parsed.settable[*symbol]) ctx.top_level[*symbol] = make_value();
    };
    bind(set_variable);
    std::string output;
    // Reserves at least 256 bytes, or the size of the last output when that is larger.
    output.reserve(std::max<std::size_t>(256, data.output_size_hint.load(std::memory_order_relaxed)));
    ctx.output = &output;
    Interpreter interpreter(ctx);
    interpreter.render_body(parsed.body);
    // Stored only after a render that succeeds. Relaxed order is enough for a hint; concurrent
    // renders may overwrite each other's value, and any of them serves.
    data.output_size_hint.store(std::min(output.size(), TemplateData::kMaxOutputSizeHint), std::memory_order_relaxed);
    return output;
  } catch (const TemplateException& e) {
    return to_error(e, ctx.line);
  } catch (const std::bad_alloc&) {
    return Error{"MemoryError", "out of memory while rendering", ctx.line, {}};
  } catch (const std::exception& e) {  // a host filter's own exception, for one
    return Error{"InternalError", e.what(), ctx.line, {}};
  }
}

// The members of a JSON object (or null: none) as variables.
auto json_variables(const nlohmann::ordered_json& variables) {
  // The lambda holds `variables` by reference; it is called inside run_render while the caller's
  // argument is still alive. A null value binds nothing, and check_json_variables has already
  // rejected every other type that is not an object.
  return [&variables](auto& set_variable) {
    if (!variables.is_object()) return;
    for (auto it = variables.begin(); it != variables.end(); ++it) {
      set_variable(it.key(), [&] { return value_from_json(it.value(), true); });
    }
  };
}

// The span is a view: the variables it refers to must outlive the render, which they do as the
// caller's argument.
auto engine_variables(std::span<const Template::Variable> variables) {
  return [variables](auto& set_variable) {
    for (const Template::Variable& variable : variables) set_variable(variable.first, [&] { return variable.second; });
  };
}

// Null is accepted as "no variables"; arrays, strings, numbers and booleans are refused before any
// render work is done.
std::optional<Error> check_json_variables(const nlohmann::ordered_json& variables) {
  if (variables.is_object() || variables.is_null()) return std::nullopt;
  return Error{"TypeError", "the variables must be a JSON object", 0, {}};
}

template <class Bind>
Result<RenderedText> run_render_with_spans(const TemplateData& data, Bind bind) {
  GenerationTracking generation;
  generation.current = &generation.output;
  Result<std::string> text = run_render(data, bind, &generation);
  if (!text) return text.error();
  return RenderedText{std::move(text).value(), std::move(generation.output)};
}

}  // namespace

Result<std::string> Template::render(const nlohmann::ordered_json& variables) const {
  if (auto error = check_json_variables(variables)) return *error;
  return run_render(*data_, json_variables(variables));
}

Result<std::string> Template::render(std::span<const Variable> variables) const {
  return run_render(*data_, engine_variables(variables));
}

// Uses the same test as set_variable, so it is true exactly when binding `name` would have an
// effect on a render.
bool Template::reads_variable(std::string_view name) const {
  std::optional<Symbol> symbol = data_->parsed.symbols.find(name);
  return symbol && data_->parsed.settable[*symbol];
}

Result<RenderedText> Template::render_with_generation_spans(const nlohmann::ordered_json& variables) const {
  if (auto error = check_json_variables(variables)) return *error;
  return run_render_with_spans(*data_, json_variables(variables));
}

Result<RenderedText> Template::render_with_generation_spans(std::span<const Variable> variables) const {
  return run_render_with_spans(*data_, engine_variables(variables));
}

Result<Value> from_json(const nlohmann::ordered_json& json) {
  try {
    return value_from_json(json, false);
  } catch (const TemplateException& e) {
    return to_error(e, 0);
  }
}

// value_to_json reports failure as an empty result and writes the reason into `error`, which
// becomes the TypeError's message.
Result<nlohmann::ordered_json> to_json(const Value& value, ToJsonOptions options) {
  std::string error;
  if (auto json = value_to_json(value, &error, options.undefined_as_null)) return std::move(*json);
  return Error{"TypeError", error, 0, {}};
}

}  // namespace zelvan_orvale::jinja
