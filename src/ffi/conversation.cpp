/*
 * Converts the caller's C conversation records into the core's templating types. to_messages sends
 * each CMessage through to_message, which builds its content items with to_content, its tool
 * calls, and its citations with their sources. to_content and parts_of call each other to read
 * multipart parts, and the level they pass down stops that recursion. list_of walks every array at
 * every level. Every JSON text field goes through parse_object, which to_json_object and
 * to_escapes build on. Bad enumeration codes throw InvalidRecord with a path such as
 * "messages[0].content[1]".
 */
#include "ffi/conversation.hpp"

#include <optional>
#include <string>
#include <utility>

#include "ffi/boundary.hpp"
#include "templating/json_text.hpp"

namespace zelvan_orvale::ffi {
namespace {

using templating::Content;
using templating::ContentType;
using templating::Image;
using templating::JsonObject;
using templating::Message;
using templating::Role;
using templating::Tool;
using templating::ToolCall;
using parsing::FilterCitation;
using parsing::Source;

// Level of a message's own content items is 1. Parts are read down to level
// 2 only: the core refuses a multipart part whatever it holds, and a
// caller's chain of parts, however deep, is never walked.
constexpr std::size_t kDeepestContentLevel = 2;

// An input array: NULL or a count of 0 is an empty list.
template <class Record, class Convert>
auto list_of(const Record* records, std::size_t count, Convert&& convert) {
  // The element type comes from decltype, which never calls convert, so records[0] is not read
  // even when records is NULL.
  std::vector<decltype(convert(records[0], std::size_t{0}))> values;
  if (records == nullptr) return values;
  values.reserve(count);
  // The index goes to convert so that nested converters can build error paths from it.
  for (std::size_t i = 0; i < count; ++i) values.push_back(convert(records[i], i));
  return values;
}

// For example, ("messages[2]", "content", 1) gives "messages[2].content[1]", and a part below it
// gives "messages[2].content[1].multipart[0]".
std::string item_path(std::string_view parent, std::string_view field, std::size_t index) {
  return std::string(parent) + "." + std::string(field) + "[" + std::to_string(index) + "]";
}

// Absent for NULL, for text that does not parse (or nests deeper than the
// core could read) and for JSON that is not an object.
std::optional<JsonObject> parse_object(const char* text) {
  if (text == nullptr) return std::nullopt;
  auto parsed = templating::parse_json_text(LossyText(text).view(), templating::kMaxConfigNesting);
  // Text that fails to parse and JSON such as an array or 3 both give nullopt, so callers cannot
  // tell them apart.
  if (!parsed || !parsed.value().is_object()) return std::nullopt;
  return std::move(parsed).value();
}

// Declared ahead because to_content and parts_of call each other.
Content to_content(const CContent& item, const std::string& path, std::size_t level);

std::vector<Content> parts_of(const CContent& item, const std::string& path, std::size_t level) {
  // Trace: a message's item is level 1, so its parts are read at level 2. A level-2 part with a
  // non-NULL multipart arrives here at level 2 and gets an empty list, so its own parts are never
  // read.
  if (level == kDeepestContentLevel) return {};
  return list_of(item.multipart, item.multipart_count, [&](const CContent& part, std::size_t k) {
    return to_content(part, item_path(path, "multipart", k), level + 1);
  });
}

Content to_content(const CContent& item, const std::string& path, std::size_t level) {
  Content content;
  // ContentType::Multipart is the last valid code, so a bad code gives an error such as "invalid
  // content type code 9 in messages[0].content[0]".
  content.type = enum_from_code(item.type, ContentType::Multipart, "content type", path);
  content.text = optional_text(item.text);
  content.thinking = optional_text(item.thinking);
  // An image exists only for a non-NULL pointer, and a NULL placeholder inside it reads as "".
  if (item.image != nullptr) content.image = Image{text_or_empty(item.image->template_placeholder)};
  // Unlike to_json_object, a NULL or non-object document stays absent instead of becoming {}.
  content.document = parse_object(item.document);
  // Unlike other arrays, a non-NULL pointer with count 0 is a present, empty list.
  if (item.multipart != nullptr) content.multipart = parts_of(item, path, level);
  return content;
}

ToolCall to_tool_call(const CToolCall& call, std::size_t) {
  return ToolCall{text_or_empty(call.id), text_or_empty(call.name), text_or_empty(call.parameters)};
}

// The C record has no document ids: they stay empty.
Source to_source(const CSource& source, std::size_t) {
  // Tool result indices are copied one for one through an identity converter.
  return Source{source.tool_call_index,
                list_of(source.tool_result_indices, source.tool_result_indices_count,
                        [](std::size_t index, std::size_t) { return index; }),
                {}};
}

FilterCitation to_citation(const CFilterCitation& citation, std::size_t) {
  return FilterCitation{citation.start_index, citation.end_index, text_or_empty(citation.text),
                        list_of(citation.sources, citation.sources_count, to_source), citation.is_thinking};
}

Message to_message(const CMessage& message, std::size_t index) {
  std::string path = "messages[" + std::to_string(index) + "]";
  Message out;
  // Role::Tool is the last valid code, and the error names the message path.
  out.role = enum_from_code(message.role, Role::Tool, "role", path);
  out.content = list_of(message.content, message.content_count, [&](const CContent& item, std::size_t k) {
    return to_content(item, item_path(path, "content", k), 1);
  });
  out.tool_calls = list_of(message.tool_calls, message.tool_calls_count, to_tool_call);
  out.tool_call_id = optional_text(message.tool_call_id);
  out.citations = list_of(message.citations, message.citations_count, to_citation);
  return out;
}

Tool to_tool(const CTool& tool, std::size_t) {
  return Tool{text_or_empty(tool.name), text_or_empty(tool.description), to_json_object(tool.parameters)};
}

}  // namespace

// For example, ("role", 7, "messages[3]") throws "invalid role code 7 in messages[3]", and an
// empty where leaves off the " in" part.
void throw_invalid_code(std::string_view field, std::int32_t code, std::string_view where) {
  std::string message = "invalid " + std::string(field) + " code " + std::to_string(code);
  if (!where.empty()) message.append(" in ").append(where);
  throw InvalidRecord(message);
}

std::vector<Message> to_messages(const CMessage* messages, std::size_t count) {
  return list_of(messages, count, to_message);
}

std::vector<Tool> to_tools(const CTool* tools, std::size_t count) { return list_of(tools, count, to_tool); }

std::vector<JsonObject> to_documents(const char* const* documents, std::size_t count) {
  return list_of(documents, count, [](const char* document, std::size_t) { return to_json_object(document); });
}

// Every way parse_object fails ends in an empty object here, never in absence.
JsonObject to_json_object(const char* text) { return parse_object(text).value_or(JsonObject::object()); }

templating::SpecialTokenEscapes to_escapes(const char* text) {
  templating::SpecialTokenEscapes escapes;
  auto object = parse_object(text);
  if (!object) return escapes;
  for (auto it = object->begin(); it != object->end(); ++it) {
    // For example, {"a":"b","c":1} gives the single replacement a → b.
    if (it->is_string()) escapes.emplace(it.key(), it->get<std::string>());
  }
  return escapes;
}

}  // namespace zelvan_orvale::ffi
