// Stream filter throughput: a realistic fmt4 output and the two cases where
// text stays pending for long (an Ignore section, an unfinished citation),
// all written in 4-byte pieces and aggregated per write as the bindings do.
#include <benchmark/benchmark.h>

#include <string>

#include "zelvan_orvale/parsing/filter.hpp"

namespace {

using zelvan_orvale::parsing::Filter;
using zelvan_orvale::parsing::FilterOptions;

// About 1 MiB per body (1 << 20 bytes), cut into 4-byte writes: roughly 262,144 writes per
// iteration.
constexpr std::size_t kSize = 1 << 20;
constexpr std::size_t kPiece = 4;

// Appends whole copies of unit, so the result is at least size bytes and less than size plus one
// unit long; unit must not be empty.
std::string repeat_to(std::string_view unit, std::size_t size) {
  std::string text;
  while (text.size() < size) text.append(unit);
  return text;
}

// Half a MiB of cited reasoning and half a MiB of cited answer, each in its start and end markers;
// the whole string is streamed as the body, with an empty prefix.
std::string fmt4_output() {
  std::string reasoning = repeat_to("The user wants facts about cats; the search says <co>they purr</co: 0:[1]>. ", kSize / 2);
  std::string answer = repeat_to("Cats <co>purr when content</co: 0:[1,2],1:[0]> and sleep a lot. ", kSize / 2);
  return "<|START_THINKING|>" + reasoning + "<|END_THINKING|><|START_RESPONSE|>" + answer + "<|END_RESPONSE|>";
}

// Each iteration uses a fresh Filter. The prefix goes in as one write that is not aggregated, and
// the body as kPiece-byte slices that are each aggregated. Whatever is still pending is flushed at
// the end, and bytes processed count the body only.
void stream(benchmark::State& state, const FilterOptions& options, const std::string& prefix, const std::string& body) {
  std::size_t writes = 0;
  for (auto _ : state) {
    Filter filter(options);
    benchmark::DoNotOptimize(filter.write_text(prefix));
    // substr clamps the last slice: a 10-byte body gives slices of 4, 4 and 2 bytes.
    for (std::size_t pos = 0; pos < body.size(); pos += kPiece) {
      auto result = zelvan_orvale::parsing::aggregate(filter.write_text(std::string_view(body).substr(pos, kPiece)));
      benchmark::DoNotOptimize(result);
    }
    benchmark::DoNotOptimize(filter.flush_partials());
    // Ceiling division, matching the slice loop: (10 + 3) / 4 = 3 writes.
    writes += (body.size() + kPiece - 1) / kPiece;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  // The total of writes as a rate, inverted, so the counter shows seconds per write.
  state.counters["ns_per_write"] =
      benchmark::Counter(static_cast<double>(writes), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Fmt4Output(benchmark::State& state) { stream(state, FilterOptions().fmt4(), "", fmt4_output()); }

void BM_IgnoreSection(benchmark::State& state) {
  stream(state, FilterOptions().fmt4(), "<|END_RESPONSE|>", repeat_to("ignored text, never emitted. ", kSize));
}

// The prefix opens a citation that the body never closes; the Waiting variant below adds
// with_stream_non_grounded_answer to the same stream.
void BM_UnfinishedCitation(benchmark::State& state) {
  stream(state, FilterOptions().fmt4(), "<|START_RESPONSE|><co>", repeat_to("a very long cited span ", kSize));
}

void BM_UnfinishedCitationWaiting(benchmark::State& state) {
  stream(state, FilterOptions().fmt4().with_stream_non_grounded_answer(), "<|START_RESPONSE|><co>",
         repeat_to("a very long cited span ", kSize));
}

// A word, then 1 MiB of spaces with nothing after them.
void BM_TrailingWhitespaceRun(benchmark::State& state) {
  stream(state, FilterOptions().fmt4(), "<|START_RESPONSE|>text", std::string(kSize, ' '));
}

void BM_PlainAnswer(benchmark::State& state) {
  stream(state, FilterOptions().fmt4(), "<|START_RESPONSE|>", repeat_to("Cats purr when content and sleep a lot. ", kSize));
}

// One tool call whose single string argument is 1 MiB.
const std::string kArgument = repeat_to("line of a file being written, with \\\"quotes\\\" and more\\n", kSize);

// The prefix opens the string value of body and the body never closes it; the Processed variant
// adds with_stream_processed_params.
void BM_JsonToolCallRaw(benchmark::State& state) {
  stream(state, FilterOptions().fmt4(),
         R"(<|START_ACTION|>[{"tool_call_id": "0", "tool_name": "write", "parameters": {"body": ")", kArgument);
}

void BM_JsonToolCallProcessed(benchmark::State& state) {
  stream(state, FilterOptions().fmt4().with_stream_processed_params(),
         R"(<|START_ACTION|>[{"tool_call_id": "0", "tool_name": "write", "parameters": {"body": ")", kArgument);
}

// Entity references and real newlines in place of the two-character JSON escapes of kArgument.
const std::string kXmlArgument = repeat_to("line of a file being written, with &quot;quotes&quot; &amp; more\n", kSize);

// Flat form: nested XML is off and the argument sits in a tool_param element; the nested form
// below puts it in a value element.
void BM_FlatXmlToolCall(benchmark::State& state) {
  stream(state, FilterOptions().fmt5().with_zorl_nested_xml(false).with_zorl_decode_xml_text(true),
         R"(<zorl:tool_calls><zorl:tool_call id="0" name="write"><zorl:tool_param name="body">)", kXmlArgument);
}

void BM_NestedXmlToolCall(benchmark::State& state) {
  stream(state, FilterOptions().fmt5().with_zorl_decode_xml_text(true),
         R"(<zorl:tool_calls><zorl:tool_call id="0" name="write"><zorl:value name="body">)", kXmlArgument);
}

BENCHMARK(BM_PlainAnswer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonToolCallRaw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonToolCallProcessed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlatXmlToolCall)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestedXmlToolCall)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fmt4Output)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IgnoreSection)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnfinishedCitation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnfinishedCitationWaiting)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrailingWhitespaceRun)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
