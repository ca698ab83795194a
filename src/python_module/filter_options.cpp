// PyFilterOptions: an immutable builder. Every method copies the options,
// applies one core operation to the copy and returns it as a new object.
#include "python_module/arguments.hpp"
#include "python_module/bindings.hpp"
#include "python_module/read_python.hpp"
#include "zelvan_orvale/parsing/options.hpp"
#include "zelvan_orvale/templating/render.hpp"

namespace zelvan_orvale::python {
namespace {

namespace py = pybind11;
using parsing::FilterOptions;

// Shared by two docstrings. bind_filter_options puts a different text-signature head before it for
// the class and for __init__, so this text must start with the description and carry no signature
// of its own.
constexpr const char* kClassDoc =
    "Configuration builder for creating filters.\n"
    "\n"
    "Use the builder pattern to configure filter behavior.\n"
    "\n"
    "```python\n"
    "options = PyFilterOptions().fmt3().with_chunk_size(10)\n"
    "filter = PyFilter(options)\n"
    "```";

// One argument-free builder method: its Python name, the core member that changes FilterOptions in
// place and returns a reference to it, and its docstring. The returned reference is ignored.
struct Operation {
  const char* name;
  // Only members with exactly this signature, taking nothing and returning FilterOptions&, can sit
  // in the table. A core setter with parameters needs its own def in bind_filter_options instead.
  FilterOptions& (FilterOptions::*apply)();
  const char* doc;  // text signature, then the docstring
};

// Each entry becomes one Python method, defined in this order. The Python name need not match the
// core member: rag calls handle_rag, and stream_tool_actions calls with_stream_tool_actions.
constexpr Operation kOperations[] = {
    {"fmt3", &FilterOptions::fmt3, "fmt3($self)\n--\n\nConfigure for Fmt 3 format."},
    {"fmt4", &FilterOptions::fmt4, "fmt4($self)\n--\n\nConfigure for Fmt 4 format."},
    {"fmt5", &FilterOptions::fmt5, "fmt5($self)\n--\n\nConfigure for Fmt 5 format (zorl-tagged tool calls)."},
    {"rag", &FilterOptions::handle_rag, "rag($self)\n--\n\nConfigure for RAG format."},
    {"multi_hop", &FilterOptions::handle_multi_hop, "multi_hop($self)\n--\n\nConfigure for multi-hop reasoning format."},
    {"search_query", &FilterOptions::handle_search_query,
     "search_query($self)\n--\n\nConfigure for search query extraction."},
    {"no_tools", &FilterOptions::no_tools,
     "no_tools($self)\n--\n\n"
     "Reasoning-only filter: tool markup is plain text, and bytes still held\n"
     "back when the reasoning end token arrives are flushed verbatim."},
    {"start_in_answer", &FilterOptions::start_in_answer,
     "start_in_answer($self)\n--\n\n"
     "Start parsing in grounded-answer (content) mode instead of the preset default."},
    {"with_left_trimmed", &FilterOptions::with_left_trimmed,
     "with_left_trimmed($self)\n--\n\nEnable left trimming of whitespace."},
    {"with_right_trimmed", &FilterOptions::with_right_trimmed,
     "with_right_trimmed($self)\n--\n\nEnable right trimming of whitespace."},
    {"stream_tool_actions", &FilterOptions::with_stream_tool_actions,
     "stream_tool_actions($self)\n--\n\nEnable streaming of tool actions."},
    {"stream_processed_params", &FilterOptions::with_stream_processed_params,
     "stream_processed_params($self)\n--\n\nEnable streaming of processed tool parameters."},
    {"stream_non_grounded_answer", &FilterOptions::with_stream_non_grounded_answer,
     "stream_non_grounded_answer($self)\n--\n\nEnable streaming of non-grounded answers."},
};

// The head of this docstring, up to the "--" line, is the text signature that inspect reads,
// because the module turns off pybind11's generated signatures.
constexpr const char* kDecodeXmlTextDoc =
    "zorl_decode_xml_text($self, enabled)\n--\n\n"
    "Enable or disable XML entity decoding for zorl parameter bodies.\n"
    "\n"
    "Does not change nested vs flat parsing. fmt5 defaults to false; pass\n"
    "`True` with `zorl_nested_xml(False)` for fmt5-strict.";

constexpr const char* kNestedXmlDoc =
    "zorl_nested_xml($self, enabled)\n--\n\n"
    "Enable or disable nested `<zorl:value>` zorl parameter parsing.\n"
    "\n"
    "Nested is the fmt5 default. Pass `False` for fmt5-no-escape; chain\n"
    "`zorl_decode_xml_text(True)` for fmt5-strict.";

// The signature head shows messages and documents as optional. The def at the end of
// bind_filter_options supplies py::none() for both, so the two must be changed together.
constexpr const char* kMessageHistoryDoc =
    "with_message_history($self, messages=None, documents=None)\n--\n\n"
    "Configure the parser with the `messages` and `documents` that will\n"
    "be rendered into the prompt, so it can resolve citation indices\n"
    "back to their original document identifiers.\n"
    "\n"
    "The parser walks the message history exactly the way the renderer\n"
    "does, builds a lookup table indexed by\n"
    "`[tool_call_index][tool_result_index]`, and uses it to populate\n"
    "`Source.document_ids` on every citation it emits.\n"
    "\n"
    "# Arguments\n"
    "\n"
    "* `messages` (optional, defaults to `[]`) \xE2\x80\x94 the same message shape\n"
    "  used for `render_fmt3` / `render_fmt4`.\n"
    "* `documents` (optional, defaults to `[]`) \xE2\x80\x94 top-level documents,\n"
    "  in the same shape used for rendering.\n"
    "\n"
    "This method is best-effort: template-shape mistakes in `messages`\n"
    "(missing `tool_call_id`, empty or duplicate `id`,\n"
    "`tool_calls` on a non-`chatbot` role) are the renderer's concern\n"
    "and do not raise here. Only argument deserialisation failures\n"
    "(e.g. `messages` isn't a list, an item is missing a required\n"
    "field) raise `ValueError`.\n"
    "\n"
    "# Example\n"
    "\n"
    "```python\n"
    "options = PyFilterOptions().fmt4().with_message_history(\n"
    "    messages=[{\"role\": \"user\", \"content\": [{\"type\": \"text\", \"text\": \"Compare them.\"}]}],\n"
    "    documents=[{\"id\": \"doc-a\", \"text\": \"...\"}, {\"id\": \"doc-b\", \"text\": \"...\"}],\n"
    ")\n"
    "# A citation of tool call 0, result 1, now carries document_ids [\"doc-b\"].\n"
    "```";

// A method that copies the receiver and applies `change(copy, arguments...)`.
template <class... Args, class Change>
auto copy_then(Change change) {
  // The receiver is taken by const reference and only a local copy is changed, then returned by
  // value as a new Python object. Args must be spelled out at each call because they are the
  // parameter types pybind11 exposes to Python.
  return [change](const FilterOptions& self, Args... args) {
    FilterOptions copy = self;
    // Each argument is taken by value and moved on, so a TextList's vector is handed to the change
    // without a further copy.
    change(copy, std::move(args)...);
    return copy;
  };
}

}  // namespace

// Registers the class, its constructor and repr, then the argument-free methods from kOperations,
// then the methods that take arguments. Every method goes through copy_then, so it returns a new
// object. For example, after b = a.fmt3(), a is unchanged.
void bind_filter_options(py::module_& module) {
  // Kept in a local std::string because only its c_str() is passed to the def below, and that
  // pointer must be alive at that call.
  std::string init_doc = std::string("__init__($self)\n--\n\n") + kClassDoc;
  // The class docstring carries a "PyFilterOptions()" head, so inspect reports the constructor's
  // signature on the class itself.
  py::class_<FilterOptions> options(module, "PyFilterOptions", (std::string("PyFilterOptions()\n--\n\n") + kClassDoc).c_str());
  // The repr shows no fields, so any two option sets print the same.
  options.def(py::init<>(), init_doc.c_str())
      .def("__repr__", [](const FilterOptions&) { return "PyFilterOptions(...)"; });
  for (const Operation& operation : kOperations) {
    // The member pointer is captured by value in the lambda, so each method calls its own table
    // entry on the copy.
    options.def(operation.name, copy_then<>([apply = operation.apply](FilterOptions& o) { (o.*apply)(); }), operation.doc);
  }
  // Each lambda unpacks the field of its parameter type (value or values) before calling the core
  // setter. noconvert() on the two bool setters makes pybind11 reject 0 or 1 instead of converting
  // them. In with_message_history, None for either argument becomes an empty vector. Otherwise
  // read_message_list or read_document_list raises ValueError before the core is called, and the
  // receiver is unchanged because only the copy was touched.
  options
      .def("with_chunk_size", copy_then<Size>([](FilterOptions& o, Size size) { o.with_chunk_size(size.value); }),
           py::arg("size"), "with_chunk_size($self, size)\n--\n\nSet the chunk size for output batching.")
      .def("with_inclusive_stops",
           copy_then<TextList>([](FilterOptions& o, TextList stops) { o.with_inclusive_stops(std::move(stops.values)); }),
           py::arg("stops"), "with_inclusive_stops($self, stops)\n--\n\nAdd inclusive stop sequences.")
      .def("with_exclusive_stops",
           copy_then<TextList>([](FilterOptions& o, TextList stops) { o.with_exclusive_stops(std::move(stops.values)); }),
           py::arg("stops"), "with_exclusive_stops($self, stops)\n--\n\nAdd exclusive stop sequences.")
      .def("zorl_decode_xml_text",
           copy_then<bool>([](FilterOptions& o, bool enabled) { o.with_zorl_decode_xml_text(enabled); }),
           py::arg("enabled").noconvert(), kDecodeXmlTextDoc)
      .def("zorl_nested_xml", copy_then<bool>([](FilterOptions& o, bool enabled) { o.with_zorl_nested_xml(enabled); }),
           py::arg("enabled").noconvert(), kNestedXmlDoc)
      .def("remove_token", copy_then<Text>([](FilterOptions& o, Text token) { o.remove_token(token.value); }),
           py::arg("token"), "remove_token($self, token)\n--\n\nRemove a special token from the token map.")
      .def("with_message_history",
           copy_then<py::object, py::object>([](FilterOptions& o, py::object messages, py::object documents) {
             // None is an empty list.
             templating::with_message_history(
                 o, messages.is_none() ? std::vector<templating::Message>{} : read_message_list(messages, "messages"),
                 documents.is_none() ? std::vector<templating::JsonObject>{} : read_document_list(documents, "documents"));
           }),
           py::arg("messages") = py::none(), py::arg("documents") = py::none(), kMessageHistoryDoc);
}

}  // namespace zelvan_orvale::python
