// PyFilter: a core filter plus the label its representation shows. Calls
// that feed or flush the filter hold it exclusively; a call that re-enters
// the same filter (say, from a logging handler) raises instead of waiting.
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <utility>

#include "python_module/arguments.hpp"
#include "python_module/bindings.hpp"
#include "zelvan_orvale/parsing/filter.hpp"

namespace zelvan_orvale::python {
namespace {

namespace py = pybind11;
using parsing::Filter;
using parsing::FilterAggregatedResult;
using parsing::FilterOptions;

// The bound object holds the core filter, the label that __repr__ prints, and the flag
// ExclusiveUse sets while a feeding or flushing call runs.
struct PyFilter {
  Filter filter;
  std::string label;  // "fmt3", "fmt4", "fmt5" or "custom"
  // It is set only for the length of one guarded call; is_reasoning and __repr__ neither check nor
  // set it.
  bool in_use = false;
};

class ExclusiveUse {
 public:
  // It raises RuntimeError before touching the flag. A refused re-entrant call therefore leaves
  // the outer call's claim in place, and since a throwing constructor builds no object, this
  // guard's destructor never clears it.
  explicit ExclusiveUse(PyFilter& owner) : owner_(owner) {
    if (owner_.in_use) {
      PyErr_SetString(PyExc_RuntimeError, "PyFilter is already in use by another call");
      throw py::error_already_set();
    }
    owner_.in_use = true;
  }
  // It clears the flag on any exit, including when the filter call throws, so a failed call does
  // not lock the filter against later ones.
  ~ExclusiveUse() { owner_.in_use = false; }
  ExclusiveUse(const ExclusiveUse&) = delete;
  ExclusiveUse& operator=(const ExclusiveUse&) = delete;

  // The filter is reached only through a live guard, so any code that uses it this way holds the
  // claim.
  Filter& filter() { return owner_.filter; }

 private:
  PyFilter& owner_;
};

constexpr const char* kClassDoc =
    "Streaming filter for parsing Zelvan model outputs.\n"
    "\n"
    "Create filters using `PyFilterOptions` or factory methods.\n"
    "\n"
    "# Example with options\n"
    "\n"
    "```python\n"
    "options = PyFilterOptions().fmt4().with_chunk_size(4)\n"
    "filter = PyFilter(options)\n"
    "result = filter.process_full_text(\"<|START_RESPONSE|>Hello!<|END_RESPONSE|>\")\n"
    "assert result.content == \"Hello!\"\n"
    "```\n"
    "\n"
    "# Example with factory methods\n"
    "\n"
    "```python\n"
    "filter = PyFilter.fmt4()\n"
    "for token in [\"<|START_RESPONSE|>\", \"Hello\", \" there\", \"<|END_RESPONSE|>\"]:\n"
    "    result = filter.write_decoded(token)\n"
    "    if result.content:\n"
    "        print(result.content, end=\"\")\n"
    "filter.flush_partials()\n"
    "```";

constexpr const char* kProcessFullTextDoc =
    "process_full_text($self, text)\n--\n\n"
    "Process a complete model output string in one call.\n"
    "\n"
    "The library splits the text at special-token boundaries and writes it in\n"
    "those pieces, so every token ends a write, as it would in a token stream;\n"
    "tool calls in the result are fully accumulated.";

// Preset is a FilterOptions member such as fmt4, applied to default options before any given chunk
// size is set on top. For example, PyFilter.fmt4(chunk_size=4) runs options.fmt4(), then
// with_chunk_size(4), and labels the filter "fmt4". chunk_size=None keeps whatever size the preset
// left, and a negative value raises OverflowError in the Size converter.
template <FilterOptions& (FilterOptions::*Preset)()>
PyFilter preset_filter(std::optional<Size> chunk_size, const char* label) {
  FilterOptions options;
  (options.*Preset)();
  if (chunk_size) options.with_chunk_size(chunk_size->value);
  return PyFilter{parsing::new_filter(options), label};
}

}  // namespace

// Each docstring starts with a "name(args)\n--\n\n" line, from which Python's inspect reads the
// method's signature.
void bind_filter(py::module_& module) {
  std::string init_doc = std::string("__init__($self, options)\n--\n\n") + kClassDoc;
  py::class_<PyFilter>(module, "PyFilter", (std::string("PyFilter(options)\n--\n\n") + kClassDoc).c_str())
      .def(py::init([](const FilterOptions& options) { return PyFilter{parsing::new_filter(options), "custom"}; }),
           py::arg("options"), init_doc.c_str())
      .def_static(
          "fmt3", [](std::optional<Size> chunk_size) { return preset_filter<&FilterOptions::fmt3>(chunk_size, "fmt3"); },
          py::arg("chunk_size") = py::none(),
          "fmt3(chunk_size=None)\n--\n\n"
          "Create a filter for Fmt 3 format.\n\n# Arguments\n\n"
          "* `chunk_size` - Characters to buffer before emitting (default: 1)")
      .def_static(
          "fmt4", [](std::optional<Size> chunk_size) { return preset_filter<&FilterOptions::fmt4>(chunk_size, "fmt4"); },
          py::arg("chunk_size") = py::none(),
          "fmt4(chunk_size=None)\n--\n\n"
          "Create a filter for Fmt 4 format.\n\n# Arguments\n\n"
          "* `chunk_size` - Characters to buffer before emitting (default: 1)")
      .def_static(
          "fmt5", [](std::optional<Size> chunk_size) { return preset_filter<&FilterOptions::fmt5>(chunk_size, "fmt5"); },
          py::arg("chunk_size") = py::none(),
          "fmt5(chunk_size=None)\n--\n\n"
          "Create a filter for Fmt 5 format (zorl-tagged tool calls).\n\n# Arguments\n\n"
          "* `chunk_size` - Characters to buffer before emitting (default: 1)")
      .def("__repr__", [](const PyFilter& self) { return "PyFilter(\"" + self.label + "\")"; })
      .def(
          "write_decoded",
          [](PyFilter& self, const Text& decoded_token) {
            // This guard is named because the claim must last through both write_text and
            // aggregate. The returned result is built before the destructor clears the flag.
            ExclusiveUse use(self);
            // aggregate merges the outputs that write_text returns for this token into the single
            // result that Python receives.
            return parsing::aggregate(use.filter().write_text(decoded_token.value));
          },
          py::arg("decoded_token"),
          "write_decoded($self, decoded_token)\n--\n\nProcess a decoded token and return an aggregated result.")
      .def(
          "flush_partials", [](PyFilter& self) { return ExclusiveUse(self).filter().flush_partials(); },
          "flush_partials($self)\n--\n\nFlush any buffered partial outputs.")
      .def(
          "is_reasoning", [](const PyFilter& self) { return self.filter.is_reasoning(); },
          "is_reasoning($self)\n--\n\nWhether the filter is currently inside a reasoning block.")
      .def(
          "process_full",
          [](PyFilter& self, const TextList& token_strings) {
            // This guard is a temporary, which lives to the end of the full expression, so the
            // flag stays set for the whole process_full call. A non-list argument, or a list
            // holding a non-str, fails the TextList converter, and pybind11 then raises TypeError.
            return ExclusiveUse(self).filter().process_full(token_strings.values);
          },
          py::arg("token_strings"),
          "process_full($self, token_strings)\n--\n\n"
          "Process a complete output token-by-token and return a single result\n"
          "with fully accumulated tool calls.")
      .def(
          "process_full_text",
          [](PyFilter& self, const Text& text) { return ExclusiveUse(self).filter().process_full_text(text.value); },
          py::arg("text"), kProcessFullTextDoc)
      .def(
          "classify_content_chunks",
          [](PyFilter& self, const TextList& token_strings) {
            // This uses the same temporary-guard pattern as process_full. The chunks are the UTF-8
            // copies the TextList converter made, with lone surrogates already replaced.
            return ExclusiveUse(self).filter().classify_content_chunks(token_strings.values);
          },
          py::arg("token_strings"),
          "classify_content_chunks($self, token_strings)\n--\n\nClassify decoded chunks by whether they emit content.");
}

}  // namespace zelvan_orvale::python
