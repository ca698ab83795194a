// Google Benchmark figures for the Liquid engine: parsing, and rendering a
// parsed template with variables converted from JSON per render or once.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "liquid/liquid.hpp"

namespace {

namespace liquid = zelvan_orvale::liquid;

struct BenchCase {
  std::string source;
  nlohmann::ordered_json data;
};

// The cases shared with liquid_vs_reference.py.
BenchCase load_case(std::size_t index) {
  std::ifstream in(ORVALE_LIQUID_BENCH_CASES);
  nlohmann::ordered_json cases = nlohmann::ordered_json::parse(in);
  return {cases.at(index).at("template").get<std::string>(), cases.at(index).at("data")};
}

void parse(benchmark::State& state) {
  BenchCase c = load_case(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(liquid::Template::parse(c.source));
}

void render_from_json(benchmark::State& state) {
  BenchCase c = load_case(static_cast<std::size_t>(state.range(0)));
  auto parsed = liquid::Template::parse(c.source);
  for (auto _ : state) benchmark::DoNotOptimize(parsed.value().render(c.data));
}

void render_converted(benchmark::State& state) {
  BenchCase c = load_case(static_cast<std::size_t>(state.range(0)));
  auto parsed = liquid::Template::parse(c.source);
  auto variables = liquid::Variables::from_json(c.data);
  for (auto _ : state) benchmark::DoNotOptimize(parsed.value().render(variables));
}

// 0: chat, 1: filters, 2: loops
BENCHMARK(parse)->DenseRange(0, 2);
BENCHMARK(render_from_json)->DenseRange(0, 2);
BENCHMARK(render_converted)->DenseRange(0, 2);

}  // namespace

BENCHMARK_MAIN();
