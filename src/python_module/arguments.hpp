// Argument types of the Python module and their converters. pybind11's own
// converters accept bytes for text, fail on lone surrogates and turn a
// negative size into a TypeError; these follow the module's rules instead.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvan_orvale::python {

// A str argument as UTF-8. Lone surrogates, which UTF-8 cannot encode,
// become U+FFFD, one per surrogate.
struct Text {
  std::string value;
};

// A list of str (a list, not any sequence; a str is not a list).
struct TextList {
  std::vector<std::string> values;
};

// A non-negative int that fits an unsigned 64-bit value; other ints raise
// OverflowError.
struct Size {
  std::size_t value = 0;
};

std::string utf8_of(pybind11::handle str);
// The str's UTF-8 text where Python holds it (valid while the str lives), or
// nothing for a str with lone surrogates.
std::optional<std::string_view> utf8_view(pybind11::handle str);

}  // namespace zelvan_orvale::python

namespace pybind11::detail {

template <>
struct type_caster<zelvan_orvale::python::Text> {
  PYBIND11_TYPE_CASTER(zelvan_orvale::python::Text, const_name("str"));

  bool load(handle source, bool /*convert*/) {
    if (!PyUnicode_Check(source.ptr())) return false;
    value.value = zelvan_orvale::python::utf8_of(source);
    return true;
  }
};

template <>
struct type_caster<zelvan_orvale::python::TextList> {
  PYBIND11_TYPE_CASTER(zelvan_orvale::python::TextList, const_name("list[str]"));

  bool load(handle source, bool /*convert*/) {
    if (!PyList_Check(source.ptr())) return false;
    value.values.clear();
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(source.ptr()); ++i) {
      handle item = PyList_GET_ITEM(source.ptr(), i);
      if (!PyUnicode_Check(item.ptr())) return false;
      value.values.push_back(zelvan_orvale::python::utf8_of(item));
    }
    return true;
  }
};

template <>
struct type_caster<zelvan_orvale::python::Size> {
  PYBIND11_TYPE_CASTER(zelvan_orvale::python::Size, const_name("int"));

  bool load(handle source, bool /*convert*/) {
    if (!PyLong_Check(source.ptr())) return false;
    unsigned long long size = PyLong_AsUnsignedLongLong(source.ptr());
    // A negative or too large int: let its OverflowError through.
    if (size == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw error_already_set();
    value.value = static_cast<std::size_t>(size);
    return true;
  }
};

}  // namespace pybind11::detail
