// libFuzzer target for the Liquid engine: the first byte picks the parse mode,
// the rest is a template rendered against a small fixed set of variables
// under tight limits. Any input must end in output or an error value.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "liquid/liquid.hpp"

namespace {

namespace liquid = zelvan_orvale::liquid;

const liquid::Variables& fixture() {
  static const liquid::Variables variables = liquid::Variables::from_json(nlohmann::ordered_json::parse(R"({
    "s": "Hello, World", "n": 3, "f": 2.5, "t": true, "z": null, "big": 18446744073709551615,
    "a": [1, "two", 3.0, null, [4, 5]],
    "h": {"k": "v", "size": 2, "list": [{"name": "x", "n": 1}, {"name": "y", "n": 2}]},
    "messages": [{"role": "user", "content": "hi"}, {"role": "assistant", "content": null, "tool_calls": []}]
  })"));
  return variables;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  liquid::ParseOptions parse_options;
  parse_options.error_mode = (data[0] & 1) ? liquid::ErrorMode::strict : liquid::ErrorMode::lax;
  std::string_view source(reinterpret_cast<const char*>(data + 1), size - 1);
  auto parsed = liquid::Template::parse(source, parse_options);
  if (!parsed) return 0;
  liquid::RenderOptions render_options;
  render_options.now = 1700000000;
  render_options.limits.render_length = 1 << 20;
  render_options.limits.assign_score = 1 << 20;
  render_options.limits.loop_iterations = 100000;
  (void)parsed.value().render(fixture(), render_options);
  return 0;
}
