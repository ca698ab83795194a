// Chat-template handles: a template parsed once (or the reason it could not
// be), rendered from any number of threads with variables as JSON text.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ffi/boundary.hpp"
#include "jinja/value.hpp"
#include "templating/json_text.hpp"
#include "text/utf8.hpp"
#include "zelvan_orvale/orvale.h"
#include "zelvan_orvale/templating/chat_template.hpp"

using zelvan_orvale::templating::ChatTemplate;
using zelvan_orvale::templating::RenderedChat;

// A handle holds either a parsed template or, when parsed is empty, the text explaining why there
// is none.
struct OrvaleChatTemplate {
  std::optional<ChatTemplate> parsed;
  std::string error;  // why there is no template
};

namespace {

using namespace zelvan_orvale::ffi;

// A null time leaves the Clock empty, so strftime_now reads the local time at each call; otherwise
// every render sees the same fixed instant.
ChatTemplate::Clock clock_of(const CLocalTime* now) {
  if (now == nullptr) return {};
  return ChatTemplate::fixed_clock({now->year, now->month, now->day, now->hour, now->minute, now->second});
}

// The caller owns the released handle and must pass it to orvale_chat_template_free.
OrvaleChatTemplate* chat_template_with_error(std::string error) {
  auto handle = std::make_unique<OrvaleChatTemplate>();
  handle->error = std::move(error);
  return handle.release();
}

// Fields within a real date and time of years 1 to 9999, as Python's datetime.
bool is_valid_time(const CLocalTime& t) {
  // second may be 60 to allow a leap second; the day is checked only against 31, whatever the
  // month.
  return t.year >= 1 && t.year <= 9999 && t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31 && t.hour >= 0 &&
         t.hour <= 23 && t.minute >= 0 && t.minute <= 59 && t.second >= 0 && t.second <= 60;
}

// The checks run in this order: null source, invalid time, invalid UTF-8. The source is held to
// strict UTF-8 because ChatTemplate::parse requires valid UTF-8, unlike the variables, which are
// repaired leniently.
OrvaleChatTemplate* new_chat_template(const char* source, const CLocalTime* now) {
  if (source == nullptr) return chat_template_with_error("null source pointer");
  if (now != nullptr && !is_valid_time(*now)) return chat_template_with_error("now is not a valid time");
  if (!zelvan_orvale::text::is_valid(source)) return chat_template_with_error("template text is not valid UTF-8");
  auto parsed = ChatTemplate::parse(source, clock_of(now));
  if (!parsed) return chat_template_with_error(parsed.error().describe());
  auto handle = std::make_unique<OrvaleChatTemplate>();
  handle->parsed = std::move(parsed).value();
  return handle.release();
}

// The positional fields are text, error, spans and span count; a failure sets only the error.
CRenderResult* chat_failure(std::string_view message) { return new CRenderResult{nullptr, copy_error(message), nullptr, 0}; }

// The JSON object `variables_json` (NULL: no variables), or the error text.
std::optional<nlohmann::ordered_json> read_variables(const char* variables_json, std::string& error) {
  // NULL renders with no variables at all, the same as passing "{}".
  if (variables_json == nullptr) return nlohmann::ordered_json::object();
  // Invalid UTF-8 in the variables becomes U+FFFD rather than failing, and nesting deeper than
  // kMaxValueDepth is refused.
  auto parsed = zelvan_orvale::templating::parse_json_text(LossyText(variables_json).view(), zelvan_orvale::jinja::kMaxValueDepth);
  if (!parsed) {
    error = "Invalid variables: " + parsed.error().detail();
    return std::nullopt;
  }
  // Arrays and scalars are rejected, because the variables are the members of an object.
  if (!parsed.value().is_object()) {
    error = "Invalid variables: not a JSON object";
    return std::nullopt;
  }
  return std::move(parsed).value();
}

CRenderResult* text_result(const std::string& text) {
  // Checking for a NUL here reports it as an ordinary failure before copy_text would throw and
  // turn it into an internal error.
  if (text.find('\0') != std::string::npos) return chat_failure("result contained null bytes");
  return new CRenderResult{copy_text(text), nullptr, nullptr, 0};
}

CRenderResult* spans_result(const RenderedChat& chat) {
  // The deleter is the public free function, so a partly built record is released correctly if
  // anything below throws.
  std::unique_ptr<CRenderResult, void (*)(CRenderResult*)> result(text_result(chat.text), orvale_render_result_free);
  // A text failure is returned as is, without spans.
  if (result->error != nullptr) return result.release();
  // new_records gives NULL for zero spans, which matches a count of 0.
  CGenerationSpan* spans = new_records<CGenerationSpan>(chat.generation_spans.size());
  for (std::size_t i = 0; i < chat.generation_spans.size(); ++i) spans[i] = {chat.generation_spans[i].start, chat.generation_spans[i].end};
  result->generation_spans = spans;
  result->generation_spans_count = chat.generation_spans.size();
  return result.release();
}

// Reads the variables and renders the parsed template with them through
// `render_template`, whose result `to_record` turns into the record.
template <class Render, class ToRecord>
CRenderResult* render(const OrvaleChatTemplate* chat_template, const char* variables_json, Render render_template, ToRecord to_record) {
  if (chat_template == nullptr) return chat_failure("null chat template pointer");
  // A handle whose parse failed reports its stored parse error on every render.
  if (!chat_template->parsed) return chat_failure(chat_template->error);
  std::string error;
  auto variables = read_variables(variables_json, error);
  if (!variables) return chat_failure(error);
  auto rendered = render_template(*chat_template->parsed, *variables);
  if (!rendered) return chat_failure(rendered.error().describe());
  return to_record(rendered.value());
}

}  // namespace

extern "C" {

// A failure thrown while building still yields a handle that carries the internal-failure text, so
// the caller always has a handle to query and free; running out of memory aborts instead.
OrvaleChatTemplate* orvale_chat_template_new(const char* source, const CLocalTime* now) noexcept {
  return guarded([&] { return new_chat_template(source, now); }, [](const std::string& message) { return chat_template_with_error(message); });
}

const char* orvale_chat_template_error(const OrvaleChatTemplate* chat_template) noexcept {
  // The returned text is borrowed from the handle and stays valid until the handle is freed; NULL
  // means the template parsed.
  if (chat_template == nullptr) return "null chat template pointer";
  return chat_template->parsed ? nullptr : chat_template->error.c_str();
}

CRenderResult* orvale_chat_template_render(const OrvaleChatTemplate* chat_template, const char* variables_json) noexcept {
  auto plain = [](const ChatTemplate& t, const nlohmann::ordered_json& variables) { return t.render(variables); };
  // chat_failure also serves as guarded's failure callback, so a caught exception becomes a record
  // with only the error set.
  return guarded([&] { return render(chat_template, variables_json, plain, text_result); }, chat_failure);
}

CRenderResult* orvale_chat_template_render_with_generation_spans(const OrvaleChatTemplate* chat_template,
                                                                const char* variables_json) noexcept {
  auto with_spans = [](const ChatTemplate& t, const nlohmann::ordered_json& variables) {
    return t.render_with_generation_spans(variables);
  };
  return guarded([&] { return render(chat_template, variables_json, with_spans, spans_result); }, chat_failure);
}

// Deleting NULL does nothing, so freeing a null handle is harmless.
void orvale_chat_template_free(OrvaleChatTemplate* chat_template) noexcept { delete chat_template; }

}  // extern "C"
