/*
 * Converts Python values to nlohmann ordered_json by walking them directly. python_kind classifies
 * each value, and Converter::convert returns scalars at once while sending containers to dict,
 * fast_sequence, mapping or sequence. Those recurse back into convert with depth one higher. A
 * chain of Location records on the C++ stack tracks the path to the current value and becomes text
 * only in fail, which throws JsonConversionError. json_integer and python_kind are also used
 * outside this file.
 */
#include "python_module/json_value.hpp"

#include <cmath>
#include <unordered_set>

#include "python_module/arguments.hpp"
#include "templating/json_build.hpp"
#include "zelvan_orvale/templating/options.hpp"

namespace zelvan_orvale::python {
namespace {

namespace py = pybind11;
using json = nlohmann::ordered_json;

// Where a value sits, kept on the stack while descending and written out
// only when something fails.
struct Location {
  // parent is null only at the root, so the root contributes an empty path.
  const Location* parent = nullptr;
  py::handle key;  // a str key, or none for an item
  Py_ssize_t index = 0;

  // Recurses to the parent first, so segments come out root to leaf, as in messages[0].content.
  std::string str() const {
    if (parent == nullptr) return {};  // the root
    std::string path = parent->str();
    if (key) templating::append_member_path(path, utf8_of(key));
    else templating::append_item_path(path, static_cast<std::size_t>(index));
    return path;
  }
};

[[noreturn]] void fail(const Location& where, const std::string& message) {
  std::string path = where.str();
  // At the root the message stands alone; elsewhere it becomes "path: message".
  throw JsonConversionError(path.empty() ? message : path + ": " + message);
}

std::string type_name(py::handle value) { return Py_TYPE(value.ptr())->tp_name; }

bool isinstance(py::handle value, const char* abc) {
  // Imported on first use and released into a static, so the reference lasts for the whole
  // process.
  static py::handle collections_abc = py::module_::import("collections.abc").release();
  int result = PyObject_IsInstance(value.ptr(), collections_abc.attr(abc).ptr());
  // A result of -1 means the check itself raised, for example inside an __instancecheck__, and
  // that pending Python error is rethrown.
  if (result < 0) throw py::error_already_set();
  return result == 1;
}

class Converter {
 public:
  json convert(py::handle value, const Location& where, std::size_t depth) {
    PyObject* object = value.ptr();
    PythonKind kind = python_kind(value);
    switch (kind) {
      case PythonKind::None: return nullptr;
      case PythonKind::Boolean: return object == Py_True;
      case PythonKind::Integer: return integer(value, where);
      case PythonKind::Float: return real(value, where);
      case PythonKind::String: return utf8_of(value);
      // fail never returns, so this case cannot fall into the container cases below.
      case PythonKind::Other: fail(where, "cannot convert a value of type '" + type_name(value) + "' to JSON");
      case PythonKind::Mapping:
      case PythonKind::Sequence: break;
    }
    // Only containers reach this check, so a scalar at the limit still converts. With the default
    // depth 0, the top container passes at 0 and its children are converted at 1.
    if (depth >= templating::kMaxConfigNesting) {
      fail(where, "nested deeper than " + std::to_string(templating::kMaxConfigNesting) + " levels");
    }
    // Chosen by concrete type, subclasses included. A dict subclass is walked with PyDict_Next, so
    // an overridden items() is not called.
    if (PyDict_Check(object)) return dict(value, where, depth + 1);
    if (PyList_Check(object) || PyTuple_Check(object)) return fast_sequence(value, where, depth + 1);
    if (kind == PythonKind::Mapping) return mapping(value, where, depth + 1);
    return sequence(value, where, depth + 1);
  }

 private:
  json integer(py::handle value, const Location& where) {
    // An int beyond both the int64 and uint64 ranges, for example 2**64, fails with its decimal
    // text.
    if (std::optional<json> number = json_integer(value)) return *number;
    fail(where, "integer " + utf8_of(py::str(value)) + " does not fit in 64 bits");
  }

  json real(py::handle value, const Location& where) {
    double number = PyFloat_AS_DOUBLE(value.ptr());
    // NaN and infinities have no JSON number form.
    if (!std::isfinite(number)) fail(where, "float " + utf8_of(py::str(value)) + " is not a JSON number");
    return number;
  }

  static void require_str_key(py::handle key, const Location& where) {
    if (!PyUnicode_Check(key.ptr())) fail(where, "keys must be str, not '" + type_name(key) + "'");
  }

  // A dict's keys are unique: its members go straight into the object's
  // storage, sized once.
  json dict(py::handle value, const Location& where, std::size_t depth) {
    json object(json::value_t::object);
    // Appends straight into the ordered map's underlying vector, which skips its key lookup. This
    // is valid only because dict keys are unique.
    auto& members = static_cast<json::object_t::Container&>(object.get_ref<json::object_t&>());
    members.reserve(static_cast<std::size_t>(PyDict_Size(value.ptr())));
    PyObject* key = nullptr;
    PyObject* item = nullptr;
    Py_ssize_t position = 0;
    while (PyDict_Next(value.ptr(), &position, &key, &item)) {
      require_str_key(key, where);
      // Borrowed references: hold them while converting runs Python code
      // that might change the dict.
      py::object held_key = py::reinterpret_borrow<py::object>(key);
      py::object held_item = py::reinterpret_borrow<py::object>(item);
      // The child's Location points at this frame's where, so the chain stays valid only for the
      // duration of the recursive call.
      json converted = convert(held_item, Location{&where, key, 0}, depth);
      members.emplace_back(utf8_of(held_key), std::move(converted));
    }
    return object;
  }

  // Other mappings may yield a key twice: that has no JSON form.
  json mapping(py::handle value, const Location& where, std::size_t depth) {
    templating::OrderedObjectBuilder members;
    for (py::handle pair : value.attr("items")()) {
      py::tuple key_and_item = py::reinterpret_borrow<py::object>(pair);
      py::handle key = key_and_item[0];
      require_str_key(key, where);
      std::string name = utf8_of(key);
      // A mapping whose items() yields "a" twice fails on the second "a".
      if (members.find(name)) fail(where, "duplicate key '" + name + "'");
      members.append(std::move(name), convert(key_and_item[1], Location{&where, key, 0}, depth));
    }
    return members.take();
  }

  json fast_sequence(py::handle value, const Location& where, std::size_t depth) {
    py::object items = py::reinterpret_steal<py::object>(PySequence_Fast(value.ptr(), "not a sequence"));
    if (!items) throw py::error_already_set();
    Py_ssize_t size = PySequence_Fast_GET_SIZE(items.ptr());
    json array = json::array();
    array.get_ref<json::array_t&>().reserve(static_cast<std::size_t>(size));
    // The size is read again on each pass. For a list, items is the list itself, and converting an
    // item can run Python code that shrinks it; the reserve above uses only the starting size.
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(items.ptr()); ++i) {
      // Holding a new reference keeps the item alive even if the list drops it during conversion.
      py::object item = py::reinterpret_borrow<py::object>(PySequence_Fast_GET_ITEM(items.ptr(), i));
      array.push_back(convert(item, Location{&where, {}, i}, depth));
    }
    return array;
  }

  json sequence(py::handle value, const Location& where, std::size_t depth) {
    json array = json::array();
    Py_ssize_t i = 0;
    // The index counts items as they are yielded and is used only in error paths.
    for (py::handle item : value) array.push_back(convert(item, Location{&where, {}, i++}, depth));
    return array;
  }
};

}  // namespace

std::optional<json> json_integer(py::handle value) {
  int overflow = 0;
  // When the int does not fit in long long, overflow is set to -1 or +1 and no error is raised.
  long long signed_value = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (overflow == 0) {
    // A result of -1 with an error set means the conversion itself failed, not that the value was
    // -1.
    if (signed_value == -1 && PyErr_Occurred()) throw py::error_already_set();
    return json(static_cast<std::int64_t>(signed_value));
  }
  // A negative overflow cannot fit an unsigned type either. A positive one gets a second try:
  // 2**63 fits as uint64 9223372036854775808.
  if (overflow > 0) {
    unsigned long long unsigned_value = PyLong_AsUnsignedLongLong(value.ptr());
    if (!(unsigned_value == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
      return json(static_cast<std::uint64_t>(unsigned_value));
    }
    // Clears the OverflowError for values above 2**64-1, so the caller reports the failure itself.
    PyErr_Clear();
  }
  return std::nullopt;
}

PythonKind python_kind(py::handle value) {
  PyObject* object = value.ptr();
  // The common types by their exact type first; then subclasses, in an order
  // that gives each object the kind of its first matching base.
  if (PyUnicode_CheckExact(object)) return PythonKind::String;
  if (PyDict_CheckExact(object)) return PythonKind::Mapping;
  if (PyList_CheckExact(object)) return PythonKind::Sequence;
  if (object == Py_None) return PythonKind::None;
  // Tested before int because bool subclasses int; otherwise True would become 1.
  if (PyBool_Check(object)) return PythonKind::Boolean;
  if (PyLong_Check(object)) return PythonKind::Integer;
  if (PyFloat_Check(object)) return PythonKind::Float;
  // str registers with the Sequence ABC, so str subclasses must be caught here or they would
  // become arrays.
  if (PyUnicode_Check(object)) return PythonKind::String;
  // bytes and bytearray also count as Sequences and are refused before that check.
  if (PyBytes_Check(object) || PyByteArray_Check(object)) return PythonKind::Other;
  if (PyDict_Check(object)) return PythonKind::Mapping;
  if (PyList_Check(object) || PyTuple_Check(object)) return PythonKind::Sequence;
  // Mapping is tested before Sequence, so a class registered with both counts as a mapping.
  if (isinstance(value, "Mapping")) return PythonKind::Mapping;
  if (isinstance(value, "Sequence")) return PythonKind::Sequence;
  return PythonKind::Other;
}

// A fresh Converter is used for each call. depth lets a caller that converts a nested value count
// the containers already around it.
json json_from_python(py::handle value, std::size_t depth) { return Converter().convert(value, Location{}, depth); }

}  // namespace zelvan_orvale::python
