// Read-only result classes. Attributes holding lists build a new list of new
// objects on every access, so callers cannot change a result through them.
#include <pybind11/stl.h>

#include "python_module/bindings.hpp"
#include "zelvan_orvale/parsing/types.hpp"

namespace zelvan_orvale::python {
namespace {

namespace py = pybind11;
using parsing::AccumulatedToolCall;
using parsing::FilterAggregatedResult;
using parsing::FilterCitation;
using parsing::FilterToolParameter;
using parsing::SearchQueryDelta;
using parsing::Source;

// A getter that copies the member out.
template <class Record, class Field>
auto copy_of(Field Record::*member) {
  // The lambda captures the member pointer and returns record.*member by value. pybind11 then
  // converts that copy, so with stl.h a vector field becomes a fresh Python list of fresh objects
  // on each read. For example, two reads of result.citations give two unrelated lists.
  return [member](const Record& record) { return record.*member; };
}

// The class docstring of FilterAggregatedResult. The five read-only attributes defined in
// bind_results correspond to the split it describes.
constexpr const char* kAggregatedResultDoc =
    "Aggregated result from filter processing, separating content, reasoning,\n"
    "tool calls, citations, and search queries.";

// The example shows that value_delta carries the value's JSON text with its quotes: the string
// cats arrives as '"cats"', not as cats.
constexpr const char* kToolParameterDoc =
    "A parsed tool parameter update.\n"
    "\n"
    "When `stream_processed_params` is enabled, parameters are parsed into\n"
    "name-value pairs. The value is streamed incrementally as `value_delta`.\n"
    "\n"
    "```python\n"
    "options = PyFilterOptions().fmt4().stream_processed_params()\n"
    "result = PyFilter(options).process_full_text(\n"
    "    '<|START_ACTION|>[{\"tool_call_id\": \"0\", \"tool_name\": \"search\", '\n"
    "    '\"parameters\": {\"query\": \"cats\"}}]<|END_ACTION|>')\n"
    "param = result.tool_calls[0].processed_params[0]\n"
    "assert (param.name, param.value_delta) == (\"query\", '\"cats\"')\n"
    "```";

// The example's numbers come from counting characters: "Cats " is 5 characters, so "purr" starts
// at 5 and, being 4 long, ends at 9 exclusive. The citation tags themselves are not counted.
constexpr const char* kCitationDoc =
    "A citation parsed from the model output with source attribution.\n"
    "\n"
    "Citations indicate which parts of the generated text are grounded in specific\n"
    "source documents or tool results. The citation includes character indices that\n"
    "map to the position in the overall text output.\n"
    "\n"
    "# Format Support\n"
    "\n"
    "- **Legacy format**: `<co: 1,2>text</co: 1,2>` (single tool call, multiple results)\n"
    "- **FMT3+ format**: `<co>text</co: 0:[1,2],1:[0]>` (multiple tool calls with result indices)\n"
    "\n"
    "```python\n"
    "result = PyFilter.fmt3().write_decoded(\"Cats <co>purr</co: 0:[1]>\")\n"
    "citation = result.citations[0]\n"
    "assert (citation.start_index, citation.end_index, citation.text) == (5, 9, \"purr\")\n"
    "```";

// In the example, the sources text "0:[1,2]" gives one Source with tool_call_index 0 and
// tool_result_indices [1, 2].
constexpr const char* kSourceDoc =
    "Source attribution for a citation.\n"
    "\n"
    "This structure identifies which tool call and which specific results from that\n"
    "tool call are being cited. A single citation may reference multiple sources.\n"
    "\n"
    "```python\n"
    "result = PyFilter.fmt3().write_decoded(\"<co>purr</co: 0:[1,2]>\")\n"
    "source = result.citations[0].sources[0]\n"
    "assert (source.tool_call_index, source.tool_result_indices) == (0, [1, 2])\n"
    "```";

// The docstring states the lookup's behaviour; this file only copies the document_ids field out.
constexpr const char* kDocumentIdsDoc =
    "Original document identifiers aligned 1-to-1 with `tool_result_indices`.\n"
    "\n"
    "Resolved through the lookup table configured with\n"
    "`PyFilterOptions.with_message_history`. Empty when no lookup was\n"
    "configured; an index outside the table gives an empty string.";

// start_index and end_index form a half-open range, so end_index minus start_index is the cited
// length: 11 - 6 = 5 for "world".
constexpr const char* kStartIndexDoc =
    "Character index where the citation starts in the overall text output.\n"
    "For example, in \"Hello world\", if \"world\" is cited, `start_index` would be 6.";

constexpr const char* kEndIndexDoc =
    "Character index where the citation ends (exclusive) in the overall text output.\n"
    "For example, in \"Hello world\", if \"world\" is cited, `end_index` would be 11.";

}  // namespace

// None of the classes defines py::init, so Python cannot construct them. It only receives them
// from other bound functions, and no attribute has a setter.
void bind_results(py::module_& module) {
  // Source is registered before FilterCitation, and FilterToolParameter before
  // AccumulatedToolCall. Each nested type is therefore known to pybind11 when the getters
  // returning it are defined, so their generated signatures show the Python class names.
  py::class_<Source>(module, "Source", kSourceDoc)
      .def_property_readonly("tool_call_index", copy_of(&Source::tool_call_index),
                             "Index of the tool call that produced these results")
      .def_property_readonly("tool_result_indices", copy_of(&Source::tool_result_indices),
                             "Indices of specific results from this tool call")
      .def_property_readonly("document_ids", copy_of(&Source::document_ids), kDocumentIdsDoc);

  // text and sources are copied per read like every other attribute, so a citation's sources list
  // cannot be changed in place through this object.
  py::class_<FilterCitation>(module, "FilterCitation", kCitationDoc)
      .def_property_readonly("start_index", copy_of(&FilterCitation::start_index), kStartIndexDoc)
      .def_property_readonly("end_index", copy_of(&FilterCitation::end_index), kEndIndexDoc)
      .def_property_readonly("text", copy_of(&FilterCitation::text), "The actual cited text content")
      .def_property_readonly("sources", copy_of(&FilterCitation::sources),
                             "Source documents/results that ground this citation")
      .def_property_readonly("is_thinking", copy_of(&FilterCitation::is_thinking),
                             "True if this citation appears in a thinking/reasoning block");

  // Instances reach Python through AccumulatedToolCall.processed_params, whose getter copies them
  // out.
  py::class_<FilterToolParameter>(module, "FilterToolParameter", kToolParameterDoc)
      .def_property_readonly("name", copy_of(&FilterToolParameter::name), "Parameter name")
      .def_property_readonly("value_delta", copy_of(&FilterToolParameter::value_delta),
                             "Incremental parameter value (may be partial JSON)");

  // SearchQueryDelta objects come to Python through FilterAggregatedResult.search_queries.
  py::class_<SearchQueryDelta>(module, "SearchQueryDelta", "A search query delta extracted from the stream.")
      .def_property_readonly("index", copy_of(&SearchQueryDelta::index), "Index of this search query.")
      .def_property_readonly("text", copy_of(&SearchQueryDelta::text), "Search query text.");

  // arguments holds JSON text as a string. processed_params gives the parsed pairs only when the
  // filter was configured to stream them.
  py::class_<AccumulatedToolCall>(module, "AccumulatedToolCall", "A tool call accumulated from one or more deltas.")
      .def_property_readonly("index", copy_of(&AccumulatedToolCall::index), "Index of this tool call in the sequence.")
      .def_property_readonly("id", copy_of(&AccumulatedToolCall::id), "Tool call ID.")
      .def_property_readonly("name", copy_of(&AccumulatedToolCall::name), "Tool name.")
      .def_property_readonly("arguments", copy_of(&AccumulatedToolCall::arguments), "JSON-encoded arguments string.")
      .def_property_readonly("processed_params", copy_of(&AccumulatedToolCall::processed_params),
                             "Structured parameters (if `stream_processed_params` is enabled).");

  // The tool_calls docstring speaks of deltas or accumulated calls. The getter only copies
  // whatever the field holds, typed as the core declares it.
  py::class_<FilterAggregatedResult>(module, "FilterAggregatedResult", kAggregatedResultDoc)
      .def_property_readonly("content", copy_of(&FilterAggregatedResult::content), "Non-reasoning text content, if any.")
      .def_property_readonly("reasoning", copy_of(&FilterAggregatedResult::reasoning),
                             "Reasoning/thinking text content, if any.")
      .def_property_readonly("tool_calls", copy_of(&FilterAggregatedResult::tool_calls),
                             "Tool call deltas (streaming) or accumulated tool calls (unary).")
      .def_property_readonly("citations", copy_of(&FilterAggregatedResult::citations),
                             "Citations extracted from the text.")
      .def_property_readonly("search_queries", copy_of(&FilterAggregatedResult::search_queries),
                             "Search query deltas extracted from the stream.");
}

}  // namespace zelvan_orvale::python
