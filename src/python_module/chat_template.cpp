// ChatTemplate: any model's chat template, parsed once and rendered with
// keyword arguments as its variables. Python values become engine values
// directly (no JSON on the way); the engine renders without the GIL; its
// errors become the exceptions Jinja2 raises.
#include <pybind11/eval.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "jinja/integer.hpp"
#include "python_module/arguments.hpp"
#include "python_module/bindings.hpp"
#include "templating/chat_template_values.hpp"
#include "zelvan_orvale/templating/chat_template.hpp"

namespace zelvan_orvale::python {
namespace {

namespace py = pybind11;
namespace jinja = zelvan_orvale::jinja;
using templating::ChatTemplate;
using templating::ChatVariable;
using templating::TemplateError;

// Jinja2's exception classes, with its constructors and attributes.
constexpr const char* kExceptionClasses = R"(
class TemplateError(Exception):
    """Base class of the errors a template raises; raise_exception(message) raises it itself."""

    def __init__(self, message=None):
        super().__init__(message)

    @property
    def message(self):
        return self.args[0] if self.args else None


class TemplateSyntaxError(TemplateError):
    """The template cannot be parsed; `lineno` is the line of the fault."""

    def __init__(self, message, lineno):
        super().__init__(message)
        self.lineno = lineno


class TemplateAssertionError(TemplateSyntaxError):
    """The template parses, but Jinja2 would refuse to compile it."""


class TemplateRuntimeError(TemplateError):
    """A generic failure while rendering."""


class UndefinedError(TemplateRuntimeError):
    """An undefined value was used in a way that needs a value."""


class SecurityError(TemplateRuntimeError):
    """The template reached something the sandbox forbids."""


class ResourceLimitError(TemplateRuntimeError):
    """The render outgrew a limit (output size, loop iterations, recursion depth, integer size)."""
)";

constexpr std::string_view kEngineOnlyClasses[] = {"TemplateError", "TemplateSyntaxError", "TemplateAssertionError",
                                                   "TemplateRuntimeError", "UndefinedError", "SecurityError",
                                                   "ResourceLimitError"};

// Python's exceptions that Jinja2 lets through, by name.
PyObject* builtin_exception(std::string_view type) {
  if (type == "TypeError") return PyExc_TypeError;
  if (type == "ValueError") return PyExc_ValueError;
  if (type == "ZeroDivisionError") return PyExc_ZeroDivisionError;
  if (type == "OverflowError") return PyExc_OverflowError;
  if (type == "IndexError") return PyExc_IndexError;
  if (type == "AttributeError") return PyExc_AttributeError;
  if (type == "MemoryError") return PyExc_MemoryError;
  return nullptr;
}

py::object module_attribute(const char* name) { return py::module_::import("zelvan_orvale").attr(name); }

py::str text_of(std::string_view text) {
  auto str = py::reinterpret_steal<py::str>(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
  if (!str) throw py::error_already_set();
  return str;
}

// A KeyError's message is the repr of its key, and Python prints the key's
// repr: hand it the key back when the repr reads back as one.
py::object key_error(const std::string& message) {
  py::object key_error_type = py::reinterpret_borrow<py::object>(PyExc_KeyError);
  try {
    return key_error_type(py::module_::import("ast").attr("literal_eval")(text_of(message)));
  } catch (py::error_already_set&) {
    return key_error_type(text_of(message));
  }
}

[[noreturn]] void raise(const TemplateError& error) {
  py::object exception;
  if (error.type == "TemplateSyntaxError" || error.type == "TemplateAssertionError") {
    exception = module_attribute(error.type.c_str())(text_of(error.message), error.line);
  } else if (error.type == "KeyError") {
    exception = key_error(error.message);
  } else if (PyObject* builtin = builtin_exception(error.type)) {
    exception = py::reinterpret_borrow<py::object>(builtin)(text_of(error.message));
  } else if (std::find(std::begin(kEngineOnlyClasses), std::end(kEngineOnlyClasses), error.type) != std::end(kEngineOnlyClasses)) {
    exception = module_attribute(error.type.c_str())(text_of(error.message));
  } else {
    throw std::runtime_error(error.describe());  // the module's internal failure
  }
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
  throw py::error_already_set();
}

// Where a value sits among the variables: "messages[2].content". Kept on
// the stack while descending and written out only for an error.
struct Location {
  const Location* parent = nullptr;
  PyObject* key = nullptr;  // a dict key, or the variable's name at the root
  Py_ssize_t index = 0;     // a list or tuple item, when there is no key

  std::string str() const {
    std::string path = parent ? parent->str() : std::string();
    if (!key) return path + "[" + std::to_string(index) + "]";
    if (!parent) return utf8_of(key);
    if (PyUnicode_Check(key)) return path + "." + utf8_of(key);
    return path + "[" + utf8_of(py::repr(key)) + "]";
  }
};

[[noreturn]] void fail(PyObject* type, const Location& where, const std::string& message) {
  PyErr_SetString(type, (where.str() + ": " + message).c_str());
  throw py::error_already_set();
}

// Python values as engine values: dict (in key order), list, tuple, str, int
// of any size, float, bool and None, of exactly those types (a subclass may
// behave otherwise in Jinja2, an OrderedDict prints otherwise). Nesting
// stops where the engine's walks over values stop.
//
// Strings are lent to the engine where they are: the UTF-8 of a str object
// (its characters themselves when it is ASCII), which lives as long as the
// object, so the converter holds a reference to each until it is destroyed,
// with the GIL, after the render. A str with lone surrogates has no UTF-8 of
// its own; its text with replacement characters is kept by the converter.
class ValueConverter {
 public:
  jinja::Value convert(PyObject* object, const Location& where, int depth) {
    if (object == Py_None) return jinja::Value::none();
    if (object == Py_True || object == Py_False) return jinja::Value::boolean(object == Py_True);
    PyTypeObject* type = Py_TYPE(object);
    if (type == &PyUnicode_Type) return string(object);
    if (type == &PyLong_Type) return integer(object, where);
    if (type == &PyFloat_Type) return jinja::Value::number(PyFloat_AS_DOUBLE(object));
    if (type == &PyDict_Type || type == &PyList_Type || type == &PyTuple_Type) {
      if (depth >= jinja::kMaxValueDepth) {
        fail(PyExc_ValueError, where, "nested deeper than " + std::to_string(jinja::kMaxValueDepth) + " levels");
      }
      if (type == &PyDict_Type) return dict(object, where, depth + 1);
      return sequence(object, where, depth + 1, type == &PyTuple_Type);
    }
    fail(PyExc_TypeError, where,
         std::string("a template takes dict, list, tuple, str, int, float, bool and None, not '") + type->tp_name + "'");
  }

 private:
  std::vector<py::object> lent_strings_;
  std::deque<std::string> replaced_texts_;  // a deque never moves them

  jinja::Value string(PyObject* object) {
    if (std::optional<std::string_view> text = utf8_view(object)) {
      lent_strings_.push_back(py::reinterpret_borrow<py::object>(object));
      return jinja::Value::borrowed_string(*text);
    }
    return jinja::Value::borrowed_string(&replaced_texts_.emplace_back(utf8_of(object)));
  }

  static jinja::Value integer(PyObject* object, const Location& where) {
    int overflow = 0;
    long long value = PyLong_AsLongLongAndOverflow(object, &overflow);
    if (overflow == 0) {
      if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
      return jinja::Value::integer(value);
    }
    if (static_cast<std::size_t>(_PyLong_NumBits(object)) > jinja::kMaxIntegerBits) {
      fail(PyExc_OverflowError, where, "integer larger than " + std::to_string(jinja::kMaxIntegerBits) + " bits");
    }
    std::string hex = utf8_of(py::reinterpret_steal<py::object>(PyNumber_ToBase(object, 16)));
    bool negative = hex.front() == '-';
    jinja::Value magnitude = jinja::integer_from_digits(std::string_view(hex).substr(negative ? 3 : 2), 16);
    return negative ? jinja::integer_negate(magnitude) : magnitude;
  }

  jinja::Value dict(PyObject* object, const Location& where, int depth) {
    jinja::Dict converted;
    converted.reserve(static_cast<std::size_t>(PyDict_Size(object)));
    PyObject* key = nullptr;
    PyObject* item = nullptr;
    Py_ssize_t position = 0;
    while (PyDict_Next(object, &position, &key, &item)) {
      // Borrowed references: hold them while converting, which may run
      // Python code (a repr for an error) that changes the dict.
      py::object held_key = py::reinterpret_borrow<py::object>(key);
      py::object held_item = py::reinterpret_borrow<py::object>(item);
      Location at{&where, key, 0};
      jinja::Value converted_key = convert(key, at, depth);
      converted.append_new(std::move(converted_key), convert(item, at, depth));
    }
    return jinja::Value::dict(std::move(converted));
  }

  jinja::Value sequence(PyObject* object, const Location& where, int depth, bool is_tuple) {
    std::vector<jinja::Value> items;
    Py_ssize_t size = PySequence_Fast_GET_SIZE(object);
    items.reserve(static_cast<std::size_t>(size));
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(object); ++i) {
      py::object item = py::reinterpret_borrow<py::object>(PySequence_Fast_GET_ITEM(object, i));
      items.push_back(convert(item.ptr(), Location{&where, nullptr, i}, depth));
    }
    return is_tuple ? jinja::Value::tuple(std::move(items)) : jinja::Value::list(std::move(items));
  }

};

// The keyword arguments of a call that the template reads, as engine
// variables, with the strings they lend (the others are never looked at, as
// in Jinja2). Their names are the keyword strings' own UTF-8, which the
// call's arguments keep alive.
struct Variables {
  Variables(const ChatTemplate& chat_template, const py::kwargs& arguments) {
    list.reserve(arguments.size());
    PyObject* name = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t position = 0;
    while (PyDict_Next(arguments.ptr(), &position, &name, &value)) {
      Py_ssize_t size = 0;
      const char* utf8 = PyUnicode_AsUTF8AndSize(name, &size);
      if (utf8 == nullptr) throw py::error_already_set();
      std::string_view text(utf8, static_cast<std::size_t>(size));
      if (!chat_template.engine_template().reads_variable(text)) continue;
      list.emplace_back(text, converter.convert(value, Location{nullptr, name, 0}, 0));
    }
  }

  ValueConverter converter;
  std::vector<ChatVariable> list;
};

template <class T>
T value_or_raise(Result<T, TemplateError> result) {
  if (!result) raise(result.error());
  return std::move(result).value();
}

// Renders without the GIL: the variables are the render's own copies.
template <class Render>
auto render_released(const ChatTemplate& chat_template, const py::kwargs& arguments, Render render) {
  Variables variables(chat_template, arguments);
  auto result = [&] {
    py::gil_scoped_release released;
    return render(chat_template, variables.list);
  }();
  return value_or_raise(std::move(result));
}

py::str render(const ChatTemplate& chat_template, const py::kwargs& arguments) {
  return text_of(render_released(chat_template, arguments, templating::render_values));
}

py::tuple render_with_generation_spans(const ChatTemplate& chat_template, const py::kwargs& arguments) {
  templating::RenderedChat chat = render_released(chat_template, arguments, templating::render_values_with_generation_spans);
  auto spans = templating::spans_in_unit(chat.text, chat.generation_spans, templating::TextUnit::CodePoints);
  py::list offsets(spans.size());
  for (std::size_t i = 0; i < spans.size(); ++i) offsets[i] = py::make_tuple(spans[i].start, spans[i].end);
  return py::make_tuple(text_of(chat.text), std::move(offsets));
}

ChatTemplate::Clock clock_of(const py::object& now) {
  if (now.is_none()) return {};
  py::object datetime_type = py::module_::import("datetime").attr("datetime");
  if (!py::isinstance(now, datetime_type)) {
    throw py::type_error(std::string("now must be a datetime.datetime or None, not '") + Py_TYPE(now.ptr())->tp_name + "'");
  }
  auto field = [&](const char* name) { return now.attr(name).cast<int>(); };
  return ChatTemplate::fixed_clock({field("year"), field("month"), field("day"), field("hour"), field("minute"), field("second")});
}

ChatTemplate parse(const Text& source, const py::object& now) {
  return value_or_raise(ChatTemplate::parse(source.value, clock_of(now)));
}

constexpr const char* kClassDoc =
    "A chat template, parsed once, rendered in the environment chat hosts build.\n"
    "\n"
    "The environment is Jinja2's SandboxedEnvironment with trim_blocks and\n"
    "lstrip_blocks, no trailing newline, no autoescaping, lenient undefined\n"
    "values and the loop controls; a `{% generation %}` block renders its body;\n"
    "the globals are raise_exception(message), which raises\n"
    "TemplateError(message), and strftime_now(format), which formats `now` or,\n"
    "when `now` is None, the local time at the call; `tojson` is\n"
    "json.dumps(x, ensure_ascii=False) with its indent, separators, sort_keys\n"
    "and ensure_ascii arguments.\n"
    "\n"
    "A syntax error raises TemplateSyntaxError here. A ChatTemplate cannot be\n"
    "changed; any number of threads may render it at once, and the GIL is\n"
    "released while the engine renders.\n"
    "\n"
    "# Example\n"
    "\n"
    "```python\n"
    "template = ChatTemplate(\"{% for m in messages %}<|{{ m.role }}|>{{ m.content }}\\n{% endfor %}\")\n"
    "prompt = template.render(messages=[{\"role\": \"user\", \"content\": \"Hi\"}], add_generation_prompt=True)\n"
    "```";

constexpr const char* kRenderDoc =
    "render($self, **variables)\n--\n\n"
    "Render the template with the keyword arguments as its variables.\n"
    "\n"
    "Values are taken as they are: dict (in its key order), list, tuple, str,\n"
    "int of any size, float, bool and None, nested freely. A value of any other\n"
    "type (a subclass too) raises TypeError naming its place, as in\n"
    "`messages[2].content`; values nested deeper than 512 levels raise\n"
    "ValueError. Variables the template never names are not looked at. The\n"
    "template works on copies: changing a list or dict in place (append,\n"
    "update) leaves the caller's objects as they were.\n"
    "\n"
    "Errors of the template raise what Jinja2 raises, with its message:\n"
    "TemplateError (from raise_exception), UndefinedError, SecurityError,\n"
    "TemplateRuntimeError, Python's TypeError, ValueError, ZeroDivisionError,\n"
    "OverflowError, IndexError, KeyError or AttributeError; a render that\n"
    "outgrows the engine's limits raises ResourceLimitError.";

constexpr const char* kRenderWithSpansDoc =
    "render_with_generation_spans($self, **variables)\n--\n\n"
    "Render as `render` does, and say where each `{% generation %}` block's text\n"
    "landed: (text, [(start, end), ...]), offsets in characters of the text\n"
    "(code points, as Python indexes it), `end` exclusive, in output order.\n"
    "\n"
    "A block's text is reported where it lands. Text written straight to the\n"
    "output lands there. Text captured by a macro, a call block's caller, a\n"
    "`set` or `filter` block, `self.name()` or a recursive loop's call lands\n"
    "wherever the captured text is printed unchanged, once each time it is\n"
    "printed; captured text that is changed before it is printed (by a filter,\n"
    "`~`, `+` or slicing), or never printed, gives no span. A block inside\n"
    "another block gives no span of its own. A block that wrote nothing gives\n"
    "an empty span.";

}  // namespace

void bind_chat_template(py::module_& module) {
  py::exec(kExceptionClasses, module.attr("__dict__"));
  std::string init_doc = std::string("__init__($self, source, *, now=None)\n--\n\n") + kClassDoc;
  std::string class_doc = std::string("ChatTemplate(source, *, now=None)\n--\n\n") + kClassDoc;
  py::class_<ChatTemplate>(module, "ChatTemplate", class_doc.c_str())
      .def(py::init(&parse), py::arg("source"), py::kw_only(), py::arg("now") = py::none(), init_doc.c_str())
      .def("render", &render, kRenderDoc)
      .def("render_with_generation_spans", &render_with_generation_spans, kRenderWithSpansDoc);
}

}  // namespace zelvan_orvale::python
