// Failures inside the engine. They are thrown while parsing or rendering and
// turned into error values at the public interface (liquid.cpp).
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace zelvan_orvale::liquid {

// Base of every engine failure: a message without prefix and, once known,
// the line it happened on.
class Failure : public std::runtime_error {
 public:
  Failure(std::string message, bool syntax) : std::runtime_error(message), syntax_(syntax) {}
  bool is_syntax() const { return syntax_; }
  std::optional<int> line;

  // "Liquid syntax error (line 3): ..." or "Liquid error (line 3): ...".
  std::string describe() const {
    std::string text = syntax_ ? "Liquid syntax error" : "Liquid error";
    if (line) text += " (line " + std::to_string(*line) + ")";
    return text + ": " + what();
  }

 private:
  bool syntax_;
};

struct SyntaxFailure : Failure {
  explicit SyntaxFailure(std::string message) : Failure(std::move(message), true) {}
};

struct RenderFailure : Failure {
  explicit RenderFailure(std::string message) : Failure(std::move(message), false) {}
};

// A resource limit was reached: ends the whole render.
struct LimitFailure : RenderFailure {
  explicit LimitFailure(std::string message) : RenderFailure(std::move(message)) {}
};

}  // namespace zelvan_orvale::liquid
