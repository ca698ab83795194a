/*
 * Maps a built-in template to its embedded text by indexing a build-generated array with the
 * enum's value, and maps Jinja id strings to templates, with one lookup per format generation.
 * Each lookup accepts only its own generation's ids and returns nothing for anything else.
 */
#include "templating/builtin_templates.hpp"

namespace zelvan_orvale::templating {

// Generated from the manifest by cmake/embed_templates.cmake.
extern const std::string_view kBuiltinTemplateTexts[kBuiltinTemplateCount];

// Indexing by the enum's integer value is correct only while the enum's order matches the array's,
// which both take from the manifest.
std::string_view builtin_template_text(BuiltinTemplate which) { return kBuiltinTemplateTexts[static_cast<int>(which)]; }

std::optional<BuiltinTemplate> fmt3_jinja_template(std::string_view id) {
  if (id == "fmt3-v1") return BuiltinTemplate::Fmt3V1;
  if (id == "fmt3-v2") return BuiltinTemplate::Fmt3V2;
  if (id == "fmt3-v3") return BuiltinTemplate::Fmt3V3;
  return std::nullopt;
}

std::optional<BuiltinTemplate> fmt4_jinja_template(std::string_view id) {
  if (id == "fmt4-v1") return BuiltinTemplate::Fmt4V1;
  if (id == "fmt4-v2") return BuiltinTemplate::Fmt4V2;
  // Both spellings name Fmt4Hf. The fmt3 and fmt5 lookups accept only one spelling per template.
  if (id == "fmt4_hf" || id == "fmt4-hf") return BuiltinTemplate::Fmt4Hf;
  return std::nullopt;
}

std::optional<BuiltinTemplate> fmt5_jinja_template(std::string_view id) {
  if (id == "fmt5") return BuiltinTemplate::Fmt5;
  if (id == "fmt5-strict") return BuiltinTemplate::Fmt5Strict;
  if (id == "fmt5-no-escape") return BuiltinTemplate::Fmt5NoEscape;
  return std::nullopt;
}

}  // namespace zelvan_orvale::templating
