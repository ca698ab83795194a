// The exception the engine throws internally; the public interface turns it
// into an Error value. Kinds are named after the Python exceptions Jinja2
// raises in the same situations, so a caller can tell them apart.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace zelvan_orvale::jinja {

enum class ErrorKind {
  Syntax,          // TemplateSyntaxError
  Assertion,       // TemplateAssertionError: a template that parses but Jinja2 refuses to compile
  Undefined,       // UndefinedError
  Type,            // TypeError
  Value,           // ValueError
  ZeroDivision,    // ZeroDivisionError
  Index,           // IndexError
  Key,             // KeyError
  Attribute,       // AttributeError (a filter calling a method the value lacks)
  Overflow,        // OverflowError
  Runtime,         // TemplateRuntimeError
  Raised,          // TemplateError from raise_exception()
  Filter,          // a registered filter reported a failure
  Security,        // SecurityError
  Limit,           // a resource limit of the engine was reached
};

const char* error_kind_name(ErrorKind kind);

struct TemplateException : std::runtime_error {
  TemplateException(ErrorKind k, std::string message, int line_number = 0, std::string cause_text = {})
      : std::runtime_error(message), kind(k), line(line_number), cause(std::move(cause_text)) {}
  ErrorKind kind;
  int line;
  std::string cause;  // the failure underneath, when a host filter wraps one
};

[[noreturn]] inline void fail(ErrorKind kind, std::string message) {
  throw TemplateException(kind, std::move(message));
}

// Text the engine builds to a requested size (padding, repetition,
// indentation) stays below this, whatever width a template asks for.
inline constexpr std::size_t kMaxBuiltText = std::size_t{64} << 20;

inline std::size_t checked_text_size(unsigned long long size) {
  if (size > kMaxBuiltText) fail(ErrorKind::Limit, "text to build is larger than " + std::to_string(kMaxBuiltText) + " bytes");
  return static_cast<std::size_t>(size);
}

}  // namespace zelvan_orvale::jinja
