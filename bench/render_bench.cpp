// Prompt rendering: the cost of each stage for the 20-message conversation of
// render_conversation.json (reading the options from JSON; converting the
// conversation and making the template variables, timed as a render of a
// template that reads none of them; the whole render, of which the engine's
// share is the rest; bench/render_compare.py
// times the same conversation from Python and with the reference engines),
// and the cost per message as a conversation grows, which must stay flat.
// Growing conversations cycle through a user question, a chatbot turn with a
// tool call, its results and a cited answer, with tools and documents on offer.
// Every benchmark also reports the heap allocations of one iteration (their
// number and bytes), counted by the global operator new of this program.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>

#include "zelvan_orvale/templating/render.hpp"

namespace {

struct Allocations {
  std::size_t count = 0;
  std::size_t bytes = 0;
};
thread_local Allocations allocations;

void* counted_allocation(std::size_t size) {
  ++allocations.count;
  allocations.bytes += size;
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return counted_allocation(size); }
void* operator new[](std::size_t size) { return counted_allocation(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

namespace {

using namespace zelvan_orvale::templating;
using json = nlohmann::ordered_json;

// Counts the allocations of a benchmark's timed loop (from construction to
// destruction) and reports them per iteration.
class AllocationCounter {
 public:
  explicit AllocationCounter(benchmark::State& state) : state_(state), start_(allocations) {}
  ~AllocationCounter() {
    auto iterations = static_cast<double>(std::max<benchmark::IterationCount>(state_.iterations(), 1));
    state_.counters["allocs"] = static_cast<double>(allocations.count - start_.count) / iterations;
    state_.counters["alloc_bytes"] = static_cast<double>(allocations.bytes - start_.bytes) / iterations;
  }
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;

 private:
  benchmark::State& state_;
  Allocations start_;
};

json message_cycle(int turn) {
  std::string n = std::to_string(turn);
  std::string id = "call_" + n;
  json cycle = json::parse(R"([
    {"role": "user", "content": [{"type": "text", "text": "What else do cats do all day?"}]},
    {"role": "chatbot", "content": [{"type": "thinking", "thinking": "I should search for more about cats."}],
     "tool_calls": [{"id": "", "name": "web_search", "parameters": "{\"query\": \"cat facts\", \"max_results\": 3}"}]},
    {"role": "tool", "tool_call_id": "", "content": [
      {"type": "document", "document": {"id": "a", "url": "https://example.org/a", "snippet": "Cats sleep 12 to 16 hours a day and groom for hours."}},
      {"type": "document", "document": {"id": "b", "url": "https://example.org/b", "snippet": "Cats hunt at dawn and dusk; they purr when content."}}]},
    {"role": "chatbot", "content": [{"type": "text", "text": "Cats sleep most of the day and hunt at dawn and dusk."}],
     "citations": [{"start_index": 0, "end_index": 25, "text": "Cats sleep most of the day", "is_thinking": false,
                    "sources": [{"tool_call_index": 1, "tool_result_indices": [0, 1]}]}]}])");
  cycle[0]["content"][0]["text"] = "What else do cats do all day? Question " + n;
  cycle[1]["tool_calls"][0]["id"] = id;
  cycle[2]["tool_call_id"] = id;
  return cycle;
}

json config_of(int messages) {
  json list = json::array();
  for (int turn = 0; static_cast<int>(list.size()) < messages; ++turn) {
    for (json& message : message_cycle(turn)) {
      if (static_cast<int>(list.size()) < messages) list.push_back(std::move(message));
    }
  }
  json config = json::parse(R"({
    "available_tools": [], "dev_instruction": "Answer briefly.",
    "documents": [{"id": "doc-1", "title": "Cats", "text": "Cats are small carnivorous mammals."},
                  {"id": "doc-2", "title": "Sleep", "text": "Most mammals sleep daily."}]})");
  for (const char* name : {"web_search", "calculator", "weather"}) {
    json tool = json::parse(R"({"description": "", "parameters": {"type": "object",
      "properties": {"query": {"type": "string"}}, "required": ["query"]}})");
    tool["name"] = name;
    tool["description"] = std::string("The ") + name + " tool.";
    config["available_tools"].push_back(std::move(tool));
  }
  config["messages"] = std::move(list);
  return config;
}

json conversation_config() {
  std::ifstream file(ORVALE_RENDER_BENCH_CONVERSATION, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  auto config = parse_json_config(text.str());
  if (!config) throw std::runtime_error("render_conversation.json: " + config.error().display());
  return config.value();
}

RenderFmt4Options with_template(const json& config, const char* template_id) {
  RenderFmt4Options options = read_render_fmt4_options(config).value();
  if (template_id != nullptr) {
    options.use_jinja = true;
    options.template_id = template_id;
  }
  return options;
}

RenderFmt4Options options_of(int messages, const char* template_id) { return with_template(config_of(messages), template_id); }

void set_per_message(benchmark::State& state, int messages) {
  state.counters["per_message"] =
      benchmark::Counter(messages, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void render_loop(benchmark::State& state, const RenderFmt4Options& options) {
  if (!render_fmt4(options)) state.SkipWithError("render failed");
  AllocationCounter counter(state);
  for (auto _ : state) benchmark::DoNotOptimize(render_fmt4(options));
}

// The stages, on the conversation file.
void BM_ReadOptions(benchmark::State& state) {
  json config = conversation_config();
  AllocationCounter counter(state);
  for (auto _ : state) benchmark::DoNotOptimize(read_render_fmt4_options(config));
}

// The conversion and the variables in the values of the template's engine:
// a caller template of that engine that prints nothing. A Jinja render makes
// only the variables its template reads: this one names them all.
constexpr const char* kJinjaNamingEveryVariable =
    "{% if false %}{{ developer_instruction }}{{ platform_instruction_override }}{{ messages }}{{ documents }}"
    "{{ available_tools }}{{ grounding }}{{ response_prefix }}{{ json_schema }}{{ json_mode }}{{ add_generation_prompt }}"
    "{{ bos_token }}{{ regen_tool_call_ids }}{{ convert_first_system_msg }}{{ tools }}{{ reasoning }}{{ response_format }}"
    "{{ developer_preamble }}{{ enable_citations }}{% endif %}";

void BM_Variables(benchmark::State& state, const char* template_id) {
  RenderFmt4Options options = with_template(conversation_config(), template_id);
  options.template_id.reset();
  if (options.use_jinja) options.template_jinja = kJinjaNamingEveryVariable;
  else options.template_ = "";
  render_loop(state, options);
}

void BM_RenderConversation(benchmark::State& state, const char* template_id) {
  render_loop(state, with_template(conversation_config(), template_id));
}

// Growing conversations, numbers of tool calls and documents.
void BM_Render(benchmark::State& state, const char* template_id) {
  render_loop(state, options_of(static_cast<int>(state.range(0)), template_id));
  set_per_message(state, static_cast<int>(state.range(0)));
}

// One chatbot turn making n tool calls, and their n results.
json many_calls_config(int calls) {
  json config = json::parse(R"({"messages": [{"role": "user", "content": [{"type": "text", "text": "Look everything up."}]},
                                             {"role": "chatbot", "tool_calls": []}]})");
  for (int i = 0; i < calls; ++i) {
    std::string id = "call_" + std::to_string(i);
    config["messages"][1]["tool_calls"].push_back({{"id", id}, {"name", "lookup"}, {"parameters", R"({"item": 1})"}});
    config["messages"].push_back({{"role", "tool"}, {"tool_call_id", id}, {"content", {{{"type", "text"}, {"text", "found"}}}}});
  }
  return config;
}

void BM_ToolCalls(benchmark::State& state, const char* template_id) {
  int calls = static_cast<int>(state.range(0));
  render_loop(state, with_template(many_calls_config(calls), template_id));
  state.counters["per_call"] = benchmark::Counter(calls, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One document of n KiB.
void BM_DocumentSize(benchmark::State& state, const char* template_id) {
  std::size_t kib = static_cast<std::size_t>(state.range(0));
  json config = json::parse(R"({"messages": [{"role": "user", "content": [{"type": "text", "text": "Summarise."}]}]})");
  config["documents"] = json::array({{{"id", "d"}, {"text", std::string(kib * 1024, 'x')}}});
  render_loop(state, with_template(config, template_id));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kib * 1024));
}

BENCHMARK(BM_ReadOptions)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Variables, fmt4_liquid, nullptr)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Variables, fmt4_v1, "fmt4-v1")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_RenderConversation, fmt4_liquid, nullptr)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_RenderConversation, fmt4_v1, "fmt4-v1")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Render, fmt4_liquid, nullptr)->Arg(10)->Arg(20)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Render, fmt4_v1, "fmt4-v1")->Arg(10)->Arg(20)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ToolCalls, fmt4_liquid, nullptr)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ToolCalls, fmt4_v1, "fmt4-v1")->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DocumentSize, fmt4_liquid, nullptr)->Arg(1)->Arg(64)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DocumentSize, fmt4_v1, "fmt4-v1")->Arg(1)->Arg(64)->Arg(4096)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
