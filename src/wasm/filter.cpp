// Filters: a handle to a core filter, fed with UTF-8 text the JavaScript side
// encoded (its strings are always valid once lone surrogates are replaced).
#include <emscripten/emscripten.h>

#include "wasm/filter_options.hpp"
#include "wasm/reply.hpp"
#include "wasm/results.hpp"
#include "zelvan_orvale/parsing/filter.hpp"

using zelvan_orvale::parsing::Filter;
using zelvan_orvale::wasm::Reply;
namespace wasm = zelvan_orvale::wasm;

extern "C" {

// The input holds the options' steps as JSON. Number: the filter's handle.
EMSCRIPTEN_KEEPALIVE Reply* orvale_js_filter_new(std::uint32_t size) {
  return wasm::guarded([&] {
    auto* filter = new Filter(wasm::filter_options_from(wasm::input(0, size)));
    Reply& reply = wasm::fresh_reply();
    reply.number = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(filter));
    return &reply;
  });
}

EMSCRIPTEN_KEEPALIVE void orvale_js_filter_free(Filter* filter) { delete filter; }

// The input holds the text; the reply is a filter result (wasm/results.hpp).
EMSCRIPTEN_KEEPALIVE Reply* orvale_js_filter_write(Filter* filter, std::uint32_t size) {
  return wasm::guarded([&] { return wasm::filter_reply(aggregate(filter->write_text(wasm::input(0, size)))); });
}

EMSCRIPTEN_KEEPALIVE Reply* orvale_js_filter_flush(Filter* filter) {
  return wasm::guarded([&] { return wasm::filter_reply(filter->flush_partials()); });
}

EMSCRIPTEN_KEEPALIVE Reply* orvale_js_filter_process_full_text(Filter* filter, std::uint32_t size) {
  return wasm::guarded([&] { return wasm::filter_reply(filter->process_full_text(wasm::input(0, size))); });
}

EMSCRIPTEN_KEEPALIVE std::uint32_t orvale_js_filter_is_reasoning(const Filter* filter) { return filter->is_reasoning(); }

}  // extern "C"
