// The C interface's per-write cost: orvale_filter_write_decoded plus
// orvale_aggregated_result_free over 100,000 short pieces of plain text,
// through libzelvan_orvale.so exactly as a C caller uses it; next to the
// core's write and aggregate alone, so that the difference is the binding's.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "zelvan_orvale/orvale.h"
#include "zelvan_orvale/parsing/filter.hpp"

namespace {

constexpr std::size_t kPieces = 100000;

std::vector<std::string> short_pieces() {
  static const char* const words[] = {"The", " cat", " sat", " on", " the", " mat", ",", " and",
                                      " then", " it", " slept", " for", " a", " while", ".", "\n"};
  std::vector<std::string> pieces;
  for (std::size_t i = 0; i < kPieces; ++i) pieces.emplace_back(words[i % (sizeof words / sizeof words[0])]);
  return pieces;
}

void count_calls(benchmark::State& state) {
  // Seconds per call, shown with an SI prefix ("150n" is 150 ns).
  state.counters["per_call"] = benchmark::Counter(static_cast<double>(kPieces),
                                                  benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void write_all(benchmark::State& state, void (*preset)(OrvaleFilterOptions*), const char* opening) {
  const std::vector<std::string> pieces = short_pieces();
  OrvaleFilterOptions* options = orvale_filter_options_new();
  if (preset != nullptr) preset(options);
  for (auto _ : state) {
    OrvaleFilter* filter = orvale_filter_new(options);
    orvale_aggregated_result_free(orvale_filter_write_decoded(filter, opening));
    for (const std::string& piece : pieces) {
      CFilterResult* result = orvale_filter_write_decoded(filter, piece.c_str());
      benchmark::DoNotOptimize(result->result->content);
      orvale_aggregated_result_free(result);
    }
    orvale_filter_free(filter);
  }
  orvale_filter_options_free(options);
  count_calls(state);
}

// Default options: the text passes straight through as content.
void BM_CWritePlainText(benchmark::State& state) { write_all(state, nullptr, ""); }

// An fmt4 answer: token search and citation parsing on every write.
void BM_CWriteFmt4Answer(benchmark::State& state) {
  write_all(state, orvale_filter_options_fmt4, "<|START_RESPONSE|>");
}

// The core under the binding: write_text and aggregate, no C records.
void BM_CoreWritePlainText(benchmark::State& state) {
  const std::vector<std::string> pieces = short_pieces();
  for (auto _ : state) {
    zelvan_orvale::parsing::Filter filter;
    for (const std::string& piece : pieces) {
      benchmark::DoNotOptimize(zelvan_orvale::parsing::aggregate(filter.write_text(piece)));
    }
  }
  count_calls(state);
}

}  // namespace

BENCHMARK(BM_CoreWritePlainText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CWritePlainText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CWriteFmt4Answer)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
