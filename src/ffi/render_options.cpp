/*
 * Turns the caller's fmt3 and fmt4 render records into the core's option structs. fill_shared
 * copies the fields both records have, and each to_render_options overload then adds its own. An
 * enumeration whose record has a has_ flag is read only when the flag is set; otherwise the core's
 * default stays. Template texts are checked as UTF-8 and rejected instead of being read leniently
 * like the other texts.
 */
#include "ffi/render_options.hpp"

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "ffi/boundary.hpp"
#include "ffi/conversation.hpp"
#include "text/utf8.hpp"

namespace zelvan_orvale::ffi {
namespace {

using templating::CitationQuality;
using templating::Grounding;
using templating::ReasoningType;
using templating::RenderFmt3Options;
using templating::RenderFmt4Options;
using templating::SafetyMode;

// NULL reads as "", which keeps the default template.
std::string template_text(const char* text, std::string_view field) {
  if (text == nullptr) return {};
  std::string_view view(text);
  // The error names the field, as in "template_jinja is not valid UTF-8".
  if (!text::is_valid(view)) throw std::runtime_error(std::string(field) + " is not valid UTF-8");
  return std::string(view);
}

// The fields both records share, in the order of the records.
template <class Options, class COptions>
void fill_shared(Options& out, const COptions& in) {
  out.messages = to_messages(in.messages, in.messages_count);
  out.template_id = optional_text(in.template_id);
  // The Liquid text is checked even for a Jinja render, so invalid bytes there fail the call even
  // though the text goes unused.
  std::string liquid = template_text(in.template_, "template");
  out.template_jinja = template_text(in.template_jinja, "template_jinja");
  // Unset means the built-in Liquid template; Jinja renders never read it.
  if (!liquid.empty() && !in.use_jinja) out.template_ = std::move(liquid);
  out.use_jinja = in.use_jinja;
  out.dev_instruction = optional_text(in.dev_instruction);
  out.documents = to_documents(in.documents, in.documents_count);
  out.available_tools = to_tools(in.available_tools, in.available_tools_count);
  if (in.has_reasoning_type) {
    // ReasoningType::Disabled is the last valid code. No path is given, so the message has no "
    // in" part.
    out.reasoning_type = enum_from_code(in.reasoning_type, ReasoningType::Disabled, "reasoning_type");
  }
  out.response_prefix = optional_text(in.response_prefix);
  out.json_schema = optional_text(in.json_schema);
  out.json_mode = in.json_mode;
  // NULL or non-object text gives {}.
  out.additional_template_fields = to_json_object(in.additional_template_fields);
  out.escaped_special_tokens = to_escapes(in.escaped_special_tokens);
}

}  // namespace

RenderFmt3Options to_render_options(const CRenderFmt3Options& options) {
  RenderFmt3Options out;
  fill_shared(out, options);
  if (options.has_safety_mode) {
    // Read only when has_safety_mode is set; the last valid code is SafetyMode::Contextual.
    out.safety_mode = enum_from_code(options.safety_mode, SafetyMode::Contextual, "safety_mode");
  }
  if (options.has_citation_quality) {
    out.citation_quality = enum_from_code(options.citation_quality, CitationQuality::On, "citation_quality");
  }
  out.skip_preamble = options.skip_preamble;
  return out;
}

RenderFmt4Options to_render_options(const CRenderFmt4Options& options) {
  RenderFmt4Options out;
  fill_shared(out, options);
  out.platform_instruction = optional_text(options.platform_instruction);
  // Grounding::Disabled is the last valid code; without has_grounding the core default stays.
  if (options.has_grounding) out.grounding = enum_from_code(options.grounding, Grounding::Disabled, "grounding");
  return out;
}

}  // namespace zelvan_orvale::ffi
