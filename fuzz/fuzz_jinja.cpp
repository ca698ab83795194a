// Fuzzes the jinja engine's parser and renderer. The input is a template; if
// it parses, it is rendered with a fixed set of chat-like variables under
// tight limits, then again with generation spans, which must not change the
// outcome. Any crash, leak, hang or sanitizer report is a bug: every failure
// must come back as an Error value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "jinja/jinja.hpp"

namespace {

namespace jinja = zelvan_orvale::jinja;

const nlohmann::ordered_json& variables() {
  static const nlohmann::ordered_json vars = nlohmann::ordered_json::parse(R"({
    "messages": [
      {"role": "system", "content": "You are terse."},
      {"role": "user", "content": "Hi \u00e9 <b>"},
      {"role": "assistant", "content": null, "tool_calls": [{"id": "a", "function": {"name": "f", "arguments": {"x": [1, 2.5]}}}]},
      {"role": "tool", "content": "{\"ok\": true}"}
    ],
    "tools": [{"type": "function", "function": {"name": "f", "parameters": {"type": "object"}}}],
    "add_generation_prompt": true, "bos_token": "<s>", "n": 3, "f": 1.5, "big": 18446744073709551615
  })");
  return vars;
}

const jinja::Environment& environment() {
  static const jinja::Environment env = [] {
    jinja::Settings settings;
    settings.trim_blocks = true;
    settings.lstrip_blocks = true;
    settings.max_output_bytes = 1 << 20;
    settings.max_loop_iterations = 100000;
    settings.max_range = 10000;
    settings.max_call_depth = 64;
    settings.clock = [] { return jinja::CivilTime{2025, 1, 15, 9, 30, 0}; };
    return jinja::Environment(settings);
  }();
  return env;
}

// A render with generation spans gives the plain render's text, and spans
// in order inside it.
void check_generation_spans(const jinja::Template& parsed, const jinja::Result<std::string>& plain) {
  auto with_spans = parsed.render_with_generation_spans(variables());
  if (with_spans.ok() != plain.ok()) std::abort();
  if (!plain) return;
  const jinja::RenderedText& rendered = with_spans.value();
  if (rendered.text != plain.value()) std::abort();
  std::size_t previous_end = 0;
  for (const jinja::GenerationSpan& span : rendered.generation_spans) {
    if (span.start < previous_end || span.end < span.start || span.end > rendered.text.size()) std::abort();
    previous_end = span.end;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view source(reinterpret_cast<const char*>(data), size);
  auto parsed = environment().parse(source);
  if (parsed) check_generation_spans(parsed.value(), parsed.value().render(variables()));
  return 0;
}
