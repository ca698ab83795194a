// ChatTemplate: a template parsed once in the chat hosts' environment, then
// rendered with JSON variables or with the engine's own values.
#include "zelvan_orvale/templating/chat_template.hpp"

#include <utility>

#include "jinja/jinja.hpp"
#include "templating/chat_template_values.hpp"
#include "text/utf8.hpp"

namespace zelvan_orvale::templating {
namespace {

// The engine's defaults are the chat hosts' environment (sandbox rules,
// lenient undefined, loop controls, the generation block, raise_exception,
// strftime_now, json.dumps as tojson) once blocks are trimmed and
// left-stripped and the final newline dropped.
jinja::Settings chat_host_settings(ChatTemplate::Clock clock) {
  jinja::Settings settings;
  settings.trim_blocks = true;
  settings.lstrip_blocks = true;
  settings.keep_trailing_newline = false;
  settings.autoescape = false;
  if (clock) {
    settings.clock = [clock = std::move(clock)] {
      LocalTime t = clock();
      return jinja::CivilTime{t.year, t.month, t.day, t.hour, t.minute, t.second};
    };
  }
  return settings;
}

// The built-in filters, tests and globals are registered once per process;
// each template adds only its clock.
const jinja::Environment& chat_host_environment() {
  static const jinja::Environment environment(chat_host_settings({}));
  return environment;
}

TemplateError template_error(const jinja::Error& error) { return TemplateError{error.type, error.message, error.line}; }

RenderedChat rendered_chat(jinja::RenderedText rendered) {
  RenderedChat chat{std::move(rendered.text), {}};
  chat.generation_spans.reserve(rendered.generation_spans.size());
  for (const jinja::GenerationSpan& span : rendered.generation_spans) chat.generation_spans.push_back({span.start, span.end});
  return chat;
}

Result<std::string, TemplateError> text_or_error(jinja::Result<std::string> rendered) {
  if (!rendered) return template_error(rendered.error());
  return std::move(rendered).value();
}

Result<RenderedChat, TemplateError> chat_or_error(jinja::Result<jinja::RenderedText> rendered) {
  if (!rendered) return template_error(rendered.error());
  return rendered_chat(std::move(rendered).value());
}

// UTF-16 code units a character takes, from its first byte: two for those
// outside the Basic Multilingual Plane (four UTF-8 bytes).
std::size_t utf16_units(unsigned char lead) { return lead >= 0xF0 ? 2 : 1; }

}  // namespace

std::string TemplateError::describe() const { return jinja::Error{type, message, line, {}}.describe(); }

std::vector<GenerationSpan> spans_in_unit(std::string_view text, std::span<const GenerationSpan> spans, TextUnit unit) {
  std::vector<GenerationSpan> converted(spans.begin(), spans.end());
  if (unit == TextUnit::Bytes) return converted;
  // Offsets never decrease along start, end, next start...: count the units
  // up to each from the previous one.
  std::size_t byte = 0;
  std::size_t units = 0;
  auto convert = [&](std::size_t offset) {
    for (; byte < offset && byte < text.size(); ++byte) {
      auto c = static_cast<unsigned char>(text[byte]);
      if (text::is_continuation_byte(c)) continue;
      units += unit == TextUnit::CodePoints ? 1 : utf16_units(c);
    }
    return units;
  };
  for (GenerationSpan& span : converted) {
    span.start = convert(span.start);
    span.end = convert(span.end);
  }
  return converted;
}

ChatTemplate::Clock ChatTemplate::fixed_clock(LocalTime instant) {
  return [instant] { return instant; };
}

Result<ChatTemplate, TemplateError> ChatTemplate::parse(std::string_view source, Clock clock) {
  const jinja::Environment& base = chat_host_environment();
  auto parsed = clock ? base.with_settings(chat_host_settings(std::move(clock))).parse(source) : base.parse(source);
  if (!parsed) return template_error(parsed.error());
  return ChatTemplate(std::make_shared<const jinja::Template>(std::move(parsed).value()));
}

Result<std::string, TemplateError> ChatTemplate::render(const nlohmann::ordered_json& variables) const {
  return text_or_error(template_->render(variables));
}

Result<RenderedChat, TemplateError> ChatTemplate::render_with_generation_spans(const nlohmann::ordered_json& variables) const {
  return chat_or_error(template_->render_with_generation_spans(variables));
}

Result<std::string, TemplateError> render_values(const ChatTemplate& chat_template, std::span<const ChatVariable> variables) {
  return text_or_error(chat_template.engine_template().render(variables));
}

Result<RenderedChat, TemplateError> render_values_with_generation_spans(const ChatTemplate& chat_template,
                                                                       std::span<const ChatVariable> variables) {
  return chat_or_error(chat_template.engine_template().render_with_generation_spans(variables));
}

}  // namespace zelvan_orvale::templating
