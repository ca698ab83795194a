// Prompt rendering: the cost of each stage for a 20-message conversation
// (reading the options from JSON, converting the conversation into template
// variables, rendering), and the cost per message as the conversation grows,
// which must stay flat. Conversations cycle through a user question, a
// chatbot turn with a tool call, its results and a cited answer, with tools
// and documents on offer.
#include <benchmark/benchmark.h>

#include <string>

#include "zelvan_orvale/templating/render.hpp"

namespace {

using namespace zelvan_orvale::templating;
using json = nlohmann::ordered_json;

json message_cycle(int turn) {
  std::string id = "call_" + std::to_string(turn);
  json parameters{{"query", "cat facts, part " + std::to_string(turn)}, {"max_results", 3}};
  return json::array({
      {{"role", "user"}, {"content", {{{"type", "text"}, {"text", "What else do cats do all day? Question " + std::to_string(turn)}}}}},
      {{"role", "chatbot"},
       {"content", {{{"type", "thinking"}, {"thinking", "I should search for more about cats."}}}},
       {"tool_calls", {{{"id", id}, {"name", "web_search"}, {"parameters", parameters.dump()}}}}},
      {{"role", "tool"},
       {"tool_call_id", id},
       {"content",
        {{{"type", "document"}, {"document", {{"id", id + "-a"}, {"url", "https://example.org/a"}, {"snippet", "Cats sleep 12 to 16 hours a day and groom for hours."}}}}},
         {{"type", "document"}, {"document", {{"id", id + "-b"}, {"url", "https://example.org/b"}, {"snippet", "Cats hunt at dawn and dusk; they purr when content."}}}}}}}},
      {{"role", "chatbot"},
       {"content", {{{"type", "text"}, {"text", "Cats sleep most of the day and hunt at dawn and dusk."}}}},
       {"citations",
        {{{"start_index", 0}, {"end_index", 25}, {"text", "Cats sleep most of the day"}, {"is_thinking", false},
          {"sources", {{{"tool_call_index", 1}, {"tool_result_indices", {0, 1}}}}}}}}},
  });
}

json config_of(int messages) {
  json list = json::array();
  for (int turn = 0; static_cast<int>(list.size()) < messages; ++turn) {
    for (json& message : message_cycle(turn)) {
      if (static_cast<int>(list.size()) < messages) list.push_back(std::move(message));
    }
  }
  json tools = json::array();
  for (const char* name : {"web_search", "calculator", "weather"}) {
    tools.push_back({{"name", name},
                     {"description", std::string("The ") + name + " tool."},
                     {"parameters", {{"type", "object"}, {"properties", {{"query", {{"type", "string"}}}}}, {"required", {"query"}}}}}});
  }
  return {{"messages", std::move(list)},
          {"available_tools", std::move(tools)},
          {"documents", {{{"id", "doc-1"}, {"title", "Cats"}, {"text", "Cats are small carnivorous mammals."}},
                         {{"id", "doc-2"}, {"title", "Sleep"}, {"text", "Most mammals sleep daily."}}}},
          {"dev_instruction", "Answer briefly."}};
}

RenderFmt4Options options_of(int messages, const char* template_id) {
  RenderFmt4Options options = read_render_fmt4_options(config_of(messages)).value();
  if (template_id != nullptr) {
    options.use_jinja = true;
    options.template_id = template_id;
  }
  return options;
}

void set_per_message(benchmark::State& state, int messages) {
  state.counters["per_message"] =
      benchmark::Counter(messages, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ReadOptions(benchmark::State& state) {
  json config = config_of(20);
  for (auto _ : state) benchmark::DoNotOptimize(read_render_fmt4_options(config));
}

void BM_Variables(benchmark::State& state, const char* template_id) {
  RenderFmt4Options options = options_of(static_cast<int>(state.range(0)), template_id);
  for (auto _ : state) benchmark::DoNotOptimize(render_input_fmt4(options));
  set_per_message(state, static_cast<int>(state.range(0)));
}

void BM_Render(benchmark::State& state, const char* template_id) {
  RenderFmt4Options options = options_of(static_cast<int>(state.range(0)), template_id);
  if (!render_fmt4(options)) state.SkipWithError("render failed");
  for (auto _ : state) benchmark::DoNotOptimize(render_fmt4(options));
  set_per_message(state, static_cast<int>(state.range(0)));
}

BENCHMARK(BM_ReadOptions)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Variables, liquid, nullptr)->Arg(20)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Variables, jinja, "fmt4-v1")->Arg(20)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Render, fmt4_liquid, nullptr)->Arg(10)->Arg(20)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Render, fmt4_v1, "fmt4-v1")->Arg(10)->Arg(20)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
