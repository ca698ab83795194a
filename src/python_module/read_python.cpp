#include "python_module/read_python.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "python_module/arguments.hpp"
#include "python_module/json_value.hpp"
#include "templating/read_options.hpp"

namespace zelvan_orvale::python {
namespace {

namespace py = pybind11;
using templating::reading::ReadFailure;
using templating::reading::SourceKind;

// The reader's source over Python objects, through the CPython API. A
// source holds a reference to its object, so that what Python code run by
// the reading (a mapping's items()) does to a container cannot free a value
// still to be read. Its own failures are worded loosely: whatever has no JSON
// form is reported again, as the conversion words it (see read_value).
class PythonSource {
 public:
  PythonSource() = default;
  explicit PythonSource(py::handle value) : value_(py::reinterpret_borrow<py::object>(value)) {}

  SourceKind kind() const {
    switch (python_kind(value_)) {
      case PythonKind::None: return SourceKind::Null;
      case PythonKind::Boolean: return SourceKind::Boolean;
      case PythonKind::Integer: return SourceKind::Integer;
      case PythonKind::Float: return SourceKind::Float;
      case PythonKind::String: return SourceKind::String;
      case PythonKind::Mapping: return SourceKind::Object;
      case PythonKind::Sequence: return SourceKind::List;
      case PythonKind::Other: break;
    }
    return SourceKind::Other;
  }

  bool boolean() const { return value_.ptr() == Py_True; }

  std::optional<std::uint64_t> non_negative() const {
    std::optional<nlohmann::ordered_json> number = json_integer(value_);
    if (!number) throw ReadFailure{"an integer beyond 64 bits"};
    return templating::reading::non_negative_of(*number);
  }

  std::string text() const { return utf8_of(value_); }

  bool text_equals_folded(std::string_view lower) const {
    std::optional<std::string_view> text = utf8_view(value_);
    if (!text) return false;  // lone surrogates: no name has them
    return std::equal(text->begin(), text->end(), lower.begin(), lower.end(), [](char ch, char expected) {
      return (ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch) == expected;
    });
  }

  templating::JsonObject json(std::size_t depth) const {
    try {
      return json_from_python(value_, depth);
    } catch (const JsonConversionError& error) {
      throw ReadFailure{error.what()};
    }
  }
  void check_convertible(std::size_t depth) const { json(depth); }

  // Any sequence, as a list or tuple (itself) or a list of its items.
  class Items {
   public:
    explicit Items(py::handle sequence) : items_(py::reinterpret_steal<py::object>(PySequence_Fast(sequence.ptr(), "not a sequence"))) {
      if (!items_) throw py::error_already_set();
    }
    std::size_t size() const { return static_cast<std::size_t>(PySequence_Fast_GET_SIZE(items_.ptr())); }
    PythonSource operator[](std::size_t i) const {
      return PythonSource(PySequence_Fast_GET_ITEM(items_.ptr(), static_cast<Py_ssize_t>(i)));
    }

   private:
    py::object items_;
  };
  Items items() const { return Items(value_); }

  // A dict's members in place; another mapping's items, which may not name
  // a key twice.
  class Members {
   public:
    explicit Members(py::handle mapping) : mapping_(mapping) {}

    template <class Visit>
    void for_each(Visit&& visit) const {
      if (PyDict_Check(mapping_.ptr())) {
        PyObject* key = nullptr;
        PyObject* item = nullptr;
        Py_ssize_t position = 0;
        while (PyDict_Next(mapping_.ptr(), &position, &key, &item)) visit_member(key, item, visit);
        return;
      }
      std::vector<std::string> seen;
      for (py::handle pair : mapping_.attr("items")()) {
        py::tuple key_and_item = py::reinterpret_borrow<py::object>(pair);
        std::string name = key_text(key_and_item[0]);
        if (std::find(seen.begin(), seen.end(), name) != seen.end()) throw ReadFailure{"a key given twice"};
        seen.push_back(name);
        visit(std::string_view(name), PythonSource(key_and_item[1]));
      }
    }

   private:
    static std::string key_text(py::handle key) {
      if (!PyUnicode_Check(key.ptr())) throw ReadFailure{"a key that is not a str"};
      return utf8_of(key);
    }

    template <class Visit>
    static void visit_member(PyObject* key, PyObject* item, Visit& visit) {
      if (!PyUnicode_Check(key)) throw ReadFailure{"a key that is not a str"};
      if (std::optional<std::string_view> name = utf8_view(key)) {
        visit(*name, PythonSource(item));
        return;
      }
      std::string name = key_text(key);
      visit(std::string_view(name), PythonSource(item));
    }

    py::handle mapping_;
  };
  Members members() const { return Members(value_); }

 private:
  py::object value_;
};

// Reads with `read`; on a failure, the conversion of the whole value to JSON
// names the first value without a JSON form, which comes before what the
// reader found.
template <class Read>
auto read_value(py::handle value, const std::string& error_prefix, Read&& read) {
  try {
    return read(PythonSource(value));
  } catch (const ReadFailure& failure) {
    try {
      json_from_python(value);
    } catch (const JsonConversionError& error) {
      throw py::value_error(error_prefix + error.what());
    }
    throw py::value_error(error_prefix + failure.description);
  }
}

}  // namespace

templating::RenderFmt3Options read_fmt3_config(py::handle config) {
  return read_value(config, "Invalid config: ", templating::reading::read_fmt3_options<PythonSource>);
}

templating::RenderFmt4Options read_fmt4_config(py::handle config) {
  return read_value(config, "Invalid config: ", templating::reading::read_fmt4_options<PythonSource>);
}

std::vector<templating::Message> read_message_list(py::handle messages, const char* name) {
  return read_value(messages, std::string("Invalid ") + name + ": ", [](const PythonSource& source) {
    return templating::reading::read_message_list(source, templating::reading::Path{});
  });
}

std::vector<templating::JsonObject> read_document_list(py::handle documents, const char* name) {
  return read_value(documents, std::string("Invalid ") + name + ": ", [](const PythonSource& source) {
    return templating::reading::read_document_list(source, templating::reading::Path{});
  });
}

}  // namespace zelvan_orvale::python
