// From the caller's conversation to what templates read. The conversation is
// checked and converted once into template messages (tool calls renumbered,
// tool messages gathered into results, caller text escaped, citations written
// as inline tags); from those come the two shapes templates see: the template
// shape of the Liquid templates (tool calls and results as JSON texts) and
// the Jinja shape (the same as values, laid out as chat templates expect).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "zelvan_orvale/errors.hpp"
#include "zelvan_orvale/templating/options.hpp"
#include "zelvan_orvale/templating/render.hpp"

namespace zelvan_orvale::templating {

struct TemplateContent {
  std::string type;  // "text", "thinking" or "image"
  std::string data;

  bool operator==(const TemplateContent&) const = default;
};

struct TemplateToolCall {
  std::size_t number = 0;  // the call's number in PromptRenderIds
  std::string tool_name;
  nlohmann::ordered_json parameters;  // the caller's arguments text, parsed

  bool operator==(const TemplateToolCall&) const = default;
};

struct TemplateToolResult {
  std::size_t tool_call_id = 0;  // a tool-call number
  std::vector<nlohmann::ordered_json> documents;  // one per content item of the tool messages

  bool operator==(const TemplateToolResult&) const = default;
};

struct TemplateMessage {
  std::string role;  // "SYSTEM", "USER", "CHATBOT", "UNKNOWN", or "TOOL" for a run of tool messages
  std::vector<TemplateToolCall> tool_calls;
  std::vector<TemplateContent> content;
  std::vector<TemplateToolResult> tool_results;

  bool operator==(const TemplateMessage&) const = default;
};

// The document's "id" member when it is a string, else "".
std::string extract_doc_id(const JsonObject& document);

// One opening or closing citation tag to insert at a character index.
struct CitationInsertInfo {
  std::string text;  // a closing tag's sources, "0:[1,2],1:[0]"
  std::size_t position = 0;
  bool is_end = false;
};

// The text with "<co>" and "</co: ...>" tags inserted before the characters
// (code points) at their positions, in order of position. Tags alternate: at
// one position a citation may end and the next begin, and a tag that would
// open a citation inside another, or close none, is dropped. Positions past
// the end are dropped.
std::string build_text_with_citation(std::string_view text, std::vector<CitationInsertInfo> insertions);

// One content item of a tool message as a result document: {"content": text},
// {"image_content": placeholder}, the escaped document, or a list for a
// multipart item. Fails with a validation error for items a tool message
// cannot carry.
Result<nlohmann::ordered_json> tool_content_item_to_template(const Content& content, const SpecialTokenEscapes& table);

// Checks and converts the conversation. Errors: the validation messages of
// the checks, in message order; a Json error for tool-call arguments that are
// not JSON.
Result<std::vector<TemplateMessage>> messages_to_template(const std::vector<Message>& messages,
                                                          const std::vector<JsonObject>& documents,
                                                          const SpecialTokenEscapes& table);

// Template shape: {"role", "tool_calls" (JSON texts), "content" ({"type",
// "data"}), "tool_results" ({"tool_call_id", "documents" (JSON texts)})}.
// Fails with a Json error when a value cannot be written as JSON. The
// messages are consumed: their texts and values move into the result.
Result<nlohmann::ordered_json> message_to_map(TemplateMessage&& message);
Result<nlohmann::ordered_json> messages_to_maps(std::vector<TemplateMessage>&& messages);

// Template shape of the tools: {"name", "definition": {"description",
// "json_schema" (JSON text)}}, name and description JSON-escaped.
Result<nlohmann::ordered_json> tools_to_template(const std::vector<Tool>& tools);

// Template shape of the documents: each the JSON text of the escaped document.
Result<nlohmann::ordered_json> docs_to_template(const std::vector<JsonObject>& documents, const SpecialTokenEscapes& table);

// Jinja shape. Tool calls become {"id", "type": "function", "function":
// {"name", "arguments"}} (the name JSON-escaped, except for fmt5); a chatbot
// message's first text item becomes its thinking when the message makes tool
// calls; content items carry their data under their type's name too; a run
// of tool messages becomes one "tool" message per tool call it answers. The
// messages are consumed.
nlohmann::ordered_json convert_messages_for_jinja(std::vector<TemplateMessage>&& messages, bool is_fmt5);
nlohmann::ordered_json tools_to_jinja(const std::vector<Tool>& tools);
nlohmann::ordered_json docs_to_template_jinja(const std::vector<JsonObject>& documents, const SpecialTokenEscapes& table);

// The numbering of PromptRenderIds with the lookup from id to number (the
// documents' entry 0 is not in it).
struct ToolCallNumbering {
  PromptRenderIds ids;
  std::unordered_map<std::string, std::size_t> number_of;
};
ToolCallNumbering number_tool_calls(const std::vector<Message>& messages, const std::vector<JsonObject>& documents);

}  // namespace zelvan_orvale::templating
