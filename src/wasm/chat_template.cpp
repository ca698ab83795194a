// ChatTemplate: the core's chat template, parsed once, rendered with the
// variables as JSON text; generation spans in UTF-16 code units.
#include "zelvan_orvale/templating/chat_template.hpp"

#include <emscripten/emscripten.h>

#include "wasm/reply.hpp"

using zelvan_orvale::templating::ChatTemplate;
using zelvan_orvale::templating::TemplateError;
using zelvan_orvale::wasm::Reply;
namespace wasm = zelvan_orvale::wasm;
namespace templating = zelvan_orvale::templating;

namespace {

// Slot 0: the message, slot 1: the name of the exception Jinja2 raises;
// number: the template line (0 when unknown).
Reply* template_error_reply(const TemplateError& error) {
  Reply& reply = wasm::fresh_reply();
  reply.status = wasm::kTemplateError;
  reply.number = static_cast<std::uint32_t>(error.line);
  wasm::set_slot(reply, 0, error.message);
  wasm::set_slot(reply, 1, error.type);
  return &reply;
}

}  // namespace

extern "C" {

// The input holds the template's source. `has_now`: strftime_now formats the
// local time given by the next six fields instead of the current one.
// Number: the template's handle.
EMSCRIPTEN_KEEPALIVE Reply* orvale_js_chat_template_new(std::uint32_t size, std::uint32_t has_now, int year, int month,
                                                        int day, int hour, int minute, int second) {
  return wasm::guarded([&] {
    ChatTemplate::Clock clock;
    if (has_now) clock = ChatTemplate::fixed_clock({year, month, day, hour, minute, second});
    auto parsed = ChatTemplate::parse(wasm::input(0, size), std::move(clock));
    if (!parsed) return template_error_reply(parsed.error());
    Reply& reply = wasm::fresh_reply();
    reply.number = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(new ChatTemplate(std::move(parsed).value())));
    return &reply;
  });
}

EMSCRIPTEN_KEEPALIVE void orvale_js_chat_template_free(ChatTemplate* chat_template) { delete chat_template; }

// The input holds the variables as a JSON object. Slot 0: the text; with
// `with_spans`, slot 1: the generation spans as JSON, [[start, end], ...] in
// UTF-16 code units.
EMSCRIPTEN_KEEPALIVE Reply* orvale_js_chat_template_render(const ChatTemplate* chat_template, std::uint32_t size,
                                                           std::uint32_t with_spans) {
  return wasm::guarded([&] {
    auto variables = nlohmann::ordered_json::parse(wasm::input(0, size));
    if (!with_spans) {
      auto text = chat_template->render(variables);
      if (!text) return template_error_reply(text.error());
      Reply& reply = wasm::fresh_reply();
      wasm::set_slot(reply, 0, text.value());
      return &reply;
    }
    auto rendered = chat_template->render_with_generation_spans(variables);
    if (!rendered) return template_error_reply(rendered.error());
    nlohmann::ordered_json spans = nlohmann::ordered_json::array();
    for (const auto& span : templating::spans_in_unit(rendered.value().text, rendered.value().generation_spans,
                                                      templating::TextUnit::Utf16CodeUnits)) {
      spans.push_back({span.start, span.end});
    }
    Reply& reply = wasm::fresh_reply();
    wasm::set_slot(reply, 0, rendered.value().text);
    wasm::set_slot(reply, 1, spans.dump());
    return &reply;
  });
}

}  // extern "C"
