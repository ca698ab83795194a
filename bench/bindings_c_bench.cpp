// The C interface's per-write cost: orvale_filter_write_decoded plus
// orvale_aggregated_result_free over 100,000 short pieces of plain text,
// through libzelvan_orvale.so exactly as a C caller uses it.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "zelvan_orvale/orvale.h"

namespace {

constexpr std::size_t kPieces = 100000;

std::vector<std::string> short_pieces() {
  static const char* const words[] = {"The", " cat", " sat", " on", " the", " mat", ",", " and",
                                      " then", " it", " slept", " for", " a", " while", ".", "\n"};
  std::vector<std::string> pieces;
  for (std::size_t i = 0; i < kPieces; ++i) pieces.emplace_back(words[i % (sizeof words / sizeof words[0])]);
  return pieces;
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
  // Seconds per call, shown with an SI prefix ("150n" is 150 ns).
  state.counters["per_call"] = benchmark::Counter(static_cast<double>(kPieces),
                                                  benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Default options: the text passes straight through as content.
void BM_CWritePlainText(benchmark::State& state) { write_all(state, nullptr, ""); }

// An fmt4 answer: token search and citation parsing on every write.
void BM_CWriteFmt4Answer(benchmark::State& state) {
  write_all(state, orvale_filter_options_fmt4, "<|START_RESPONSE|>");
}

}  // namespace

BENCHMARK(BM_CWritePlainText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CWriteFmt4Answer)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
