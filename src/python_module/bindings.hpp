// The parts of the extension module, each registered by one function.
#pragma once

#include <pybind11/pybind11.h>

namespace zelvan_orvale::python {

void bind_results(pybind11::module_& module);
void bind_filter_options(pybind11::module_& module);
void bind_filter(pybind11::module_& module);
void bind_render(pybind11::module_& module);
void bind_vision(pybind11::module_& module);
// ChatTemplate and Jinja2's exception classes.
void bind_chat_template(pybind11::module_& module);

// Turns the instance methods of a bound class into method descriptors that
// Python's inspect reads correctly. Call it after the class's last def().
void use_method_descriptors(pybind11::handle cls);

// Exceptions from the core that no binding expects become the module's
// internal-failure exception, a direct subclass of BaseException.
void install_internal_failure_translator();

// Library diagnostics go to Python's logging under "zelvan_orvale.<...>".
void install_log_forwarding();

}  // namespace zelvan_orvale::python
