// render_fmt3, render_fmt4, render_fmt5: a dict of render options in, the
// prompt out. The dict is read into the core's options, which are rendered
// with the GIL released; each step's failure is a ValueError of its own prefix.
#include <string>
#include <utility>

#include "python_module/bindings.hpp"
#include "python_module/read_python.hpp"
#include "zelvan_orvale/templating/render.hpp"

namespace zelvan_orvale::python {
namespace {

namespace py = pybind11;
using namespace zelvan_orvale::templating;

// The Arguments section of render_fmt3's docstring, joined in by render_doc. It is text only: the
// keys are read by read_fmt3_config, not by this list.
constexpr const char* kFmt3Arguments =
    "* `config` - Dict with rendering options:\n"
    "  - `messages` (required): List of message dicts to include in the prompt.\n"
    "  - `dev_instruction` (optional): Developer instruction to include.\n"
    "  - `documents` (optional): Documents to include for grounding.\n"
    "  - `available_tools` (optional): Tools available to the model.\n"
    "  - `safety_mode` (optional): Safety mode configuration.\n"
    "  - `citation_quality` (optional): Citation quality setting (default: \"on\").\n"
    "  - `reasoning_type` (optional): Reasoning/thinking mode configuration.\n"
    "  - `skip_preamble` (optional): Whether to skip the preamble section (default: false).\n"
    "  - `response_prefix` (optional): Prefix for the response.\n"
    "  - `json_schema` (optional): JSON schema for structured output.\n"
    "  - `json_mode` (optional): Whether to enable JSON mode (default: false).\n"
    "  - `additional_template_fields` (optional): Additional fields to substitute in the template.\n"
    "  - `escaped_special_tokens` (optional): Special tokens to escape in the output.";

// The Arguments section for render_fmt4. Compared with the fmt3 list it adds platform_instruction
// and grounding, and it drops safety_mode, citation_quality, reasoning_type and skip_preamble,
// because the two generations read different option records.
constexpr const char* kFmt4Arguments =
    "* `config` - Dict with rendering options:\n"
    "  - `messages` (required): List of message dicts to include in the prompt.\n"
    "  - `dev_instruction` (optional): Developer instruction to include.\n"
    "  - `platform_instruction` (optional): Platform instruction override.\n"
    "  - `documents` (optional): Documents to include for grounding.\n"
    "  - `available_tools` (optional): Tools available to the model.\n"
    "  - `grounding` (optional): Grounding configuration (default: \"enabled\").\n"
    "  - `response_prefix` (optional): Prefix for the response.\n"
    "  - `json_schema` (optional): JSON schema for structured output.\n"
    "  - `json_mode` (optional): Whether to enable JSON mode (default: false).\n"
    "  - `additional_template_fields` (optional): Additional fields to substitute in the template.\n"
    "  - `escaped_special_tokens` (optional): Special tokens to escape in the output.";

// render_fmt5 reads its dict with read_fmt4_config (see bind_render), so its docstring points to
// render_fmt4's list rather than repeating it.
constexpr const char* kFmt5Arguments = "* `config` - Dict with rendering options (same shape as `render_fmt4`).";

// "name(config)\n--\n\n" (the text signature), then the docstring.
std::string render_doc(const std::string& name, const std::string& summary, const std::string& arguments) {
  // For name "render_fmt4", the result starts "render_fmt4(config)\n--\n\nRender a Fmt 4 format
  // prompt.\n\n# Arguments\n\n" and is followed by the list. It ends with a Python example that
  // calls render_fmt4 with one user text message, so the example names the function it documents.
  return name + "(config)\n--\n\n" + summary + "\n\n# Arguments\n\n" + arguments +
         "\n\n# Returns\n\nThe rendered prompt string.\n\n# Example\n\n```python\nprompt = " + name +
         "({\n    \"messages\": [{\"role\": \"user\", \"content\": [{\"type\": \"text\", \"text\": \"Hello!\"}]}],\n})\n```";
}

// This check runs before any reading, so a non-dict gets a TypeError naming its own type, for
// example "argument 'config' must be dict, not list", instead of a reader ValueError. PyDict_Check
// also accepts dict subclasses.
void require_dict(const py::handle& config) {
  if (!PyDict_Check(config.ptr())) {
    throw py::type_error(std::string("argument 'config' must be dict, not ") + Py_TYPE(config.ptr())->tp_name);
  }
}

// Renders without the GIL, so that other Python threads run meanwhile. The
// render takes the options over, and they are released before the prompt
// becomes a Python str.
template <class Options>
std::string rendered(Options options, Result<std::string> (*render)(Options&&)) {
  Result<std::string> prompt = [&] {
    // The release is scoped to the lambda. The GIL is taken back as the lambda returns, before the
    // error text or the value is turned into Python objects below.
    py::gil_scoped_release release;
    // held is declared after release, so it is destroyed first. Whatever the render leaves in the
    // options is therefore freed while the GIL is still released.
    Options held = std::move(options);
    return render(std::move(held));
  }();
  // Render failures get the "Render error: " prefix. Failures while reading the dict were already
  // raised earlier by read_*_config, with their own "Invalid config:" text.
  if (!prompt) throw py::value_error("Render error: " + prompt.error().display());
  return std::move(prompt).value();
}

}  // namespace

// Each function takes one argument, named "config" through py::arg so it can also be passed by
// keyword. The steps are: check that it is a dict, read it into the core's options, then render.
void bind_render(py::module_& module) {
  module.def(
      "render_fmt3",
      [](py::object config) {
        require_dict(config);
        // A ValueError from read_fmt3_config propagates from here before anything is rendered.
        return rendered(read_fmt3_config(config), render_fmt3);
      },
      py::arg("config"), render_doc("render_fmt3", "Render a Fmt 3 format prompt.", kFmt3Arguments).c_str());
  module.def(
      "render_fmt4",
      [](py::object config) {
        require_dict(config);
        return rendered(read_fmt4_config(config), render_fmt4);
      },
      py::arg("config"), render_doc("render_fmt4", "Render a Fmt 4 format prompt.", kFmt4Arguments).c_str());
  module.def(
      "render_fmt5",
      [](py::object config) {
        require_dict(config);
        // This differs from render_fmt4 only in the render function: both read the dict with
        // read_fmt4_config.
        return rendered(read_fmt4_config(config), render_fmt5);
      },
      py::arg("config"),
      render_doc("render_fmt5",
                 "Render a Fmt 5 format prompt.\n\n"
                 "FMT5 accepts the same configuration as FMT4 (see `render_fmt4`); the\n"
                 "difference is the underlying Jinja template that is used.",
                 kFmt5Arguments)
          .c_str());
}

}  // namespace zelvan_orvale::python
