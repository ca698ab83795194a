// Filter options. The JavaScript FilterOptions is an immutable list of the
// presets and setters called on it; a filter is built from that list, sent
// as JSON: [["fmt4"], ["with_chunk_size", 4], ["with_document_id_table", [...]], ...].
// withMessageHistory is turned into its document-id table when it is called,
// so that its errors come from that call.
#include "wasm/filter_options.hpp"

#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "wasm/reply.hpp"
#include "zelvan_orvale/templating/render.hpp"

namespace zelvan_orvale::wasm {
namespace {

using json = nlohmann::ordered_json;
using parsing::FilterOptions;

struct Operation {
  const char* name;
  void (*apply)(FilterOptions& options, const json& argument);
};

// Argument-free presets and switches, then setters taking one argument.
constexpr Operation kOperations[] = {
    {"fmt3", [](FilterOptions& o, const json&) { o.fmt3(); }},
    {"fmt4", [](FilterOptions& o, const json&) { o.fmt4(); }},
    {"fmt5", [](FilterOptions& o, const json&) { o.fmt5(); }},
    {"rag", [](FilterOptions& o, const json&) { o.handle_rag(); }},
    {"multi_hop", [](FilterOptions& o, const json&) { o.handle_multi_hop(); }},
    {"search_query", [](FilterOptions& o, const json&) { o.handle_search_query(); }},
    {"no_tools", [](FilterOptions& o, const json&) { o.no_tools(); }},
    {"start_in_answer", [](FilterOptions& o, const json&) { o.start_in_answer(); }},
    {"with_left_trimmed", [](FilterOptions& o, const json&) { o.with_left_trimmed(); }},
    {"with_right_trimmed", [](FilterOptions& o, const json&) { o.with_right_trimmed(); }},
    {"stream_tool_actions", [](FilterOptions& o, const json&) { o.with_stream_tool_actions(); }},
    {"stream_processed_params", [](FilterOptions& o, const json&) { o.with_stream_processed_params(); }},
    {"stream_non_grounded_answer", [](FilterOptions& o, const json&) { o.with_stream_non_grounded_answer(); }},
    // A size past what size_t holds here (32 bits) is as large as any.
    {"with_chunk_size",
     [](FilterOptions& o, const json& a) { o.with_chunk_size(std::min<std::uint64_t>(a.get<std::uint64_t>(), SIZE_MAX)); }},
    {"with_inclusive_stops", [](FilterOptions& o, const json& a) { o.with_inclusive_stops(a.get<std::vector<std::string>>()); }},
    {"with_exclusive_stops", [](FilterOptions& o, const json& a) { o.with_exclusive_stops(a.get<std::vector<std::string>>()); }},
    {"zorl_decode_xml_text", [](FilterOptions& o, const json& a) { o.with_zorl_decode_xml_text(a.get<bool>()); }},
    {"zorl_nested_xml", [](FilterOptions& o, const json& a) { o.with_zorl_nested_xml(a.get<bool>()); }},
    {"remove_token", [](FilterOptions& o, const json& a) { o.remove_token(a.get<std::string>()); }},
    {"with_document_id_table",
     [](FilterOptions& o, const json& a) { o.with_document_id_table(a.get<std::vector<std::vector<std::string>>>()); }},
};

void apply(FilterOptions& options, const json& step) {
  const std::string& name = step.at(0).get_ref<const std::string&>();
  for (const Operation& operation : kOperations) {
    if (name == operation.name) return operation.apply(options, step.size() > 1 ? step[1] : json());
  }
  throw std::invalid_argument("unknown filter option '" + name + "'");
}

// One argument of withMessageHistory, read by `read`; absent is an empty list.
template <class Item>
Result<std::vector<Item>> history_argument(std::string_view text, Result<std::vector<Item>> (*read)(const json&)) {
  if (text.empty()) return std::vector<Item>{};
  auto value = templating::parse_json_config(text);
  if (!value) return value.error();
  return read(value.value());
}

}  // namespace

FilterOptions filter_options_from(std::string_view steps) {
  FilterOptions options;
  // Written by the JavaScript side: a malformed list is a failure of ours,
  // which nlohmann's exceptions report.
  for (const json& step : json::parse(steps)) apply(options, step);
  // JavaScript strings count UTF-16 code units.
  options.with_utf16_indices();
  return options;
}

}  // namespace zelvan_orvale::wasm

extern "C" {

// The input holds the JSON texts of the messages (`messages_size` bytes,
// none for absent) and of the documents after them. Slot 0: the
// document-id table as JSON; the error message starts "Invalid messages: "
// or "Invalid documents: ".
EMSCRIPTEN_KEEPALIVE zelvan_orvale::wasm::Reply* orvale_js_document_id_table(std::uint32_t messages_size,
                                                                             std::uint32_t documents_size) {
  namespace wasm = zelvan_orvale::wasm;
  namespace templating = zelvan_orvale::templating;
  return wasm::guarded([&] {
    auto messages = wasm::history_argument(wasm::input(0, messages_size), templating::read_messages);
    if (!messages) return wasm::error_reply(messages.error(), "Invalid messages: " + messages.error().detail());
    auto documents = wasm::history_argument(wasm::input(messages_size, documents_size), templating::read_documents);
    if (!documents) return wasm::error_reply(documents.error(), "Invalid documents: " + documents.error().detail());
    zelvan_orvale::parsing::FilterOptions options;
    templating::with_message_history(options, messages.value(), documents.value());
    wasm::Reply& reply = wasm::fresh_reply();
    wasm::set_slot(reply, 0, nlohmann::ordered_json(options.document_id_table).dump());
    return &reply;
  });
}

}  // extern "C"
