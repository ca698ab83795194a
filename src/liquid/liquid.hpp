// The Liquid template engine: parse a template once, render it many times
// with variables given as JSON. Errors are returned as values; nothing here
// throws. A parsed Template is immutable and may be rendered from several
// threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace zelvan_orvale::liquid {

// A parse or render failure with its full message, for example
// "Liquid syntax error (line 1): Unknown tag 'foo'".
struct Error {
  std::string message;
};

template <class T>
class Result {
 public:
  Result(T value) : data_(std::move(value)) {}
  Result(Error error) : data_(std::move(error)) {}
  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }
  const T& value() const { return std::get<0>(data_); }
  T& value() { return std::get<0>(data_); }
  const Error& error() const { return std::get<1>(data_); }

 private:
  std::variant<T, Error> data_;
};

enum class ErrorMode { lax, strict };

struct ParseOptions {
  ErrorMode error_mode = ErrorMode::lax;  // strict rejects malformed tag markup
  int max_nesting = 100;                  // nested block tags
};

// Render limits; exceeding one ends the render with "Memory limits exceeded"
// (or "Nesting too deep", "Loop limit exceeded"). A zero limit is no limit.
struct Limits {
  std::uint64_t render_length = 64u << 20;  // bytes of output
  std::uint64_t render_score = 0;           // nodes rendered, counted per block
  std::uint64_t assign_score = 64u << 20;   // bytes (or items) assigned and captured
  std::uint64_t loop_iterations = 10'000'000;  // iterations of all loops together
  int max_nesting = 100;                    // nested loop scopes
};

struct RenderOptions {
  Limits limits;
  std::optional<std::time_t> now;  // the date filter's "now"; the clock when absent
  // Bytes of output to make room for at once (up to limits.render_length), for
  // a host that can tell about how long the output will be: a long output
  // then grows without being copied.
  std::size_t output_reserve = 0;
};

struct Document;
class Hash;

// Variables converted once into the engine's model, for rendering many times.
class Variables {
 public:
  // From a JSON object (anything else gives no variables): null, booleans,
  // integers, floats, strings, arrays and objects keeping their key order.
  static Variables from_json(const nlohmann::ordered_json& object);
  // Made by the host in the engine's own values (liquid/value.hpp).
  static Variables from_hash(std::shared_ptr<const Hash> hash);

 private:
  friend class Template;
  std::shared_ptr<const Hash> hash_;
};

class Template {
 public:
  static Result<Template> parse(std::string_view source, const ParseOptions& options = {});

  Result<std::string> render(const nlohmann::ordered_json& variables, const RenderOptions& options = {}) const;
  Result<std::string> render(const Variables& variables, const RenderOptions& options = {}) const;

 private:
  explicit Template(std::shared_ptr<const Document> document) : document_(std::move(document)) {}
  std::shared_ptr<const Document> document_;
};

}  // namespace zelvan_orvale::liquid
