/*
 * zelvan_orvale C interface (libzelvan_orvale.so). Usable from C99 and C++.
 *
 * Conventions
 * - Text is NUL-terminated UTF-8. Input text is decoded leniently: each
 *   invalid sequence reaches the library as U+FFFD. Each piece written to a
 *   filter is decoded by itself, so write whole characters.
 * - Arrays are a pointer followed by a `_count`. In output records an empty
 *   array is always NULL with count 0.
 * - Ownership: input records and strings stay the caller's and are only read
 *   during the call. Every record returned by the library is the caller's
 *   until it is handed, as returned (outermost record, untouched counts), to
 *   its free function: CFilterResult to orvale_aggregated_result_free,
 *   CVisionResult to orvale_vision_generation_free. Never free parts of a
 *   result yourself. Every free function accepts NULL.
 * - Handles (OrvaleFilterOptions, OrvaleFilter) live from their _new function
 *   to their _free function. One thread at a time per handle; different
 *   handles and all results may be used on different threads.
 * - Errors are values: functions that return a result record report failures
 *   in its `error` text. An unexpected failure inside the library is reported
 *   the same way, with an error text starting "internal error: ".
 */
#ifndef ZELVAN_ORVALE_ORVALE_H
#define ZELVAN_ORVALE_ORVALE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__) || defined(__clang__)
#define ORVALE_API __attribute__((visibility("default")))
#else
#define ORVALE_API
#endif

/* Nothing throws across this interface; C++ callers see that in the type. */
#ifdef __cplusplus
#define ORVALE_NOEXCEPT noexcept
#else
#define ORVALE_NOEXCEPT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Filter results ---------------------------------------------------- */

typedef struct CSource {
  size_t tool_call_index;
  /* Indices of the cited results of that tool call. */
  const size_t *tool_result_indices;
  size_t tool_result_indices_count;
} CSource;

typedef struct CFilterCitation {
  /* Positions in Unicode code points from the start of the current answer
     or reasoning section; end_index is exclusive. */
  size_t start_index;
  size_t end_index;
  const char *text; /* the cited text, never NULL */
  const CSource *sources;
  size_t sources_count;
  bool is_thinking; /* the citation lies in reasoning text */
} CFilterCitation;

typedef struct CFilterToolParameter {
  const char *name;
  const char *value_delta; /* JSON text of the value, possibly partial */
} CFilterToolParameter;

typedef struct CAccumulatedToolCall {
  size_t index; /* position of the call in the output */
  const char *id;
  const char *name;
  const char *arguments; /* raw parameters JSON text as accumulated */
  const CFilterToolParameter *processed_params;
  size_t processed_params_count;
} CAccumulatedToolCall;

typedef struct CSearchQueryDelta {
  size_t index;
  const char *text;
} CSearchQueryDelta;

/* What one write (or the final flush) completed. */
typedef struct CFilterAggregatedResult {
  const char *content;   /* non-reasoning text; NULL when there was none */
  const char *reasoning; /* reasoning text; NULL when there was none */
  const CAccumulatedToolCall *tool_calls;
  size_t tool_calls_count;
  const CFilterCitation *citations;
  size_t citations_count;
  const CSearchQueryDelta *search_queries;
  size_t search_queries_count;
} CFilterAggregatedResult;

/* Exactly one of the two is non-NULL. */
typedef struct CFilterResult {
  const CFilterAggregatedResult *result;
  const char *error;
} CFilterResult;

/* ---- Filter options ---------------------------------------------------- */

/* Opaque handles. */
typedef struct OrvaleFilterOptions OrvaleFilterOptions;
typedef struct OrvaleFilter OrvaleFilter;

/* Default options: every write handed over at once, no special tokens, text
   passed through as content. Never NULL. */
ORVALE_API OrvaleFilterOptions *orvale_filter_options_new(void) ORVALE_NOEXCEPT;
ORVALE_API void orvale_filter_options_free(OrvaleFilterOptions *options) ORVALE_NOEXCEPT;

/* Presets and setters change the options in place; each does nothing when
   `options` is NULL. Presets add the tokens and flags of one output format
   to what is there, so the order of calls matters. */
ORVALE_API void orvale_filter_options_fmt3(OrvaleFilterOptions *options) ORVALE_NOEXCEPT;
ORVALE_API void orvale_filter_options_fmt4(OrvaleFilterOptions *options) ORVALE_NOEXCEPT;
ORVALE_API void orvale_filter_options_fmt5(OrvaleFilterOptions *options) ORVALE_NOEXCEPT;
ORVALE_API void orvale_filter_options_handle_rag(OrvaleFilterOptions *options) ORVALE_NOEXCEPT;
ORVALE_API void orvale_filter_options_handle_multi_hop(OrvaleFilterOptions *options) ORVALE_NOEXCEPT;
ORVALE_API void orvale_filter_options_handle_search_query(OrvaleFilterOptions *options) ORVALE_NOEXCEPT;

/* Number of writes collected before their text is handed over; 0 and 1 both
   mean every write. */
ORVALE_API void orvale_filter_options_with_chunk_size(OrvaleFilterOptions *options, size_t size) ORVALE_NOEXCEPT;
ORVALE_API void orvale_filter_options_with_left_trimmed(OrvaleFilterOptions *options) ORVALE_NOEXCEPT;
ORVALE_API void orvale_filter_options_with_right_trimmed(OrvaleFilterOptions *options) ORVALE_NOEXCEPT;
ORVALE_API void orvale_filter_options_stream_tool_actions(OrvaleFilterOptions *options) ORVALE_NOEXCEPT;
ORVALE_API void orvale_filter_options_stream_processed_params(OrvaleFilterOptions *options) ORVALE_NOEXCEPT;
ORVALE_API void orvale_filter_options_stream_non_grounded_answer(OrvaleFilterOptions *options) ORVALE_NOEXCEPT;
ORVALE_API void orvale_filter_options_zorl_decode_xml_text(OrvaleFilterOptions *options, bool enabled) ORVALE_NOEXCEPT;
ORVALE_API void orvale_filter_options_zorl_nested_xml(OrvaleFilterOptions *options, bool enabled) ORVALE_NOEXCEPT;

/* Removes a special token (not a stop sequence); nothing when `token` is
   NULL or not a special token. */
ORVALE_API void orvale_filter_options_remove_token(OrvaleFilterOptions *options, const char *token) ORVALE_NOEXCEPT;

/* Replace the stop list with the `count` strings of `stops` (count 0 empties
   it); nothing when `stops` is NULL. NULL elements are skipped. Inclusive
   stops are emitted, exclusive ones are not. */
ORVALE_API void orvale_filter_options_with_inclusive_stops(OrvaleFilterOptions *options,
                                                           const char *const *stops, size_t count) ORVALE_NOEXCEPT;
ORVALE_API void orvale_filter_options_with_exclusive_stops(OrvaleFilterOptions *options,
                                                           const char *const *stops, size_t count) ORVALE_NOEXCEPT;

/* ---- Filters ----------------------------------------------------------- */

/* A new filter built from a copy of the options (NULL: default options). The
   options handle stays the caller's and may be freed or changed at once.
   Never NULL. */
ORVALE_API OrvaleFilter *orvale_filter_new(const OrvaleFilterOptions *options) ORVALE_NOEXCEPT;
ORVALE_API void orvale_filter_free(OrvaleFilter *filter) ORVALE_NOEXCEPT;

/* Writes one decoded piece of model output and returns what this write
   completed. NULL when `filter` or `text` is NULL. */
ORVALE_API CFilterResult *orvale_filter_write_decoded(OrvaleFilter *filter, const char *text) ORVALE_NOEXCEPT;

/* The end of the output: returns what the filter still held back and stops
   it. NULL when `filter` is NULL. */
ORVALE_API CFilterResult *orvale_filter_flush_partials(OrvaleFilter *filter) ORVALE_NOEXCEPT;

ORVALE_API void orvale_aggregated_result_free(CFilterResult *result) ORVALE_NOEXCEPT;

/* ---- Vision answers ---------------------------------------------------- */

#define ORVALE_VISION_SEGMENT_TEXT 0
#define ORVALE_VISION_SEGMENT_ELEMENT 1

typedef struct CVisionBBox {
  int32_t top_left_x;
  int32_t top_left_y;
  int32_t bottom_right_x;
  int32_t bottom_right_y;
} CVisionBBox;

typedef struct CVisionElement {
  const char *type;        /* never NULL, may be empty */
  const CVisionBBox *bbox; /* NULL when absent */
  const char *description; /* NULL when absent */
  const char *title;       /* NULL when absent */
  const char *html;        /* NULL when absent */
} CVisionElement;

typedef struct CVisionSegment {
  int32_t kind;                   /* ORVALE_VISION_SEGMENT_TEXT or _ELEMENT */
  const char *text;               /* text segments only, else NULL */
  const CVisionElement *element;  /* element segments only, else NULL */
} CVisionSegment;

typedef struct CVisionGeneration {
  const CVisionSegment *segments; /* in the order of the answer */
  size_t segments_count;
} CVisionGeneration;

/* Exactly one of the two is non-NULL. */
typedef struct CVisionResult {
  const CVisionGeneration *generation;
  const char *error;
} CVisionResult;

/* Parses a whole vision answer ("[visual_element]" blocks of "key: value"
   lines between plain text). The text must be valid UTF-8. Never NULL. */
ORVALE_API CVisionResult *orvale_parse_vision_generation(const char *text) ORVALE_NOEXCEPT;
ORVALE_API void orvale_vision_generation_free(CVisionResult *result) ORVALE_NOEXCEPT;

/* ---- Diagnostics ------------------------------------------------------- */

#define ORVALE_LOG_ERROR 1
#define ORVALE_LOG_WARN 2
#define ORVALE_LOG_INFO 3
#define ORVALE_LOG_DEBUG 4
#define ORVALE_LOG_TRACE 5

/* Receives the library's diagnostics, for example "zelvan_orvale::parsing::filter"
   warnings about malformed citations. The strings are valid only during the
   call. Called on the thread that made the library call, so it must be safe
   to call from every thread that uses the library. */
typedef void (*OrvaleLogCallback)(int32_t level, const char *target, const char *message, void *user_data);

/* Installs the process-wide handler, replacing any earlier one; NULL removes
   it. Without a handler, diagnostics go nowhere. */
ORVALE_API void orvale_set_log_handler(OrvaleLogCallback callback, void *user_data) ORVALE_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* ZELVAN_ORVALE_ORVALE_H */
