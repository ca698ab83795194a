// Google Benchmark for the jinja engine: parsing a 20 KB chat template and
// rendering a chat template of our own with a short conversation, and with
// `--corpus DIR` (a directory of chat_templates/*.jinja and contexts/**.json)
// parsing every template and rendering every pair of a corpus. Each
// benchmark also reports what the general allocator served per parse or
// render (operator new is counted in this program only).
//
//   jinja_benchmark [--corpus DIR] [Google Benchmark flags]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "jinja/jinja.hpp"

namespace {

// Running totals of every call to the operator new below, from any thread; readers only take the
// difference of two loads, so relaxed order is enough.
std::atomic<std::uint64_t> allocation_count{0};
std::atomic<std::uint64_t> allocated_bytes{0};

}  // namespace

// Counts each request and its size before allocating; a zero-byte request asks malloc for one
// byte, and a failed malloc throws std::bad_alloc.
void* operator new(std::size_t bytes) {
  allocation_count.fetch_add(1, std::memory_order_relaxed);
  allocated_bytes.fetch_add(bytes, std::memory_order_relaxed);
  if (void* p = std::malloc(bytes == 0 ? 1 : bytes)) return p;
  throw std::bad_alloc();
}
// Memory from the operator new above comes from malloc, so both delete forms hand it to free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

namespace jinja = zelvan_orvale::jinja;
namespace fs = std::filesystem;

// Counts the allocations of a benchmark's timed loop and reports them per
// unit of work (a parse, a render).
class AllocationCounter {
 public:
  // Snapshots both totals at construction, so build it after setup and before the timed loop to
  // keep parsing, loading and checking renders out of the figures.
  AllocationCounter() : count_(allocation_count.load()), bytes_(allocated_bytes.load()) {}

  // Divides the growth since construction by iterations times units per iteration: 2,000
  // iterations over a 40-template corpus give 80,000 parses. Zero units, as in a skipped run,
  // leave the counters unset rather than divide by zero.
  void report(benchmark::State& state, double units_per_iteration) const {
    double units = static_cast<double>(state.iterations()) * units_per_iteration;
    if (units == 0) return;
    state.counters["allocs"] = static_cast<double>(allocation_count.load() - count_) / units;
    state.counters["alloc_bytes"] = static_cast<double>(allocated_bytes.load() - bytes_) / units;
  }

 private:
  std::uint64_t count_, bytes_;
};

// One section of a chat template, in the style real ones are written in:
// macros, namespaces, loops with filters, tool rendering and role checks.
std::string template_section(int index) {
  // The index suffixes the macro and namespace names, giving render_tool_0, ns_0, render_tool_1,
  // ns_1 and so on, so no two sections share a name.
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

// Appends whole sections until the text reaches min_bytes, then the generation-prompt block;
// chat_template(1) yields exactly one section plus that block, because the first section already
// passes one byte.
std::string chat_template(std::size_t min_bytes) {
  std::string text;
  for (int i = 0; text.size() < min_bytes; ++i) text += template_section(i);
  text += "{%- if add_generation_prompt %}<|assistant|>{% endif -%}";
  return text;
}

// Reaches each branch of a section's message loop except the error one: a system message with
// padding for trim, user turns, an assistant turn with null content and tool calls, a tool result
// and a plain reply.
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

// trim_blocks and lstrip_blocks drop the newline after a block tag and the indentation before it.
jinja::Environment chat_environment() {
  jinja::Settings settings;
  settings.trim_blocks = true;
  settings.lstrip_blocks = true;
  return jinja::Environment(settings);
}

// The source is built once and parsed anew in each iteration; template_bytes records its actual
// size, at least 20 KiB.
void BM_Parse20KB(benchmark::State& state) {
  jinja::Environment env = chat_environment();
  std::string source = chat_template(20 * 1024);
  AllocationCounter allocations;
  for (auto _ : state) {
    auto parsed = env.parse(source);
    benchmark::DoNotOptimize(parsed);
  }
  allocations.report(state, 1);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
  state.counters["template_bytes"] = static_cast<double>(source.size());
}
BENCHMARK(BM_Parse20KB)->Unit(benchmark::kMicrosecond);

// One render before timing checks both the parse and the render; after SkipWithError the timed
// loop runs no iterations, so value() is not reached on a failed parse.
void BM_RenderChat(benchmark::State& state) {
  jinja::Environment env = chat_environment();
  auto parsed = env.parse(chat_template(1));
  nlohmann::ordered_json variables = conversation();
  if (!parsed || !parsed.value().render(variables)) state.SkipWithError("template failed");
  AllocationCounter allocations;
  for (auto _ : state) {
    auto text = parsed.value().render(variables);
    benchmark::DoNotOptimize(text);
  }
  allocations.report(state, 1);
}
BENCHMARK(BM_RenderChat)->Unit(benchmark::kMicrosecond);

// ------------------------------------------------------------ a corpus

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Lists only the direct entries of dir with that extension (given with its dot), sorted so the
// corpus order is the same on every run; a missing directory gives an empty list.
std::vector<fs::path> files_in(const fs::path& dir, std::string_view extension) {
  std::vector<fs::path> paths;
  if (!fs::is_directory(dir)) return paths;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() == extension) paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// The templates of a corpus, and the pairs of a parsed template with the
// variables it renders without error: the contexts every template gets, and
// those under contexts/specific/NAME for template NAME.
struct Corpus {
  std::vector<std::string> sources;
  std::vector<jinja::Template> parsed;
  std::vector<nlohmann::ordered_json> variables;
  std::vector<std::pair<std::size_t, std::size_t>> pairs;  // parsed, variables

  // A source is kept even when it fails to parse, so BM_CorpusParse times failing parses too,
  // while parsed holds only the successes. Each template gets the shared contexts, then those of
  // contexts/specific/<stem>; every context is read and parsed again per template, and a pair is
  // kept only if one trial render succeeds. A malformed context file throws from
  // ordered_json::parse, and nothing here catches it.
  static Corpus load(const fs::path& root, const jinja::Environment& env) {
    Corpus corpus;
    std::vector<fs::path> shared = files_in(root / "contexts", ".json");
    for (const fs::path& path : files_in(root / "chat_templates", ".jinja")) {
      corpus.sources.push_back(read_file(path));
      auto parsed = env.parse(corpus.sources.back());
      if (!parsed) continue;
      corpus.parsed.push_back(std::move(parsed).value());
      std::vector<fs::path> contexts = shared;
      for (const fs::path& own : files_in(root / "contexts" / "specific" / path.stem(), ".json")) contexts.push_back(own);
      for (const fs::path& context : contexts) {
        auto variables = nlohmann::ordered_json::parse(read_file(context));
        if (!corpus.parsed.back().render(variables)) continue;
        corpus.variables.push_back(std::move(variables));
        // Both indices point at the entries just pushed: the current template is parsed.back(),
        // and its variables are the last ones added.
        corpus.pairs.emplace_back(corpus.parsed.size() - 1, corpus.variables.size() - 1);
      }
    }
    return corpus;
  }
};

jinja::Environment corpus_environment() {
  jinja::Settings settings;
  settings.trim_blocks = true;
  settings.lstrip_blocks = true;
  // A fixed clock makes any template that reads the current time render the same text on every
  // run.
  settings.clock = [] { return jinja::CivilTime{2025, 1, 15, 9, 30, 0}; };
  return jinja::Environment(settings);
}

// Per-unit time: the iteration's time divided by the parses or renders in it.
void report_per_unit(benchmark::State& state, const char* name, std::size_t units) {
  state.counters[name] = benchmark::Counter(static_cast<double>(units), benchmark::Counter::kIsIterationInvariantRate |
                                                                            benchmark::Counter::kInvert);
}

void BM_CorpusParse(benchmark::State& state, const fs::path& root) {
  jinja::Environment env = corpus_environment();
  Corpus corpus = Corpus::load(root, env);
  AllocationCounter allocations;
  for (auto _ : state) {
    for (const std::string& source : corpus.sources) benchmark::DoNotOptimize(env.parse(source));
  }
  allocations.report(state, static_cast<double>(corpus.sources.size()));
  report_per_unit(state, "per_parse", corpus.sources.size());
}

void BM_CorpusRender(benchmark::State& state, const fs::path& root) {
  jinja::Environment env = corpus_environment();
  Corpus corpus = Corpus::load(root, env);
  // With no pairs the timed loop never runs, and report then sees zero units and sets no
  // allocation counters.
  if (corpus.pairs.empty()) state.SkipWithError("no pair renders");
  AllocationCounter allocations;
  for (auto _ : state) {
    for (const auto& [parsed, variables] : corpus.pairs) {
      benchmark::DoNotOptimize(corpus.parsed[parsed].render(corpus.variables[variables]));
    }
  }
  allocations.report(state, static_cast<double>(corpus.pairs.size()));
  report_per_unit(state, "per_render", corpus.pairs.size());
}

// Takes `--corpus DIR` out of the arguments Google Benchmark reads.
std::optional<fs::path> take_corpus_argument(int& argc, char** argv) {
  // i + 1 < argc requires a value after the flag, so a trailing --corpus is left for Google
  // Benchmark to reject; only the first occurrence is taken.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--corpus") != 0) continue;
    fs::path dir = argv[i + 1];
    // Shifts the rest of argv two places left, including the null pointer at argv[argc]: prog
    // --corpus d --benchmark_filter=x becomes prog --benchmark_filter=x with argc 2.
    std::copy(argv + i + 2, argv + argc + 1, argv + i);
    argc -= 2;
    return dir;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  // The corpus benchmarks exist only when --corpus is given, and they are registered before
  // Initialize so that filtering and listing see them.
  if (std::optional<fs::path> corpus = take_corpus_argument(argc, argv)) {
    benchmark::RegisterBenchmark("BM_CorpusParse", BM_CorpusParse, *corpus)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_CorpusRender", BM_CorpusRender, *corpus)->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  // Any argument still left after Initialize makes the program exit with status 1.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
