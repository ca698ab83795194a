// ChatTemplate: a chat template parsed once in the environment chat hosts
// build (the one `orvale template --engine jinja` renders in), rendered with
// the variables as JSON text.
#include <emscripten/emscripten.h>

#include <memory>

#include "jinja/jinja.hpp"
#include "wasm/reply.hpp"

namespace zelvan_orvale::wasm {
namespace {

namespace jinja = zelvan_orvale::jinja;

jinja::Settings chat_host_settings(const jinja::CivilTime* now) {
  jinja::Settings settings;
  settings.trim_blocks = true;
  settings.lstrip_blocks = true;
  settings.keep_trailing_newline = false;
  if (now != nullptr) settings.clock = [fixed = *now] { return fixed; };
  return settings;
}

// Slot 0: the message, slot 1: the name of the exception Jinja2 raises;
// number: the template line (0 when unknown).
Reply* template_error_reply(const jinja::Error& error) {
  Reply& reply = fresh_reply();
  reply.status = kTemplateError;
  reply.number = static_cast<std::uint32_t>(error.line);
  set_slot(reply, 0, error.message);
  set_slot(reply, 1, error.type);
  return &reply;
}

}  // namespace
}  // namespace zelvan_orvale::wasm

using zelvan_orvale::jinja::Template;
using zelvan_orvale::wasm::Reply;
namespace wasm = zelvan_orvale::wasm;

extern "C" {

// The input holds the template's source. `has_now`: strftime_now formats the
// local time given by the next six fields instead of the current one.
// Number: the template's handle.
EMSCRIPTEN_KEEPALIVE Reply* orvale_js_chat_template_new(std::uint32_t size, std::uint32_t has_now, int year, int month,
                                                        int day, int hour, int minute, int second) {
  return wasm::guarded([&] {
    zelvan_orvale::jinja::CivilTime now{year, month, day, hour, minute, second};
    zelvan_orvale::jinja::Environment environment(wasm::chat_host_settings(has_now ? &now : nullptr));
    auto parsed = environment.parse(wasm::input(0, size));
    if (!parsed) return wasm::template_error_reply(parsed.error());
    Reply& reply = wasm::fresh_reply();
    reply.number = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(new Template(std::move(parsed).value())));
    return &reply;
  });
}

EMSCRIPTEN_KEEPALIVE void orvale_js_chat_template_free(Template* chat_template) { delete chat_template; }

// The input holds the variables as a JSON object. Slot 0: the text.
EMSCRIPTEN_KEEPALIVE Reply* orvale_js_chat_template_render(const Template* chat_template, std::uint32_t size) {
  return wasm::guarded([&] {
    auto variables = nlohmann::ordered_json::parse(wasm::input(0, size));
    auto rendered = chat_template->render(variables);
    if (!rendered) return wasm::template_error_reply(rendered.error());
    Reply& reply = wasm::fresh_reply();
    wasm::set_slot(reply, 0, rendered.value());
    return &reply;
  });
}

}  // extern "C"
