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
 *   during the call; nothing keeps a pointer into them. Every record returned
 *   by the library is the caller's until it is handed, as returned (outermost
 *   record, untouched counts), to its free function: CFilterResult to
 *   orvale_aggregated_result_free, CVisionResult to
 *   orvale_vision_generation_free, CRenderResult to orvale_render_result_free.
 *   Never free parts of a result yourself. Every free function accepts NULL.
 * - Input arrays: a NULL pointer or a count of 0 is an empty list, unless the
 *   field says otherwise.
 * - Enumerated values are int32_t codes (the ORVALE_ROLE_... macros and their
 *   kin). An optional one is followed by a `has_` flag; when the flag is
 *   false the code is not read.
 * - Handles (OrvaleFilterOptions, OrvaleFilter, OrvaleChatTemplate) live
 *   from their _new function to their _free function. One thread at a time
 *   per filter or options handle; any number at once per chat template
 *   handle, which never changes; different handles and all results may be
 *   used on different threads.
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

/* CSource and CFilterCitation also describe the citations of a chatbot
   message given to the render functions. */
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
  const char *text; /* the cited text: never NULL in results; NULL reads as "" on input */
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

/* ---- Prompt rendering -------------------------------------------------- */

/* Message roles. */
#define ORVALE_ROLE_UNKNOWN 0
#define ORVALE_ROLE_SYSTEM 1
#define ORVALE_ROLE_USER 2
#define ORVALE_ROLE_CHATBOT 3
#define ORVALE_ROLE_TOOL 4

/* Content item types. */
#define ORVALE_CONTENT_UNKNOWN 0
#define ORVALE_CONTENT_TEXT 1
#define ORVALE_CONTENT_THINKING 2
#define ORVALE_CONTENT_IMAGE 3
#define ORVALE_CONTENT_DOCUMENT 4
#define ORVALE_CONTENT_MULTIPART 5

#define ORVALE_SAFETY_MODE_UNKNOWN 0
#define ORVALE_SAFETY_MODE_NONE 1
#define ORVALE_SAFETY_MODE_STRICT 2
#define ORVALE_SAFETY_MODE_CONTEXTUAL 3

#define ORVALE_CITATION_QUALITY_UNKNOWN 0
#define ORVALE_CITATION_QUALITY_OFF 1
#define ORVALE_CITATION_QUALITY_ON 2

#define ORVALE_GROUNDING_UNKNOWN 0
#define ORVALE_GROUNDING_ENABLED 1
#define ORVALE_GROUNDING_DISABLED 2

#define ORVALE_REASONING_UNKNOWN 0
#define ORVALE_REASONING_ENABLED 1
#define ORVALE_REASONING_DISABLED 2

/* Conversation records: input only, the caller's. A code outside its table
   makes the render call fail with an error naming the field and the code.
   Texts are read leniently (invalid UTF-8 becomes U+FFFD); a required text
   given as NULL reads as "". Fields holding JSON text are read as a JSON
   object; what other text gives is said at each field (text nested more
   than 264 levels deep is not read and counts as non-JSON; rendering refuses
   values nested more than 256 levels deep). */

typedef struct CImage {
  const char *template_placeholder; /* the text standing for the image in the prompt */
} CImage;

/* One content item; its payload sits in the field named after its type. */
typedef struct CContent {
  int32_t type;          /* ORVALE_CONTENT_... */
  const char *text;      /* NULL: absent */
  const char *thinking;  /* NULL: absent */
  const CImage *image;   /* NULL: absent */
  const char *document;  /* JSON object; NULL, other JSON or non-JSON: absent */
  /* Parts of a multipart item. Unlike other arrays, NULL means absent while
     a non-NULL pointer with count 0 is an empty list. Parts are read two
     levels deep: a part cannot be multipart itself (rendering fails saying
     so), and what lies below is not read. */
  const struct CContent *multipart;
  size_t multipart_count;
} CContent;

typedef struct CToolCall {
  const char *id;
  const char *name;
  const char *parameters; /* the arguments as JSON text, passed on as text */
} CToolCall;

typedef struct CMessage {
  int32_t role; /* ORVALE_ROLE_... */
  const CContent *content;
  size_t content_count;
  const CToolCall *tool_calls; /* calls a chatbot message made */
  size_t tool_calls_count;
  const char *tool_call_id; /* for a tool message: the call it answers; NULL: absent */
  const CFilterCitation *citations; /* of a chatbot message; document ids are empty */
  size_t citations_count;
} CMessage;

/* A tool offered to the model. */
typedef struct CTool {
  const char *name;
  const char *description;
  const char *parameters; /* JSON schema object; NULL, other JSON or non-JSON: {} */
} CTool;

/* Shared meaning of the render option fields:
   - documents: each a JSON object; a NULL element, other JSON or non-JSON
     text gives an empty document.
   - template_id: a built-in Jinja template by id, read only with use_jinja
     (fmt5: always); NULL: none.
   - template: Liquid text, used when use_jinja is false; "" or NULL keeps the
     built-in one. template_jinja: Jinja text; "" or NULL keeps the built-in
     default. Both must be valid UTF-8; otherwise the call fails with an
     "internal error: " text.
   - additional_template_fields: JSON object of extra template variables
     (the library's own variables win); NULL, other JSON or non-JSON: none.
   - escaped_special_tokens: JSON object mapping a token text to its
     replacement in caller texts; entries whose value is not a string are
     dropped; NULL, other JSON or non-JSON: no escaping.
   - Other texts (dev_instruction, ..., json_schema): NULL is absent. */

typedef struct CRenderFmt3Options {
  const CMessage *messages;
  size_t messages_count;
  const char *template_id;
#ifdef __cplusplus
  const char *template_; /* `template` is a keyword in C++; same place and type */
#else
  const char *template;
#endif
  const char *template_jinja;
  bool use_jinja;
  const char *dev_instruction;
  const char *const *documents;
  size_t documents_count;
  const CTool *available_tools;
  size_t available_tools_count;
  int32_t safety_mode; /* ORVALE_SAFETY_MODE_...; absent without the flag */
  bool has_safety_mode;
  int32_t citation_quality; /* ORVALE_CITATION_QUALITY_...; on without the flag */
  bool has_citation_quality;
  int32_t reasoning_type; /* ORVALE_REASONING_...; absent without the flag */
  bool has_reasoning_type;
  bool skip_preamble;
  const char *response_prefix;
  const char *json_schema;
  bool json_mode;
  const char *additional_template_fields;
  const char *escaped_special_tokens;
} CRenderFmt3Options;

typedef struct CRenderFmt4Options {
  const CMessage *messages;
  size_t messages_count;
  const char *template_id;
#ifdef __cplusplus
  const char *template_; /* `template` is a keyword in C++; same place and type */
#else
  const char *template;
#endif
  const char *template_jinja;
  bool use_jinja;
  const char *dev_instruction;
  const char *platform_instruction;
  const char *const *documents;
  size_t documents_count;
  const CTool *available_tools;
  size_t available_tools_count;
  int32_t grounding; /* ORVALE_GROUNDING_...; enabled without the flag */
  bool has_grounding;
  int32_t reasoning_type; /* ORVALE_REASONING_...; absent without the flag */
  bool has_reasoning_type;
  const char *response_prefix;
  const char *json_schema;
  bool json_mode;
  const char *additional_template_fields;
  const char *escaped_special_tokens;
} CRenderFmt4Options;

/* Where the text of a chat template's `{% generation %}` block lies in a
   rendered text: byte offsets, end exclusive. */
typedef struct CGenerationSpan {
  size_t start;
  size_t end;
} CGenerationSpan;

/* Exactly one of result and error is non-NULL. The caller's until handed to
   orvale_render_result_free. */
typedef struct CRenderResult {
  const char *result; /* the prompt */
  const char *error;
  /* orvale_chat_template_render_with_generation_spans only (elsewhere NULL
     and 0): the spans of the generation blocks' text in `result`, in output
     order. */
  const CGenerationSpan *generation_spans;
  size_t generation_spans_count;
} CRenderResult;

/* Render one prompt from `options`, which is only read during the call.
   Never NULL. Errors: "null options pointer"; a code
   outside its table; the library's render errors by their text ("Template
   validation error: ...", "Template parsing error: ...", ...); "result
   contained null bytes" for a prompt that no C string can hold. */
ORVALE_API CRenderResult *orvale_render_fmt3(const CRenderFmt3Options *options) ORVALE_NOEXCEPT;
ORVALE_API CRenderResult *orvale_render_fmt4(const CRenderFmt4Options *options) ORVALE_NOEXCEPT;
/* Jinja only: a Liquid `template` fails unless template_id or
   template_jinja chooses a template, and is ignored then. */
ORVALE_API CRenderResult *orvale_render_fmt5(const CRenderFmt4Options *options) ORVALE_NOEXCEPT;
ORVALE_API void orvale_render_result_free(CRenderResult *result) ORVALE_NOEXCEPT;

/* ---- Chat templates ---------------------------------------------------- */

/* Any model's chat template, rendered in the environment chat hosts build:
   Jinja with Python Jinja2's semantics, sandboxed, trim_blocks and
   lstrip_blocks, no trailing newline, no autoescaping, lenient undefined
   values, loop controls, the `{% generation %}` block, raise_exception and
   strftime_now, and tojson as json.dumps(x, ensure_ascii=False) with its
   keyword arguments.

   A handle lives from orvale_chat_template_new to orvale_chat_template_free
   and never changes in between: unlike filter handles, any number of
   threads may render one handle at once. */
typedef struct OrvaleChatTemplate OrvaleChatTemplate;

/* A local wall-clock time, as strftime_now formats it. */
typedef struct CLocalTime {
  int32_t year;
  int32_t month; /* 1 to 12 */
  int32_t day;
  int32_t hour;
  int32_t minute;
  int32_t second;
} CLocalTime;

/* Parses `source` (valid UTF-8) once. `now`, read during the call only, is
   the fixed instant strftime_now formats (years 1 to 9999, each field in its
   range; a day past the month's end rolls over); NULL: the local time
   whenever the template renders. Never NULL: a template that cannot be parsed gives a
   handle that holds the error (see orvale_chat_template_error), whose
   renders fail with it. */
ORVALE_API OrvaleChatTemplate *orvale_chat_template_new(const char *source, const CLocalTime *now) ORVALE_NOEXCEPT;
/* NULL when the template was parsed; else why not, e.g.
   "TemplateSyntaxError: unexpected '}' (line 3)". The text is the handle's,
   valid until it is freed. */
ORVALE_API const char *orvale_chat_template_error(const OrvaleChatTemplate *chat_template) ORVALE_NOEXCEPT;
/* Renders with the members of the JSON object `variables_json` as the
   template's variables, in their order (NULL: none). Never NULL. Errors:
   "null chat template pointer"; the handle's parse error; "Invalid
   variables: ..." for text that is not a JSON object (nested at most 512
   levels); the template's error as Jinja2 names it, with its message and
   line ("UndefinedError: 'x' is undefined (line 3)", "TemplateError: ..."
   from raise_exception); "result contained null bytes". */
ORVALE_API CRenderResult *orvale_chat_template_render(const OrvaleChatTemplate *chat_template,
                                                      const char *variables_json) ORVALE_NOEXCEPT;
/* The same, with the result's generation_spans filled. A block's text is
   reported where it lands: where it is written, or, when a macro, a call
   block's caller, a set or filter block, self.name() or a recursive loop's
   call captured it, wherever that captured text is printed unchanged (once
   each time). Captured text changed before it is printed (a filter, `~`,
   `+`, slicing), or never printed, gives no span; a block inside another
   gives none of its own; a block that wrote nothing gives an empty span. */
ORVALE_API CRenderResult *orvale_chat_template_render_with_generation_spans(const OrvaleChatTemplate *chat_template,
                                                                           const char *variables_json) ORVALE_NOEXCEPT;
ORVALE_API void orvale_chat_template_free(OrvaleChatTemplate *chat_template) ORVALE_NOEXCEPT;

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
