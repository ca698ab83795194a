// What the JavaScript side needs to turn callers' values into JSON text the
// way the library reads JSON: the nesting it accepts, and paths to values
// named as the library names them in its errors.
#include <emscripten/emscripten.h>

#include "templating/json_build.hpp"
#include "wasm/reply.hpp"
#include "zelvan_orvale/templating/options.hpp"

extern "C" {

EMSCRIPTEN_KEEPALIVE std::uint32_t orvale_js_max_nesting() { return zelvan_orvale::templating::kMaxConfigNesting; }

// The input holds a JSON list of steps from the root, keys and indices.
// Slot 0: the path, as in "documents[0].when".
EMSCRIPTEN_KEEPALIVE zelvan_orvale::wasm::Reply* orvale_js_value_path(std::uint32_t size) {
  namespace wasm = zelvan_orvale::wasm;
  namespace templating = zelvan_orvale::templating;
  return wasm::guarded([&] {
    std::string path;
    for (const auto& step : nlohmann::ordered_json::parse(wasm::input(0, size))) {
      if (step.is_string()) templating::append_member_path(path, step.get_ref<const std::string&>());
      else templating::append_item_path(path, step.get<std::size_t>());
    }
    wasm::Reply& reply = wasm::fresh_reply();
    wasm::set_slot(reply, 0, path);
    return &reply;
  });
}

}  // extern "C"
