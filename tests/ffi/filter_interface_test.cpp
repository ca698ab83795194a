/*
 * Checks the C filter interface against the core parsing Filter. Each options function must change
 * the wrapped FilterOptions exactly as its builder method does. Each write or flush through a C
 * handle must give the same aggregated result as a reference Filter built from the same options.
 * The helpers write and flush turn C result records into core values with to_core, so every
 * comparison is between FilterAggregatedResult values. Further tests cover NULL arguments,
 * per-write UTF-8 repair, the filter's own copy of its options, and a log handler that receives
 * warnings until it is removed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "c_records.hpp"
#include "ffi/handles.hpp"
#include "zelvan_orvale/parsing/filter.hpp"

namespace zelvan_orvale::testing {
namespace {

using parsing::aggregate;
using parsing::Filter;
using parsing::FilterAggregatedResult;
using parsing::FilterOptions;

// Wraps orvale_filter_write_decoded. The owning FilterResultPtr frees the record on every return.
// A missing record counts as a test failure and gives an empty aggregate, and a set error field is
// reported with its text.
FilterAggregatedResult write(OrvaleFilter* filter, const char* text) {
  FilterResultPtr result(orvale_filter_write_decoded(filter, text));
  if (!result) {
    ADD_FAILURE() << "no result record";
    return {};
  }
  EXPECT_EQ(result->error, nullptr) << text_of(result->error);
  // A NULL result collapses to the default aggregate, so callers can compare against
  // FilterAggregatedResult() directly.
  return result->result == nullptr ? FilterAggregatedResult() : to_core(*result->result);
}

// Unlike write, this checks no error field. It treats a missing record and a missing result alike,
// as the empty aggregate.
FilterAggregatedResult flush(OrvaleFilter* filter) {
  FilterResultPtr result(orvale_filter_flush_partials(filter));
  return result && result->result ? to_core(*result->result) : FilterAggregatedResult();
}

// Builds the same starting state twice, once in the C handle and once as a core copy. It applies
// one C call and its matching builder call, then demands equality. The table also fixes edge
// cases: chunk size 0 is stored, NULL tokens and NULL stop arrays change nothing, NULL array
// elements are skipped, and invalid bytes become U+FFFD.
TEST(CFilterOptions, EachFunctionAppliesItsBuilderOperation) {
  // The middle NULL tests element skipping and the trailing invalid byte tests repair. Counts of 1
  // and 0 read only a prefix of this array.
  static const char* const stops[] = {"a", nullptr, "b\xff"};
  struct Case {
    const char* name;
    // The C function under test. The loop calls it on the handle and then again on NULL.
    void (*c_call)(OrvaleFilterOptions*);
    // The builder operation that must have the same effect on the core copy.
    void (*core)(FilterOptions&);
  };
  const Case cases[] = {
      {"fmt3", orvale_filter_options_fmt3, [](FilterOptions& o) { o.fmt3(); }},
      {"fmt4", orvale_filter_options_fmt4, [](FilterOptions& o) { o.fmt4(); }},
      {"fmt5", orvale_filter_options_fmt5, [](FilterOptions& o) { o.fmt5(); }},
      {"rag", orvale_filter_options_handle_rag, [](FilterOptions& o) { o.handle_rag(); }},
      {"multi hop", orvale_filter_options_handle_multi_hop, [](FilterOptions& o) { o.handle_multi_hop(); }},
      {"search query", orvale_filter_options_handle_search_query, [](FilterOptions& o) { o.handle_search_query(); }},
      {"left trimmed", orvale_filter_options_with_left_trimmed, [](FilterOptions& o) { o.with_left_trimmed(); }},
      {"right trimmed", orvale_filter_options_with_right_trimmed, [](FilterOptions& o) { o.with_right_trimmed(); }},
      {"tool actions", orvale_filter_options_stream_tool_actions,
       [](FilterOptions& o) { o.with_stream_tool_actions(); }},
      {"processed params", orvale_filter_options_stream_processed_params,
       [](FilterOptions& o) { o.with_stream_processed_params(); }},
      {"non-grounded answer", orvale_filter_options_stream_non_grounded_answer,
       [](FilterOptions& o) { o.with_stream_non_grounded_answer(); }},
      {"chunk size 0 is stored", [](OrvaleFilterOptions* h) { orvale_filter_options_with_chunk_size(h, 0); },
       [](FilterOptions& o) { o.with_chunk_size(0); }},
      {"decode xml off", [](OrvaleFilterOptions* h) { orvale_filter_options_zorl_decode_xml_text(h, false); },
       [](FilterOptions& o) { o.with_zorl_decode_xml_text(false); }},
      {"nested xml on", [](OrvaleFilterOptions* h) { orvale_filter_options_zorl_nested_xml(h, true); },
       [](FilterOptions& o) { o.with_zorl_nested_xml(true); }},
      {"remove token", [](OrvaleFilterOptions* h) { orvale_filter_options_remove_token(h, "<|END_RESPONSE|>"); },
       [](FilterOptions& o) { o.remove_token("<|END_RESPONSE|>"); }},
      {"a NULL token changes nothing", [](OrvaleFilterOptions* h) { orvale_filter_options_remove_token(h, nullptr); },
       [](FilterOptions&) {}},
      {"stops skip NULL elements and repair UTF-8",
       [](OrvaleFilterOptions* h) { orvale_filter_options_with_inclusive_stops(h, stops, 3); },
       [](FilterOptions& o) { o.with_inclusive_stops({"a", "b\xEF\xBF\xBD"}); }},
      {"exclusive stops replace the list",
       [](OrvaleFilterOptions* h) { orvale_filter_options_with_exclusive_stops(h, stops, 1); },
       [](FilterOptions& o) { o.with_exclusive_stops({"a"}); }},
      {"count 0 empties the list", [](OrvaleFilterOptions* h) { orvale_filter_options_with_inclusive_stops(h, stops, 0); },
       [](FilterOptions& o) { o.with_inclusive_stops({}); }},
      {"a NULL stop array changes nothing",
       [](OrvaleFilterOptions* h) { orvale_filter_options_with_exclusive_stops(h, nullptr, 2); }, [](FilterOptions&) {}},
  };
  // A non-default starting state, so a C call that reset or ignored earlier settings would differ
  // from the core builder applied to the same state.
  static const char* const earlier_stops[] = {"x"};
  for (const Case& c : cases) {
    OptionsPtr handle(orvale_filter_options_new());
    orvale_filter_options_fmt4(handle.get());
    orvale_filter_options_with_inclusive_stops(handle.get(), earlier_stops, 1);
    orvale_filter_options_with_exclusive_stops(handle.get(), earlier_stops, 1);
    // The snapshot is taken from the handle after the presets, so both sides start identical.
    FilterOptions expected = handle->options;
    c.c_call(handle.get());
    c.core(expected);
    EXPECT_EQ(handle->options, expected) << c.name;
    // Every options function must accept a NULL handle; only the absence of a crash is checked.
    c.c_call(nullptr);  // ignored
  }
  // A fresh handle holds default-constructed core options.
  EXPECT_EQ(OptionsPtr(orvale_filter_options_new())->options, FilterOptions());
}

// Every write through the C interface gives the core's aggregate of that write.
TEST(CFilter, ResultsCarryEveryFieldOfTheCoreResult) {
  struct Case {
    const char* name;
    void (*setup)(OrvaleFilterOptions*);
    // Text written one piece at a time. The splits fall inside tags, JSON strings and the stop
    // word, so output that spans writes is compared too.
    std::vector<const char*> pieces;
  };
  const std::vector<Case> cases = {
      {"fmt4 reasoning and a cited answer",
       [](OrvaleFilterOptions* h) { orvale_filter_options_fmt4(h); },
       {"<|START_THINKING|>I <co>think</co: 0:[2]>", " so.<|END_THINKING|>", "<|START_RESPONSE|>Été: <co>cats",
        " purr</co: 0:[1,2],1:[0]> ", "a lot", "<|END_RESPONSE|>"}},
      {"fmt4 processed parameters",
       [](OrvaleFilterOptions* h) {
         orvale_filter_options_fmt4(h);
         orvale_filter_options_stream_processed_params(h);
       },
       {"<|START_ACTION|>[{\"tool_call_id\": \"c1\", \"tool_name\": \"search\", \"parameters\": {\"q\": \"ca",
        "ts\", \"n\": 5}}, {\"tool_call_id\": \"c2\", \"tool_name\": \"x\", \"parameters\": {}}]<|END_ACTION|>"}},
      {"fmt3 raw arguments in one write",
       [](OrvaleFilterOptions* h) { orvale_filter_options_fmt3(h); },
       {"<|START_ACTION|>[{\"tool_call_id\": \"0\", \"tool_name\": \"a\", \"parameters\": {\"k\": [1, 2]}}]",
        "<|END_ACTION|>"}},
      {"fmt5 nested values",
       [](OrvaleFilterOptions* h) { orvale_filter_options_fmt5(h); },
       {"<zorl:tool_calls><zorl:tool_call id=\"1\" name=\"f\"><zorl:value name=\"q\">cats</zorl:value>",
        "</zorl:tool_call></zorl:tool_calls>"}},
      {"search queries",
       [](OrvaleFilterOptions* h) { orvale_filter_options_handle_search_query(h); },
       {"Search: cats", "|||dogs\nbirds"}},
      {"chunking, trimming and a stop",
       [](OrvaleFilterOptions* h) {
         // Chunk size 2 with both trims and the exclusive stop STOP. The stop is split across the
         // writes "ST" and "OP after", so it can only be found across a write boundary.
         static const char* const stops[] = {"STOP"};
         orvale_filter_options_with_chunk_size(h, 2);
         orvale_filter_options_with_left_trimmed(h);
         orvale_filter_options_with_right_trimmed(h);
         orvale_filter_options_with_exclusive_stops(h, stops, 1);
       },
       {"  a", "b ", "c", "ST", "OP after"}},
  };
  for (const Case& c : cases) {
    OptionsPtr options(orvale_filter_options_new());
    c.setup(options.get());
    // The C filter gets the handle, and the reference is built from the handle's own core options,
    // so both run one configuration.
    FilterPtr filter(orvale_filter_new(options.get()));
    Filter reference(options->options);
    for (const char* piece : c.pieces) {
      // The events of each core write are folded with aggregate, because the C result is already
      // one aggregated record per write.
      EXPECT_EQ(write(filter.get(), piece), aggregate(reference.write_text(piece))) << c.name << ": " << piece;
    }
    // Flushing must release the same pending partial output on both sides.
    EXPECT_EQ(flush(filter.get()), reference.flush_partials()) << c.name;
  }
}

TEST(CFilter, NullArgumentsAndEmptyResults) {
  // orvale_filter_new accepts NULL options and gives a filter with the default options.
  FilterPtr filter(orvale_filter_new(nullptr));
  // A NULL filter or NULL text gives no record at all, unlike an empty string, which gives a
  // record.
  EXPECT_EQ(orvale_filter_write_decoded(nullptr, "x"), nullptr);
  EXPECT_EQ(orvale_filter_write_decoded(filter.get(), nullptr), nullptr);
  EXPECT_EQ(orvale_filter_flush_partials(nullptr), nullptr);

  // An empty write still gives a record with a result and no error, and the result is an empty
  // aggregate.
  FilterResultPtr empty(orvale_filter_write_decoded(filter.get(), ""));
  ASSERT_TRUE(empty && empty->result);
  EXPECT_EQ(empty->error, nullptr);
  EXPECT_EQ(to_core(*empty->result), FilterAggregatedResult());

  // Flushing with nothing pending also gives a full record holding an empty aggregate.
  FilterResultPtr flushed(orvale_filter_flush_partials(filter.get()));
  ASSERT_TRUE(flushed && flushed->result);
  EXPECT_EQ(to_core(*flushed->result), FilterAggregatedResult());
  // A stopped filter still answers every write, with nothing in it.
  EXPECT_EQ(write(filter.get(), "more"), FilterAggregatedResult());

  // Each free function takes NULL and does nothing.
  orvale_aggregated_result_free(nullptr);
  orvale_filter_free(nullptr);
  orvale_filter_options_free(nullptr);
}

// Repair happens per write: each piece is decoded alone, so no bytes carry over into the next
// write.
TEST(CFilter, EachPieceIsDecodedByItself) {
  FilterPtr filter(orvale_filter_new(nullptr));
  // The literal is split so that the hex escape does not absorb the b. The lone invalid byte
  // becomes the three-byte U+FFFD sequence while the bytes around it survive.
  EXPECT_EQ(write(filter.get(), "a\xff" "b").content, "a\xEF\xBF\xBD" "b");
  // The two bytes of "é" written apart are two invalid pieces.
  EXPECT_EQ(write(filter.get(), "\xC3").content, "\xEF\xBF\xBD");
  EXPECT_EQ(write(filter.get(), "\xA9").content, "\xEF\xBF\xBD");
}

// The filter copies the options when it is constructed. Changes made to the handle afterwards, and
// freeing the handle, do not reach the filter.
TEST(CFilter, KeepsItsOwnCopyOfTheOptions) {
  OptionsPtr options(orvale_filter_options_new());
  orvale_filter_options_fmt4(options.get());
  FilterPtr filter(orvale_filter_new(options.get()));
  static const char* const stops[] = {"Hel"};
  // If this stop reached the filter, the exclusive stop "Hel" would cut the output before "Hello";
  // the expected text shows it did not.
  orvale_filter_options_with_exclusive_stops(options.get(), stops, 1);
  orvale_filter_options_remove_token(options.get(), "<|START_RESPONSE|>");
  // Freeing the handle before any write also shows the filter never reads from the handle later.
  options.reset();
  EXPECT_EQ(write(filter.get(), "<|START_RESPONSE|>Hello").content, "Hello");

  // Without options a filter passes everything through.
  FilterPtr plain(orvale_filter_new(nullptr));
  EXPECT_EQ(write(plain.get(), "<|START_RESPONSE|>Hello").content, "<|START_RESPONSE|>Hello");
}

// One captured call to the log handler. The texts are copied into strings, so they outlive the
// callback's pointers.
struct LogRecord {
  int32_t level;
  std::string target;
  std::string message;
};

// Callback with the handler's signature; user_data is the records vector given at registration.
void record_log(int32_t level, const char* target, const char* message, void* user_data) {
  static_cast<std::vector<LogRecord>*>(user_data)->push_back({level, target, message});
}

// Registers record_log, triggers a citation warning, removes the handler with NULL, and triggers
// the same warning again. Exactly one record is expected.
TEST(CLogHandler, ReceivesWarningsUntilRemoved) {
  std::vector<LogRecord> records;
  orvale_set_log_handler(record_log, &records);
  OptionsPtr options(orvale_filter_options_new());
  orvale_filter_options_fmt3(options.get());
  FilterPtr filter(orvale_filter_new(options.get()));
  // The result index x is not a number, which the citations filter reports as a warning.
  write(filter.get(), "<co>a</co: 0:[x]>");
  // Passing NULL for both arguments removes the handler, so the second write must add nothing to
  // records.
  orvale_set_log_handler(nullptr, nullptr);
  write(filter.get(), "<co>b</co: 0:[x]>");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, ORVALE_LOG_WARN);
  EXPECT_EQ(records[0].target, "zelvan_orvale::parsing::citations_filter");
  EXPECT_EQ(records[0].message, "Invalid citation result index");
}

}  // namespace
}  // namespace zelvan_orvale::testing
