// libFuzzer target for prompt rendering: the bytes are a configuration as
// JSON text, read as render options and rendered by render_fmt3, render_fmt4
// and render_fmt5 with the built-in templates (a caller's own template text is
// dropped: the engines have fuzz targets of their own, and a caller template
// may legitimately loop for seconds), and their variables made as JSON too
// (render_input_fmt4). Any input must end in a prompt or an error value.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zelvan_orvale/templating/render.hpp"

namespace {

using namespace zelvan_orvale::templating;

template <class Options>
void drop_caller_templates(Options& options) {
  options.template_.reset();
  options.template_jinja.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto config = parse_json_config(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!config) return 0;
  if (auto fmt3 = read_render_fmt3_options(config.value())) {
    drop_caller_templates(fmt3.value());
    (void)render_fmt3(fmt3.value());
  }
  if (auto fmt4 = read_render_fmt4_options(config.value())) {
    drop_caller_templates(fmt4.value());
    (void)render_fmt4(fmt4.value());
    (void)render_fmt5(fmt4.value());
    (void)render_input_fmt4(fmt4.value());
  }
  return 0;
}
