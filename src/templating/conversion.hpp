// From the caller's conversation to what templates read. The conversation is
// checked and converted once into template messages (tool calls renumbered,
// tool messages gathered into results, caller text escaped, citations written
// as inline tags). Texts and values that pass unchanged are not copied: the
// template messages refer to them where they lie in the caller's records,
// which must outlive them. template_values.hpp makes the two shapes templates
// see out of them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "templating/held.hpp"
#include "zelvan_orvale/errors.hpp"
#include "zelvan_orvale/templating/options.hpp"
#include "zelvan_orvale/templating/render.hpp"

namespace zelvan_orvale::templating {

struct TemplateContent {
  ContentType type = ContentType::Text;  // Text, Thinking or Image
  Held<std::string> data;
};

struct TemplateToolCall {
  std::size_t number = 0;  // the call's number in PromptRenderIds
  const std::string* tool_name = nullptr;  // the caller's
  nlohmann::ordered_json parameters;       // the caller's arguments text, parsed
};

// What one content item of a tool message gives its result: {"content":
// text}, {"image_content": placeholder}, the escaped document, or a list of
// those for a multipart item.
struct ResultDocument {
  enum class Kind { Content, ImageContent, Document, Parts };
  Kind kind = Kind::Content;
  Held<std::string> text;        // Content, ImageContent
  Held<JsonObject> document;     // Document
  std::vector<ResultDocument> parts;  // Parts
};

struct TemplateToolResult {
  std::size_t tool_call_id = 0;  // a tool-call number
  std::vector<ResultDocument> documents;  // one per content item of the tool messages
};

struct TemplateMessage {
  Role role = Role::Unknown;  // Tool for a run of tool messages
  std::vector<TemplateToolCall> tool_calls;
  std::vector<TemplateContent> content;
  std::vector<TemplateToolResult> tool_results;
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

// Checks and converts the conversation. Errors: the validation messages of
// the checks, in message order; a Json error for tool-call arguments that are
// not JSON. The result refers to `messages`, `documents` and `table`.
Result<std::vector<TemplateMessage>> messages_to_template(const std::vector<Message>& messages,
                                                          const std::vector<JsonObject>& documents,
                                                          const SpecialTokenEscapes& table);

// The number of each tool call id, as PromptRenderIds numbers them; the ids
// are views of the messages' texts.
using ToolCallNumbers = std::unordered_map<std::string_view, std::size_t>;
ToolCallNumbers number_tool_calls(const std::vector<Message>& messages, bool has_documents);

}  // namespace zelvan_orvale::templating
