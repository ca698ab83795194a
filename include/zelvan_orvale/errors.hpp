// The library's error: what a render call returns when it cannot produce a
// prompt. The bindings report it by its display text, which is part of the
// library's interface.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "zelvan_orvale/parsing/vision.hpp"

namespace zelvan_orvale {

enum class ErrorKind {
  Unknown,             // "unknown orvale error"
  Json,                // "JSON serialization error: {}"
  LiquidTemplate,      // "Template parsing error: {}"
  JinjaTemplate,       // "Template parsing error: {}"
  TemplateValidation,  // "Template validation error: {}"
  VisionParse,         // "Vision generation parse error: {}"
};

class OrvaleError {
 public:
  static OrvaleError unknown() { return OrvaleError(ErrorKind::Unknown, {}); }
  // `message` is the payload's own display text.
  static OrvaleError json(std::string message) { return OrvaleError(ErrorKind::Json, std::move(message)); }
  static OrvaleError liquid_template(std::string message) { return OrvaleError(ErrorKind::LiquidTemplate, std::move(message)); }
  static OrvaleError jinja_template(std::string message) { return OrvaleError(ErrorKind::JinjaTemplate, std::move(message)); }
  static OrvaleError template_validation(std::string message) {
    return OrvaleError(ErrorKind::TemplateValidation, std::move(message));
  }
  static OrvaleError vision_parse(parsing::VisionParseError error);

  ErrorKind kind() const { return kind_; }
  // The payload's text: the engine's or JSON library's message, the
  // validation message, the vision parser's text; empty for Unknown.
  const std::string& detail() const { return detail_; }
  const std::optional<parsing::VisionParseError>& vision_error() const { return vision_error_; }

  // The kind's display text with the payload's text in place of "{}".
  std::string display() const;

  bool operator==(const OrvaleError&) const = default;

 private:
  OrvaleError(ErrorKind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  ErrorKind kind_;
  std::string detail_;
  std::optional<parsing::VisionParseError> vision_error_;
};

// A value or the error that prevented it.
template <class T, class E = OrvaleError>
class Result {
 public:
  Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : data_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }
  const T& value() const& { return std::get<0>(data_); }
  T& value() & { return std::get<0>(data_); }
  T&& value() && { return std::get<0>(std::move(data_)); }
  const E& error() const { return std::get<1>(data_); }

 private:
  std::variant<T, E> data_;
};

}  // namespace zelvan_orvale
