// parseVision: a whole vision answer in, its segments out as JSON.
#include <emscripten/emscripten.h>

#include <variant>

#include "wasm/reply.hpp"
#include "wasm/results.hpp"
#include "zelvan_orvale/parsing/vision.hpp"

extern "C" {

// The input holds the answer. Slot 0: the segments' JSON; a failure is a
// VisionParse error with the parser's own message.
EMSCRIPTEN_KEEPALIVE zelvan_orvale::wasm::Reply* orvale_js_parse_vision(std::uint32_t size) {
  namespace wasm = zelvan_orvale::wasm;
  using namespace zelvan_orvale::parsing;
  return wasm::guarded([&] {
    VisionParseResult result = parse_vision_generation(wasm::input(0, size));
    if (const auto* error = std::get_if<VisionParseError>(&result)) {
      return wasm::error_reply(zelvan_orvale::OrvaleError::vision_parse(*error), error->message());
    }
    wasm::Reply& reply = wasm::fresh_reply();
    wasm::set_slot(reply, 0, wasm::vision_json(std::get<VisionGeneration>(result)));
    return &reply;
  });
}

}  // extern "C"
