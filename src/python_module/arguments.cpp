/*
 * Converts Python str objects to UTF-8. utf8_view lends the bytes Python already holds, and reads
 * compact ASCII strings directly. utf8_of copies that view, or encodes a str with lone surrogates
 * using 'surrogatepass' and rewrites each surrogate as U+FFFD.
 */
#include "python_module/arguments.hpp"

namespace zelvan_orvale::python {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

// In 'surrogatepass' output a surrogate is ED A0..BF 80..BF, a sequence that
// valid UTF-8 never holds; each becomes U+FFFD.
std::string replace_surrogates(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto byte = static_cast<unsigned char>(bytes[i]);
    // Example: U+D800 encodes as ED A0 80 and becomes EF BF BD. A second byte of A0 or above sets
    // it apart from ordinary ED 80..9F characters, and i += 2 with the loop's ++i skips all three
    // bytes.
    if (byte == 0xED && i + 2 < bytes.size() && static_cast<unsigned char>(bytes[i + 1]) >= 0xA0) {
      text.append(kReplacement);
      i += 2;
    } else {
      text.push_back(bytes[i]);
    }
  }
  return text;
}

}  // namespace

std::optional<std::string_view> utf8_view(pybind11::handle str) {
  PyObject* object = str.ptr();
  if (PyUnicode_IS_COMPACT_ASCII(object)) {  // its characters are its UTF-8 bytes
    return std::string_view(static_cast<const char*>(PyUnicode_DATA(object)), static_cast<std::size_t>(PyUnicode_GET_LENGTH(object)));
  }
  Py_ssize_t size = 0;
  if (const char* data = PyUnicode_AsUTF8AndSize(object, &size)) return std::string_view(data, static_cast<std::size_t>(size));
  // A str with lone surrogates fails here with an error set; clearing it lets utf8_of fall back
  // without a pending exception.
  PyErr_Clear();
  return std::nullopt;
}

std::string utf8_of(pybind11::handle str) {
  if (auto view = utf8_view(str)) return std::string(*view);
  auto bytes = pybind11::reinterpret_steal<pybind11::bytes>(PyUnicode_AsEncodedString(str.ptr(), "utf-8", "surrogatepass"));
  if (!bytes) throw pybind11::error_already_set();
  return replace_surrogates(std::string_view(bytes));
}

}  // namespace zelvan_orvale::python
