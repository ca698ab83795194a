// How the core's failures and diagnostics reach Python.
#include <string>
#include <string_view>

#include "python_module/bindings.hpp"
#include "zelvan_orvale/log.hpp"

namespace zelvan_orvale::python {
namespace {

namespace py = pybind11;

// Created once and kept for the life of the process.
PyObject* internal_failure_type = nullptr;

int python_level(log::Level level) {
  switch (level) {
    case log::Level::Error: return 40;
    case log::Level::Warn: return 30;
    case log::Level::Info: return 20;
    case log::Level::Debug: return 10;
    case log::Level::Trace: return 5;
  }
  return 0;
}

// "zelvan_orvale::parsing::filter" -> "zelvan_orvale.parsing.filter"
std::string logger_name(std::string_view target) {
  std::string name;
  for (std::size_t pos = 0; pos < target.size(); ++pos) {
    if (target.compare(pos, 2, "::") == 0) {
      name.push_back('.');
      ++pos;
    } else {
      name.push_back(target[pos]);
    }
  }
  return name;
}

// Diagnostics are written from inside module calls, which hold the GIL. A
// message from any other thread is dropped: calling into Python without the
// GIL is not allowed.
void forward(log::Level level, std::string_view target, std::string_view message) {
  if (!Py_IsInitialized() || !PyGILState_Check()) return;
  try {
    py::object logger = py::module_::import("logging").attr("getLogger")(logger_name(target));
    auto text = py::reinterpret_steal<py::str>(
        PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
    if (!text) throw py::error_already_set();
    logger.attr("log")(python_level(level), text);
  } catch (py::error_already_set& error) {
    error.discard_as_unraisable("zelvan_orvale log forwarding");
  }
}

}  // namespace

void install_internal_failure_translator() {
  internal_failure_type = PyErr_NewExceptionWithDoc(
      "zelvan_orvale.InternalError", "An unexpected failure inside zelvan_orvale; the call did not complete.",
      PyExc_BaseException, nullptr);
  if (internal_failure_type == nullptr) throw py::error_already_set();
  py::register_local_exception_translator([](std::exception_ptr failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const py::error_already_set&) {
      throw;  // Python errors raised on purpose keep their type
    } catch (const py::builtin_exception&) {
      throw;
    } catch (const std::bad_alloc&) {
      throw;  // MemoryError
    } catch (const std::exception& error) {
      PyErr_SetString(internal_failure_type, error.what());
    } catch (...) {
      PyErr_SetString(internal_failure_type, "unknown error");
    }
  });
}

void install_log_forwarding() {
  py::module_ logging = py::module_::import("logging");
  // The convention for libraries: silent unless the application configures logging.
  logging.attr("getLogger")("zelvan_orvale").attr("addHandler")(logging.attr("NullHandler")());
  log::set_handler(forward);
}

}  // namespace zelvan_orvale::python
