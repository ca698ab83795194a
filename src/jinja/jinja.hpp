// A Jinja template engine with the semantics of Python's Jinja2 3.1 (default
// lenient undefined, sandboxed range), for chat templates.
//
//   jinja::Settings settings;
//   settings.trim_blocks = settings.lstrip_blocks = true;
//   jinja::Environment env(settings);
//   auto parsed = env.parse("{{ greeting }}, {{ name | upper }}!");
//   if (!parsed) report(parsed.error().describe());
//   auto text = parsed.value().render({{"greeting", "Hello"}, {"name", "ada"}});
//
// A parsed Template is immutable and may be rendered by several threads at
// once. Nothing here throws: failures come back as Error values.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "jinja/context.hpp"
#include "jinja/value.hpp"

namespace zelvan_orvale::jinja {

struct Error {
  std::string type;     // Jinja2's exception name: "TemplateSyntaxError", "UndefinedError", "TypeError"...
  std::string message;  // as Jinja2 words it, e.g. "'x' is undefined"
  int line = 0;         // template line, 0 when unknown
  std::string cause;    // the failure underneath, when this one wraps another; may be empty

  // "UndefinedError: 'x' is undefined (line 3)", then "; caused by: ..." when there is a cause
  std::string describe() const;
};

template <class T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  const Error& error() const { return error_; }

 private:
  std::optional<T> value_;
  Error error_;
};

struct Settings {
  bool trim_blocks = false;            // drop the newline after a block tag
  bool lstrip_blocks = false;          // drop whitespace before a block tag at the start of a line
  bool keep_trailing_newline = false;  // keep the template's final newline
  bool autoescape = false;             // escape what `{{ }}` prints, as Jinja2's autoescape=True

  std::size_t max_output_bytes = std::size_t{64} << 20;  // rendered text, including captured blocks
  std::size_t max_range = 100000;                        // largest range(), as Jinja2's sandbox
  std::size_t max_call_depth = 256;                      // nested macro calls
  std::size_t max_loop_iterations = 10'000'000;          // for-loop iterations of one render
  std::size_t max_nesting_depth = 200;                   // nesting of the template's syntax
  std::size_t max_stack_bytes = std::size_t{2} << 20;    // machine stack a parse or render may use

  // The clock strftime_now reads; unset means the current local time.
  std::function<CivilTime()> clock;
};

// One parameter of a registered filter, after the filtered value.
struct FilterParameter {
  std::string name;
  std::optional<Value> default_value;  // unset: the argument is required
};

// A registered filter gets the filtered value and one argument per declared
// parameter (given positionally or by keyword, or its default). It returns the
// result, or an Error whose message fails the render.
using Filter = std::function<Result<Value>(const Value& input, std::span<const Value> arguments)>;

class Template;
struct Registry;

class Environment {
 public:
  explicit Environment(Settings settings = {});

  // Adds or replaces a filter (replacing `tojson` is how a host installs its
  // own JSON style). Extra, unknown or missing arguments fail the render with
  // Python-style TypeErrors.
  void set_filter(std::string name, std::vector<FilterParameter> parameters, Filter filter);
  void set_global(std::string name, Value value);

  // Templates keep the filters and globals they were parsed with.
  Result<Template> parse(std::string_view source) const;

  const Settings& settings() const { return settings_; }

 private:
  Registry& registry_for_update();

  Settings settings_;
  std::shared_ptr<Registry> registry_;
};

struct TemplateData;

class Template {
 public:
  // Renders with the members of a JSON object as variables (keys in order).
  // Strings, lists and dicts are read from the JSON in place, so it must
  // outlive nothing but the call.
  Result<std::string> render(const nlohmann::ordered_json& variables) const;
  // Renders with engine values as variables; of two of the same name, the
  // later one counts. Values are shared with the caller, not copied: a
  // borrowed string must outlive the call, and a list or dict the template
  // changes in place (append, update) is changed for the caller too, and
  // emptied when the render ends (which breaks the cycles such changes can
  // make). Pass containers made for the render.
  using Variable = std::pair<std::string_view, Value>;
  Result<std::string> render(std::span<const Variable> variables) const;
  // Whether the template reads a variable of this name: a host need not make
  // the others, which a render ignores.
  bool reads_variable(std::string_view name) const;

 private:
  friend class Environment;
  explicit Template(std::shared_ptr<const TemplateData> data) : data_(std::move(data)) {}
  std::shared_ptr<const TemplateData> data_;
};

// A JSON value as an engine value, and back. The conversion to JSON fails for
// values JSON cannot hold (undefined, macros, generators, odd dict keys).
// Conversion from JSON fails only for JSON nested deeper than the engine takes.
Result<Value> from_json(const nlohmann::ordered_json& json);
struct ToJsonOptions {
  bool undefined_as_null = false;  // undefined values, at any depth, become null instead of failing
};
Result<nlohmann::ordered_json> to_json(const Value& value, ToJsonOptions options = {});

}  // namespace zelvan_orvale::jinja
