// The library's built-in prompt templates: texts embedded at build time from
// src/templating/templates/, and their ids.
#pragma once

#include <optional>
#include <string_view>

namespace zelvan_orvale::templating {

// In the order of the manifest, src/templating/templates/templates.cmake.
enum class BuiltinTemplate {
  Fmt3Liquid,
  Fmt4Liquid,
  Fmt3V1,
  Fmt3V2,
  Fmt3V3,
  Fmt4V1,
  Fmt4V2,
  Fmt4Hf,
  Fmt5,
  Fmt5Strict,
  Fmt5NoEscape,
};
inline constexpr int kBuiltinTemplateCount = 11;

std::string_view builtin_template_text(BuiltinTemplate which);

// The template of a Jinja id of one generation, compared exactly ("fmt4_hf"
// and "fmt4-hf" are one template); nothing for an id of another generation.
std::optional<BuiltinTemplate> fmt3_jinja_template(std::string_view id);
std::optional<BuiltinTemplate> fmt4_jinja_template(std::string_view id);
std::optional<BuiltinTemplate> fmt5_jinja_template(std::string_view id);

}  // namespace zelvan_orvale::templating
