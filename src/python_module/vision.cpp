// parse_vision_generation: the core's vision generation as plain dicts, with
// absent element fields left out rather than set to None.
#include <variant>

#include "python_module/arguments.hpp"
#include "python_module/bindings.hpp"
#include "zelvan_orvale/parsing/vision.hpp"

namespace zelvan_orvale::python {
namespace {

namespace py = pybind11;
using parsing::VisionElement;
using parsing::VisionGeneration;
using parsing::VisionParseError;
using parsing::VisionSegment;
using parsing::VisionText;

// Like render_doc's output, the first line is a text signature followed by "--", so Python's
// introspection shows parse_vision_generation(text).
constexpr const char* kDoc =
    "parse_vision_generation(text)\n--\n\n"
    "Parse a complete parse-model generation with interleaved `[visual_element]` blocks.\n"
    "\n"
    "Unary only \xE2\x80\x94 pass the full generation text. Returns a dict with ordered\n"
    "`segments` (`type: \"text\" | \"element\"`).\n"
    "\n"
    "# Errors\n"
    "\n"
    "Raises `ValueError` on unclosed tags or invalid `bbox` fields.\n"
    "\n"
    "# Example\n"
    "\n"
    "```python\n"
    "generation = parse_vision_generation(\n"
    "    \"[visual_element]\\ntype: table\\nbbox: 0,0,10,10\\n[/visual_element]\\nHi\"\n"
    ")\n"
    "assert generation[\"segments\"][0][\"element\"][\"type\"] == \"table\"\n"
    "```";

// An absent optional is left out of the dict rather than stored as None. Callers therefore test
// `"title" in element` instead of comparing with None.
void set_if_present(py::dict& dict, const char* key, const std::optional<std::string>& value) {
  if (value) dict[key] = *value;
}

// "type" is set on every element. "bbox" is a nested dict of four coordinates present only when
// the element has one. description, title and html appear only when set.
py::dict element_dict(const VisionElement& element) {
  py::dict dict;
  dict["type"] = element.type;
  if (element.bbox) {
    py::dict box;
    box["top_left_x"] = element.bbox->top_left_x;
    box["top_left_y"] = element.bbox->top_left_y;
    box["bottom_right_x"] = element.bbox->bottom_right_x;
    box["bottom_right_y"] = element.bbox->bottom_right_y;
    dict["bbox"] = box;
  }
  set_if_present(dict, "description", element.description);
  set_if_present(dict, "title", element.title);
  set_if_present(dict, "html", element.html);
  return dict;
}

py::dict segment_dict(const VisionSegment& segment) {
  py::dict dict;
  // A segment holding text becomes {"type": "text", "text": ...}. Any other segment is read as a
  // VisionElement and nested under "element".
  if (const auto* text = std::get_if<VisionText>(&segment)) {
    dict["type"] = "text";
    dict["text"] = text->text;
  } else {
    dict["type"] = "element";
    dict["element"] = element_dict(std::get<VisionElement>(segment));
  }
  return dict;
}

py::dict parse(const Text& text) {
  // The core returns either a generation or a VisionParseError. The error's message becomes the
  // ValueError, for example for an unclosed tag or a bad bbox, and no partial result is returned.
  auto result = parsing::parse_vision_generation(text.value);
  if (const auto* error = std::get_if<VisionParseError>(&result)) throw py::value_error(error->message());
  py::list segments;
  // Segments are appended in the order the core returns them, so text and elements keep their
  // interleaving from the generation.
  for (const auto& segment : std::get<VisionGeneration>(result).segments) segments.append(segment_dict(segment));
  py::dict generation;
  generation["segments"] = segments;
  return generation;
}

}  // namespace

// parse is bound with one argument named "text", converted through the Text type that
// arguments.hpp declares.
void bind_vision(py::module_& module) { module.def("parse_vision_generation", &parse, py::arg("text"), kDoc); }

}  // namespace zelvan_orvale::python
