// libFuzzer target for the C interface: the bytes are a program of calls on
// options handles, filters, render, chat-template and vision functions, with NULL handles,
// NULL texts, invalid UTF-8, out-of-range codes and JSON-in-string fields
// drawn from them. Every returned record is freed, every handle too, so that
// LeakSanitizer sees a leak anywhere in the interface.
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "zelvan_orvale/orvale.h"

namespace {

// Pieces of the formats, so that short inputs reach deep paths.
constexpr const char* kFragments[] = {
    "<|START_THINKING|>", "<|END_THINKING|>", "<|START_RESPONSE|>", "<|END_RESPONSE|>", "<|START_TEXT|>",
    "<|END_TEXT|>", "<|START_ACTION|>", "<|END_ACTION|>", "<co>", "</co: 0:[1]>", "</co: 1:[0,2],0:[1]>",
    "<zorl:tool_calls>", "</zorl:tool_calls>", "<zorl:tool_call id=\"1\" name=\"f\">", "</zorl:tool_call>",
    "<zorl:value name=\"q\" type=\"raw\">", "</zorl:value>", "<zorl:tool_param name=\"q\" string=\"true\">",
    "</zorl:tool_param>", "[{\"tool_call_id\": \"0\", \"tool_name\": \"f\", \"parameters\": {\"a\": [1, \"x\"]}}]",
    "[visual_element]\ntype: table\nbbox: 0,0,10,10\n[/visual_element]\n", "\xC3", "\xE2\x82\xAC", "\xFF",
    "{\"id\": \"d\", \"text\": \"t\"}", "{\"type\": \"object\"}", "[1, 2]", "{\"<T>\": \"x\"}", "{\"k\": {\"n\": 1.5e300}}",
};

// Known ids, spelling variants, an unknown id and the empty string; pick can also give NULL in
// place of any of them.
constexpr const char* kTemplateIds[] = {"fmt3-v1", "fmt3-v3", "fmt4-v1", "fmt4_hf", "fmt4-hf", "fmt5", "fmt5-strict",
                                        "fmt5-no-escape", "nope", ""};
// Short templates of the caller's, none of which loops.
constexpr const char* kTemplates[] = {"", "{{ messages | size }}", "{% if %}", "{{ 1 | divided_by: 0 }}",
                                      "{{ messages|tojson }}", "{{ raise_exception('no') }}", "{{ x.y.z }}", "\xFF",
                                      "{% generation %}{{ strftime_now('%c') }}{% endgeneration %}"};

// Reads the fuzz input front to back as the source of every choice, so one input always replays
// the same calls. Once the bytes run out, byte gives 0, flag gives false and text gives NULL, and
// the step loop in LLVMFuzzerTestOneInput stops.
class Program {
 public:
  Program(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool done() const { return pos_ >= size_; }
  std::uint8_t byte() { return done() ? 0 : data_[pos_++]; }
  bool flag() { return byte() & 1; }

  // A NUL-terminated text kept alive until the program ends; NULL sometimes.
  const char* text() {
    // A head of 0 means NULL; otherwise head % 6 pieces follow, so a head of 6 gives an empty
    // string and a head of 8 gives two pieces. A kind byte with the top bit set appends a
    // fragment, and any other kind appends up to kind % 16 raw bytes.
    std::uint8_t head = byte();
    if (head == 0) return nullptr;
    // A deque never moves its elements on emplace_back, so every pointer handed out earlier stays
    // valid while more texts are added.
    std::string& out = arena_.emplace_back();
    int pieces = head % 6;
    for (int i = 0; i < pieces && !done(); ++i) {
      std::uint8_t kind = byte();
      if (kind & 0x80) {
        out += kFragments[kind % std::size(kFragments)];
      } else {
        std::size_t length = kind % 16;
        for (std::size_t k = 0; k < length && !done(); ++k) {
          char ch = static_cast<char>(byte());
          // A NUL would end the C string early, so it becomes a space.
          out += ch == '\0' ? ' ' : ch;
        }
      }
    }
    return out.c_str();
  }

  template <std::size_t N>
  const char* pick(const char* const (&choices)[N]) {
    std::uint8_t choice = byte();
    // Byte 255 gives NULL; any other byte can reach every entry through the modulo.
    return choice == 255 ? nullptr : choices[choice % N];
  }

  // `count` fresh records kept alive until the program ends; for a count of
  // 0 sometimes NULL, sometimes a pointer to nothing.
  template <class T>
  T* records(std::size_t count) {
    // With a count of 0, a set flag gives NULL; otherwise a one-element block is made while the
    // caller's count stays 0, so the interface sees a valid pointer with nothing to read.
    if (count == 0 && flag()) return nullptr;
    // The elements are value-initialized, and holding the block as shared_ptr<void> keeps the
    // typed deleter, so vectors of any T are freed together when the Program ends.
    auto block = std::make_shared<std::vector<T>>(count == 0 ? 1 : count);
    owned_.push_back(block);
    return block->data();
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  std::deque<std::string> arena_;
  std::vector<std::shared_ptr<void>> owned_;
};

// Three slots of each handle kind, all starting as NULL, so handles can be replaced, shared and
// freed in any order.
constexpr std::size_t kSlots = 3;

struct Handles {
  std::array<OrvaleFilterOptions*, kSlots> options{};
  std::array<OrvaleFilter*, kSlots> filters{};

  // Frees every slot at the end of a run, NULL ones included, and frees all options before any
  // filter, so a filter outlives the options it was made from.
  ~Handles() {
    for (auto* o : options) orvale_filter_options_free(o);
    for (auto* f : filters) orvale_filter_free(f);
  }
};

void log_sink(int32_t, const char*, const char*, void*) {}

void change_options(Program& program, OrvaleFilterOptions* options) {
  // Seventeen cases, 0 to 16; cases 15 and 16 both reach the default, which sets stops.
  switch (program.byte() % 17) {
    case 0: orvale_filter_options_fmt3(options); break;
    case 1: orvale_filter_options_fmt4(options); break;
    case 2: orvale_filter_options_fmt5(options); break;
    case 3: orvale_filter_options_handle_rag(options); break;
    case 4: orvale_filter_options_handle_multi_hop(options); break;
    case 5: orvale_filter_options_handle_search_query(options); break;
    case 6: orvale_filter_options_with_chunk_size(options, program.byte() % 5); break;
    case 7: orvale_filter_options_with_left_trimmed(options); break;
    case 8: orvale_filter_options_with_right_trimmed(options); break;
    case 9: orvale_filter_options_stream_tool_actions(options); break;
    case 10: orvale_filter_options_stream_processed_params(options); break;
    case 11: orvale_filter_options_stream_non_grounded_answer(options); break;
    case 12: orvale_filter_options_zorl_decode_xml_text(options, program.flag()); break;
    case 13: orvale_filter_options_zorl_nested_xml(options, program.flag()); break;
    case 14: orvale_filter_options_remove_token(options, program.text()); break;
    default: {
      // All three texts are drawn, left to right, whatever the count; a count from 0 to 3 may use
      // none or all of them. Inclusive stops can also get a NULL list with a nonzero count.
      const char* stops[3] = {program.text(), program.text(), program.text()};
      std::size_t count = program.byte() % 4;
      if (program.flag()) orvale_filter_options_with_inclusive_stops(options, program.flag() ? stops : nullptr, count);
      else orvale_filter_options_with_exclusive_stops(options, stops, count);
    }
  }
}

CContent* content_items(Program& program, std::size_t count, int depth) {
  // Depth starts at 1 from conversation, so multipart content nests at most two levels below a
  // message's content.
  auto* items = program.records<CContent>(count);
  for (std::size_t i = 0; items != nullptr && i < count; ++i) {
    CContent& item = items[i];
    item = CContent{};
    item.type = static_cast<std::int32_t>(program.byte() % 8) - 1;  // -1 and 6 are outside the table
    item.text = program.text();
    item.thinking = program.flag() ? program.text() : nullptr;
    if (program.flag()) {
      // A count of 1 never yields NULL, so image can be written at once.
      auto* image = program.records<CImage>(1);
      image->template_placeholder = program.text();
      item.image = image;
    }
    item.document = program.flag() ? program.text() : nullptr;
    if (depth < 3 && program.flag()) {
      item.multipart_count = program.byte() % 3;
      item.multipart = content_items(program, item.multipart_count, depth + 1);
    }
  }
  return items;
}

CMessage* conversation(Program& program, std::size_t count) {
  // Roles run from 0 to 5, with up to 2 content items and 2 tool calls per message; each tool
  // call's three fields are any text or NULL.
  auto* messages = program.records<CMessage>(count);
  for (std::size_t i = 0; messages != nullptr && i < count; ++i) {
    CMessage& message = messages[i];
    message = CMessage{};
    message.role = static_cast<std::int32_t>(program.byte() % 6);
    message.content_count = program.byte() % 3;
    message.content = content_items(program, message.content_count, 1);
    message.tool_calls_count = program.byte() % 3;
    auto* calls = program.records<CToolCall>(message.tool_calls_count);
    for (std::size_t k = 0; calls != nullptr && k < message.tool_calls_count; ++k) {
      calls[k] = CToolCall{program.text(), program.text(), program.text()};
    }
    message.tool_calls = calls;
    message.tool_call_id = program.text();
    // An optional single citation with one source holding one index; the source and index counts
    // are drawn as 0 or 1, so a list may be declared empty while it points at a record.
    if (program.flag()) {
      auto* citation = program.records<CFilterCitation>(1);
      auto* source = program.records<CSource>(1);
      auto* indices = program.records<std::size_t>(1);
      indices[0] = program.byte();
      *source = CSource{program.byte(), indices, static_cast<std::size_t>(program.byte() % 2)};
      *citation = CFilterCitation{program.byte(), program.byte(), program.text(), source,
                                  static_cast<std::size_t>(program.byte() % 2), program.flag()};
      message.citations = citation;
      message.citations_count = 1;
    }
  }
  return messages;
}

template <class Options>
void fill_shared(Program& program, Options& options) {
  options.messages_count = program.byte() % 4;
  options.messages = conversation(program, options.messages_count);
  options.template_id = program.pick(kTemplateIds);
  // Both template fields draw from the same list independently, NULL included.
  options.template_ = program.pick(kTemplates);
  options.template_jinja = program.pick(kTemplates);
  options.use_jinja = program.flag();
  options.dev_instruction = program.text();
  options.documents_count = program.byte() % 3;
  auto* documents = program.records<const char*>(options.documents_count);
  for (std::size_t i = 0; documents != nullptr && i < options.documents_count; ++i) documents[i] = program.text();
  options.documents = documents;
  options.available_tools_count = program.byte() % 2;
  auto* tools = program.records<CTool>(options.available_tools_count);
  if (tools != nullptr && options.available_tools_count > 0) *tools = CTool{program.text(), program.text(), program.text()};
  options.available_tools = tools;
  // The type runs from -1 to 3 and is flagged as set or not on its own, so an out-of-range value
  // may be marked present and a valid one absent.
  options.reasoning_type = static_cast<std::int32_t>(program.byte() % 5) - 1;
  options.has_reasoning_type = program.flag();
  options.response_prefix = program.text();
  options.json_schema = program.text();
  options.json_mode = program.flag();
  options.additional_template_fields = program.text();
  options.escaped_special_tokens = program.text();
}

void render(Program& program) {
  CRenderResult* result = nullptr;
  // 0 picks fmt3, 1 picks fmt4, and 2 and 3 pick fmt5, which therefore gets half of the render
  // steps.
  std::uint8_t which = program.byte() % 4;
  if (which == 0) {
    CRenderFmt3Options options{};
    fill_shared(program, options);
    options.safety_mode = static_cast<std::int32_t>(program.byte() % 6) - 1;
    options.has_safety_mode = program.flag();
    options.citation_quality = static_cast<std::int32_t>(program.byte() % 5) - 1;
    options.has_citation_quality = program.flag();
    options.skip_preamble = program.flag();
    // A clear flag passes NULL options to fmt3.
    result = orvale_render_fmt3(program.flag() ? &options : nullptr);
  } else {
    CRenderFmt4Options options{};
    fill_shared(program, options);
    options.platform_instruction = program.text();
    options.grounding = static_cast<std::int32_t>(program.byte() % 5) - 1;
    options.has_grounding = program.flag();
    result = which == 1 ? orvale_render_fmt4(&options) : orvale_render_fmt5(&options);
  }
  orvale_render_result_free(result);
}

// A chat template, one of the caller's or the program's text, with a fixed
// instant (its fields possibly out of range) or the local time, rendered
// with the program's text as the variables, then freed.
void chat_template(Program& program) {
  // The year is byte × 40 (0 to 10200) and the month is 0 to 13, while day 31 and 23:59:60 are
  // fixed, so some fields lie outside the usual calendar ranges.
  CLocalTime now{static_cast<std::int32_t>(program.byte()) * 40, static_cast<std::int32_t>(program.byte() % 14), 31, 23, 59, 60};
  const char* source = program.flag() ? kTemplates[program.byte() % std::size(kTemplates)] : program.text();
  OrvaleChatTemplate* handle = orvale_chat_template_new(source, program.flag() ? &now : nullptr);
  (void)orvale_chat_template_error(handle);
  const char* variables = program.text();
  // Either render path yields a record that the same free function releases.
  orvale_render_result_free(program.flag() ? orvale_chat_template_render(handle, variables)
                                           : orvale_chat_template_render_with_generation_spans(handle, variables));
  orvale_chat_template_free(handle);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Program program(data, size);
  Handles handles;
  // At most 64 steps, each reading a slot byte and then an operation byte, even for operations
  // that use no slot.
  for (int step = 0; step < 64 && !program.done(); ++step) {
    std::size_t slot = program.byte() % kSlots;
    switch (program.byte() % 12) {
      case 0:
        // The old handle is freed first, so replacing it never leaks; a NULL slot is freed too.
        orvale_filter_options_free(handles.options[slot]);
        handles.options[slot] = orvale_filter_options_new();
        break;
      case 1:
      case 2: change_options(program, handles.options[slot]); break;
      case 3:
        orvale_filter_free(handles.filters[slot]);
        // The options come from any slot, possibly NULL, not only from the filter's own slot.
        handles.filters[slot] = orvale_filter_new(handles.options[program.byte() % kSlots]);
        break;
      case 4:
      // Both the filter and the text may be NULL.
      case 5: orvale_aggregated_result_free(orvale_filter_write_decoded(handles.filters[slot], program.text())); break;
      case 6: orvale_aggregated_result_free(orvale_filter_flush_partials(handles.filters[slot])); break;
      case 7:
        orvale_filter_free(handles.filters[slot]);
        // Cleared so that the next free, or the Handles destructor, sees NULL instead of a freed
        // handle.
        handles.filters[slot] = nullptr;
        break;
      case 8: render(program); break;
      case 9: orvale_vision_generation_free(orvale_parse_vision_generation(program.text())); break;
      case 10: chat_template(program); break;
      default: orvale_set_log_handler(program.flag() ? log_sink : nullptr, nullptr);
    }
  }
  // Cleared so that no run leaves a handler installed for the next one.
  orvale_set_log_handler(nullptr, nullptr);
  return 0;
}
