/* Streams two model outputs through the stream filter of libzelvan_orvale,
 * piece by piece as a decoder would produce them, and prints what each write
 * completed. The library's warnings go to standard error. */
#include <stdio.h>

#include "zelvan_orvale/orvale.h"

/* Log callback that main registers with NULL user data, which it ignores; writing to standard
   error keeps standard output for the filter's results. */
static void print_log(int32_t level, const char *target, const char *message, void *user_data) {
  (void)user_data;
  fprintf(stderr, "log level %d, %s: %s\n", (int)level, target, message);
}

/* Prints only what this result carries: reasoning and content are skipped when NULL, and each loop
   prints nothing when its count is 0. Each processed parameter shows only the value text that this
   result added, not the whole value. */
static void print_result(const CFilterAggregatedResult *result) {
  size_t i, j, k;
  if (result->reasoning != NULL) printf("  reasoning: \"%s\"\n", result->reasoning);
  if (result->content != NULL) printf("  content: \"%s\"\n", result->content);
  for (i = 0; i < result->tool_calls_count; ++i) {
    const CAccumulatedToolCall *call = &result->tool_calls[i];
    printf("  tool call %zu: id \"%s\", name \"%s\", arguments \"%s\"\n", call->index, call->id, call->name,
           call->arguments);
    for (j = 0; j < call->processed_params_count; ++j) {
      printf("    parameter \"%s\": %s\n", call->processed_params[j].name, call->processed_params[j].value_delta);
    }
  }
  /* Citation offsets print as a half-open range; each source names one tool call and the indices
     of that call's results that the citation draws on. */
  for (i = 0; i < result->citations_count; ++i) {
    const CFilterCitation *citation = &result->citations[i];
    printf("  citation [%zu, %zu) \"%s\"%s\n", citation->start_index, citation->end_index, citation->text,
           citation->is_thinking ? " (in reasoning)" : "");
    for (j = 0; j < citation->sources_count; ++j) {
      printf("    source: tool call %zu, results", citation->sources[j].tool_call_index);
      for (k = 0; k < citation->sources[j].tool_result_indices_count; ++k) {
        printf(" %zu", citation->sources[j].tool_result_indices[k]);
      }
      printf("\n");
    }
  }
  for (i = 0; i < result->search_queries_count; ++i) {
    printf("  search query %zu: \"%s\"\n", result->search_queries[i].index, result->search_queries[i].text);
  }
}

/* Prints and releases one result; returns 0 when it held an error. */
static int consume(CFilterResult *result) {
  /* The aggregated record in result->result is read only when error is NULL. */
  int ok = result->error == NULL;
  if (ok) {
    print_result(result->result);
  } else {
    printf("  error: %s\n", result->error);
  }
  /* Freed on both paths, so the caller must not touch the result afterwards. */
  orvale_aggregated_result_free(result);
  return ok;
}

static int stream(const char *title, const OrvaleFilterOptions *options, const char *const *pieces, size_t count) {
  /* A fresh filter per stream keeps the state of one turn out of the next; the options handle is
     only borrowed here, and main frees it after both streams. */
  OrvaleFilter *filter = orvale_filter_new(options);
  int ok = 1;
  size_t i;
  printf("%s\n", title);
  for (i = 0; i < count; ++i) {
    printf("write \"%s\"\n", pieces[i]);
    /* Every piece is still written after a failure, since &= only records the failure. */
    ok &= consume(orvale_filter_write_decoded(filter, pieces[i]));
  }
  printf("flush\n");
  /* The flush releases text the filter still holds back to look ahead, which no further write will
     complete. */
  ok &= consume(orvale_filter_flush_partials(filter));
  orvale_filter_free(filter);
  return ok;
}

int main(void) {
  static const char *const tool_turn[] = {
      "<|START_THINKING|>", "The user asks about cats.", " I will search.", "<|END_THINKING|>",
      "<|START_ACTION|>",   "[{\"tool_call_id\": \"0\", \"tool_name\": \"search\", ",
      "\"parameters\": {\"query\": \"cats\"}}]", "<|END_ACTION|>",
  };
  static const char *const answer_turn[] = {
      "<|START_RESPONSE|>", "Cats <co>purr</co: 0:[1]>", " and <co>sleep</co: 0:[x]>", " a lot.",
      "<|END_RESPONSE|>",   "ignored",
  };
  OrvaleFilterOptions *options = orvale_filter_options_new();
  int ok;

  /* Installed before any filter exists so that warnings from every write reach print_log; main
     clears it again before returning. */
  orvale_set_log_handler(print_log, NULL);
  orvale_filter_options_fmt4(options);
  orvale_filter_options_stream_processed_params(options);
  ok = stream("== a turn that calls a tool", options, tool_turn, sizeof tool_turn / sizeof tool_turn[0]);
  ok &= stream("== an answer with citations", options, answer_turn, sizeof answer_turn / sizeof answer_turn[0]);
  orvale_filter_options_free(options);
  orvale_set_log_handler(NULL, NULL);
  return ok ? 0 : 1;
}
