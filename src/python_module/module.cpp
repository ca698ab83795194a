// The extension module zelvan_orvale: thin bindings over the core, which
// convert the arguments, call the core once and convert the result back.
#include <initializer_list>

#include "python_module/bindings.hpp"

namespace {

namespace py = pybind11;

// The module's public names, in the order they are listed.
constexpr std::initializer_list<const char*> kPublicNames = {
    "PyFilterOptions", "PyFilter",    "AccumulatedToolCall", "FilterAggregatedResult", "SearchQueryDelta",
    "render_fmt3",     "render_fmt4", "render_fmt5",         "parse_vision_generation",
    "ChatTemplate",    "TemplateError", "TemplateSyntaxError", "TemplateAssertionError", "TemplateRuntimeError",
    "UndefinedError",  "SecurityError", "ResourceLimitError",
};

// Classes met only inside results; not module attributes.
constexpr std::initializer_list<const char*> kResultOnlyNames = {"FilterCitation", "FilterToolParameter", "Source"};

// pybind11 adds each class to the module when it is created. The result
// classes come first, so that the argument-error messages of the methods that
// return them can name them; re-adding the public names afterwards puts them
// in their listed order.
void arrange(py::module_& module) {
  for (const char* name : kResultOnlyNames) {
    // pybind11 holds its classes weakly: keep one reference for the life of
    // the process, as the module would.
    py::object(module.attr(name)).inc_ref();
    py::delattr(module, name);
  }
  for (const char* name : kPublicNames) {
    py::object value = module.attr(name);
    py::delattr(module, name);
    py::setattr(module, name, value);
  }
}

}  // namespace

PYBIND11_MODULE(zelvan_orvale, module) {
  namespace python = zelvan_orvale::python;
  // Docstrings carry their own text signatures ("name(args)\n--\n\n"), which
  // Python's inspect reads; pybind11's generated ones would hide them.
  py::options options;
  options.disable_function_signatures();
  module.doc() = "";
  python::bind_results(module);
  python::bind_filter_options(module);
  python::bind_filter(module);
  python::bind_render(module);
  python::bind_vision(module);
  python::bind_chat_template(module);
  python::use_method_descriptors(module.attr("PyFilterOptions"));
  python::use_method_descriptors(module.attr("PyFilter"));
  python::use_method_descriptors(module.attr("ChatTemplate"));
  arrange(module);
  python::install_internal_failure_translator();
  python::install_log_forwarding();
}
