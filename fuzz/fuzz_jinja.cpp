// Fuzzes the jinja engine's parser and renderer. The input is a template; if
// it parses, it is rendered with a fixed set of chat-like variables under
// tight limits. Any crash, leak, hang or sanitizer report is a bug: every
// failure must come back as an Error value.
#include <cstddef>
#include <cstdint>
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view source(reinterpret_cast<const char*>(data), size);
  auto parsed = environment().parse(source);
  if (parsed) (void)parsed.value().render(variables());
  return 0;
}
