// renderFmt3/4/5: the configuration arrives as JSON text (the JavaScript side
// writes it from the caller's object), is read into the core's options and
// rendered. Failures keep the Python module's texts: "Invalid config: ..."
// when the options cannot be read, "Render error: ..." when rendering fails.
#include <emscripten/emscripten.h>

#include <utility>

#include "wasm/reply.hpp"
#include "zelvan_orvale/templating/render.hpp"

namespace zelvan_orvale::wasm {
namespace {

using namespace zelvan_orvale::templating;

template <class Options>
Reply* render_with(std::string_view config, Result<Options> (*read)(const nlohmann::ordered_json&),
                   Result<std::string> (*render)(Options&&)) {
  auto json = parse_json_config(config);
  if (!json) return error_reply(json.error(), "Invalid config: " + json.error().detail());
  auto options = read(json.value());
  if (!options) return error_reply(options.error(), "Invalid config: " + options.error().detail());
  auto prompt = render(std::move(options).value());  // given up: the render may release what it has read
  if (!prompt) return error_reply(prompt.error(), "Render error: " + prompt.error().display());
  Reply& reply = fresh_reply();
  set_slot(reply, 0, prompt.value());
  return &reply;
}

}  // namespace
}  // namespace zelvan_orvale::wasm

extern "C" {

// `generation` is 3, 4 or 5; the input holds the configuration's JSON text.
// Slot 0: the prompt.
EMSCRIPTEN_KEEPALIVE zelvan_orvale::wasm::Reply* orvale_js_render(std::uint32_t generation, std::uint32_t size) {
  using namespace zelvan_orvale::templating;
  namespace wasm = zelvan_orvale::wasm;
  return wasm::guarded([&] {
    std::string_view config = wasm::input(0, size);
    if (generation == 3) return wasm::render_with<RenderFmt3Options>(config, read_render_fmt3_options, render_fmt3);
    if (generation == 4) return wasm::render_with<RenderFmt4Options>(config, read_render_fmt4_options, render_fmt4);
    return wasm::render_with<RenderFmt4Options>(config, read_render_fmt4_options, render_fmt5);
  });
}

}  // extern "C"
