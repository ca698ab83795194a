// Google Benchmark for the jinja engine: parsing a 20 KB chat template and
// rendering a chat template of our own with a short conversation.
#include <benchmark/benchmark.h>

#include <string>

#include "jinja/jinja.hpp"

namespace {

namespace jinja = zelvan_orvale::jinja;

// One section of a chat template, in the style real ones are written in:
// macros, namespaces, loops with filters, tool rendering and role checks.
std::string template_section(int index) {
  std::string n = std::to_string(index);
  return R"(
{%- macro render_tool_)" + n + R"((tool, depth=0) -%}
    {%- set fn = tool.function if tool.function is defined else tool -%}
    {{- '<tool name="' ~ fn.name ~ '">' -}}
    {%- if fn.description %}{{ fn.description | trim }}{% endif -%}
    {%- for name, schema in (fn.parameters.properties | default({})) | dictsort %}
        {{- '\n  ' ~ name ~ ': ' ~ (schema.type | default('any')) -}}
        {%- if name in (fn.parameters.required | default([])) %} (required){% endif -%}
    {%- endfor -%}
    {{- '</tool>' -}}
{%- endmacro -%}
{%- set ns_)" + n + R"( = namespace(system='', last_user=-1, has_tools=false) -%}
{%- if messages and messages[0].role == 'system' -%}
    {%- set ns_)" + n + R"(.system = messages[0].content | trim -%}
{%- endif -%}
{%- for message in messages[::-1] -%}
    {%- if message.role == 'user' and ns_)" + n + R"(.last_user < 0 -%}
        {%- set ns_)" + n + R"(.last_user = messages | length - 1 - loop.index0 -%}
    {%- endif -%}
{%- endfor -%}
{%- for message in messages if message.role != 'system' -%}
    {%- if message.role == 'user' -%}
        {{- '<|user|>' + message.content | trim + '<|end|>' -}}
    {%- elif message.role == 'assistant' -%}
        {%- if message.tool_calls is defined and message.tool_calls -%}
            {%- for call in message.tool_calls -%}
                {{- '<|call|>' ~ call.function.name ~ ' ' ~ (call.function.arguments | tojson) -}}
            {%- endfor -%}
        {%- else -%}
            {{- '<|assistant|>' + (message.content | default('', true)) + '<|end|>' -}}
        {%- endif -%}
    {%- elif message.role == 'tool' -%}
        {{- '<|tool|>' ~ message.content ~ '<|end|>' -}}
    {%- else -%}
        {{- raise_exception('Unexpected role: ' ~ message.role) -}}
    {%- endif -%}
{%- endfor -%}
)";
}

std::string chat_template(std::size_t min_bytes) {
  std::string text;
  for (int i = 0; text.size() < min_bytes; ++i) text += template_section(i);
  text += "{%- if add_generation_prompt %}<|assistant|>{% endif -%}";
  return text;
}

nlohmann::ordered_json conversation() {
  return nlohmann::ordered_json::parse(R"({
    "messages": [
      {"role": "system", "content": "  You are a helpful assistant.  "},
      {"role": "user", "content": "What is the weather in Paris?"},
      {"role": "assistant", "content": null, "tool_calls": [{"id": "call_1", "type": "function",
        "function": {"name": "get_weather", "arguments": {"city": "Paris", "unit": "celsius"}}}]},
      {"role": "tool", "content": "{\"temperature\": 18, \"sky\": \"clear\"}"},
      {"role": "assistant", "content": "It is 18 degrees and clear in Paris."},
      {"role": "user", "content": "And tomorrow?"}
    ],
    "tools": [{"type": "function", "function": {"name": "get_weather", "description": "Weather for a city.",
      "parameters": {"type": "object", "properties": {"city": {"type": "string"}, "unit": {"type": "string"}},
      "required": ["city"]}}}],
    "add_generation_prompt": true
  })");
}

jinja::Environment chat_environment() {
  jinja::Settings settings;
  settings.trim_blocks = true;
  settings.lstrip_blocks = true;
  return jinja::Environment(settings);
}

void BM_Parse20KB(benchmark::State& state) {
  jinja::Environment env = chat_environment();
  std::string source = chat_template(20 * 1024);
  for (auto _ : state) {
    auto parsed = env.parse(source);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
  state.counters["template_bytes"] = static_cast<double>(source.size());
}
BENCHMARK(BM_Parse20KB)->Unit(benchmark::kMicrosecond);

void BM_RenderChat(benchmark::State& state) {
  jinja::Environment env = chat_environment();
  auto parsed = env.parse(chat_template(1));
  nlohmann::ordered_json variables = conversation();
  if (!parsed || !parsed.value().render(variables)) state.SkipWithError("template failed");
  for (auto _ : state) {
    auto text = parsed.value().render(variables);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_RenderChat)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
