#include "templating/conversion.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "templating/escaping.hpp"
#include "templating/json_build.hpp"
#include "templating/json_text.hpp"
#include "text/json_escape.hpp"
#include "text/utf8.hpp"

namespace zelvan_orvale::templating {
namespace {

using json = nlohmann::ordered_json;

OrvaleError validation(std::string message) { return OrvaleError::template_validation(std::move(message)); }

std::string_view role_string(Role role) {
  switch (role) {
    case Role::System: return "SYSTEM";
    case Role::User: return "USER";
    case Role::Chatbot: return "CHATBOT";
    case Role::Tool: return "TOOL";
    case Role::Unknown: break;
  }
  return "UNKNOWN";
}

// ---- citations

// "0:[1,2],1:[0]": the result indices of each cited tool call, the calls in
// the order their sources first name them.
std::string citation_sources_text(const parsing::FilterCitation& citation) {
  std::vector<std::pair<std::size_t, std::vector<std::size_t>>> groups;
  for (const parsing::Source& source : citation.sources) {
    auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == source.tool_call_index; });
    if (group == groups.end()) group = groups.insert(groups.end(), {source.tool_call_index, {}});
    group->second.insert(group->second.end(), source.tool_result_indices.begin(), source.tool_result_indices.end());
  }
  std::string text;
  for (const auto& [call, results] : groups) {
    if (!text.empty()) text += ',';
    text += std::to_string(call) + ":[";
    for (std::size_t i = 0; i < results.size(); ++i) text += (i ? "," : "") + std::to_string(results[i]);
    text += ']';
  }
  return text;
}

// A message with one content item gives it all its citations; otherwise the
// first item (the thinking) takes the thinking ones, the second (the answer)
// the others, and later items none.
std::vector<CitationInsertInfo> citation_insertions(const Message& message, std::size_t item) {
  std::vector<CitationInsertInfo> insertions;
  for (const parsing::FilterCitation& citation : message.citations) {
    bool applies = message.content.size() == 1 || (item == 0 && citation.is_thinking) || (item == 1 && !citation.is_thinking);
    if (!applies) continue;
    insertions.push_back({"", citation.start_index, false});
    insertions.push_back({citation_sources_text(citation), citation.end_index, true});
  }
  return insertions;
}

void append_tag(std::string& out, const CitationInsertInfo& insertion) {
  if (insertion.is_end) out.append("</co: ").append(insertion.text).append(">");
  else out.append("<co>");
}

// The document a tool message's content item gives its result: a document
// item's own, or the first part's of a multipart item.
const JsonObject* result_document(const Content& content) {
  if (content.type == ContentType::Document) return content.document ? &*content.document : nullptr;
  if (content.type != ContentType::Multipart || !content.multipart || content.multipart->empty()) return nullptr;
  const Content& first = content.multipart->front();
  return first.document ? &*first.document : nullptr;
}

// ---- one message

Result<TemplateContent> convert_content_item(const Message& message, std::size_t item, const SpecialTokenEscapes& table) {
  const Content& content = message.content[item];
  switch (content.type) {
    case ContentType::Text:
      if (message.role == Role::System) return TemplateContent{"text", content.text.value_or("")};
      return TemplateContent{"text", build_text_with_citation(escape_special_tokens(content.text.value_or(""), table),
                                                              citation_insertions(message, item))};
    case ContentType::Thinking:
      return TemplateContent{"thinking", build_text_with_citation(escape_special_tokens(content.thinking.value_or(""), table),
                                                                  citation_insertions(message, item))};
    case ContentType::Image: return TemplateContent{"image", content.image ? content.image->template_placeholder : ""};
    case ContentType::Document: return validation("content type object is not supported for non-tool messages");
    case ContentType::Multipart: return validation("content type multipart is not supported for non-tool messages");
    case ContentType::Unknown: break;
  }
  return TemplateContent{};  // not reached: unknown items are skipped before
}

std::optional<OrvaleError> check_tool_call_ids(const Message& message, std::size_t index, std::unordered_set<std::string>& seen) {
  for (const ToolCall& call : message.tool_calls) {
    if (call.id.empty()) return validation("message[" + std::to_string(index) + "] has tool call with empty id");
    if (!seen.insert(call.id).second) {
      return validation("message[" + std::to_string(index) + "] has duplicate tool call id: " + call.id);
    }
  }
  return std::nullopt;
}

Result<TemplateMessage> convert_non_tool_message(const Message& message, std::size_t index, const ToolCallNumbering& numbering,
                                                 std::unordered_set<std::string>& seen_ids, const SpecialTokenEscapes& table) {
  if (message.role == Role::Chatbot) {
    if (auto error = check_tool_call_ids(message, index, seen_ids)) return std::move(*error);
  } else if (!message.tool_calls.empty()) {
    return validation("tool calls are only supported for chatbot/assistant messages");
  }
  TemplateMessage converted{std::string(role_string(message.role)), {}, {}, {}};
  for (std::size_t item = 0; item < message.content.size(); ++item) {
    if (message.content[item].type == ContentType::Unknown) continue;
    auto content = convert_content_item(message, item, table);
    if (!content) return content.error();
    converted.content.push_back(std::move(content).value());
  }
  for (const ToolCall& call : message.tool_calls) {
    auto parameters = parse_json_text(call.parameters, kMaxValueNesting);
    if (!parameters) return parameters.error();
    converted.tool_calls.push_back({numbering.number_of.at(call.id), call.name, std::move(parameters).value()});
  }
  return converted;
}

// Adds a tool message to the run of tool messages at the end of `converted`
// (starting a run when there is none). Messages of one run that answer the
// same call add to one result.
std::optional<OrvaleError> add_tool_message(const Message& message, std::size_t index, const ToolCallNumbering& numbering,
                                            std::vector<TemplateMessage>& converted,
                                            std::unordered_map<std::string, std::size_t>& result_of_call,
                                            const SpecialTokenEscapes& table) {
  if (!message.tool_call_id) return validation("tool message[" + std::to_string(index) + "] missing tool_call_id");
  if (converted.empty() || converted.back().role != "TOOL") {
    converted.push_back(TemplateMessage{"TOOL", {}, {}, {}});
    result_of_call.clear();
  }
  std::vector<TemplateToolResult>& results = converted.back().tool_results;
  auto [entry, is_new] = result_of_call.try_emplace(*message.tool_call_id, results.size());
  if (is_new) results.push_back({numbering.number_of.at(*message.tool_call_id), {}});
  for (const Content& content : message.content) {
    auto document = tool_content_item_to_template(content, table);
    if (!document) return document.error();
    results[entry->second].documents.push_back(std::move(document).value());
  }
  return std::nullopt;
}

// ---- shapes

json tool_call_template(TemplateToolCall&& call) {
  return object_with("tool_call_id", std::to_string(call.number), "tool_name", std::move(call.tool_name), "parameters",
                     std::move(call.parameters));
}

json jinja_tool_call(TemplateToolCall&& call, bool is_fmt5) {
  std::string name = is_fmt5 ? std::move(call.tool_name) : text::json_escape_string(call.tool_name);
  return object_with("id", std::to_string(call.number), "type", "function", "function",
                     object_with("name", std::move(name), "arguments", std::move(call.parameters)));
}

// A run of tool messages: one "tool" message per call it answers.
void append_jinja_tool_results(json& out, TemplateMessage&& message) {
  std::unordered_map<std::size_t, std::size_t> position_of_call;
  for (TemplateToolResult& result : message.tool_results) {
    auto [entry, is_new] = position_of_call.try_emplace(result.tool_call_id, out.size());
    if (is_new) out.push_back(object_with("role", "tool", "tool_call_id", result.tool_call_id, "content", json::array()));
    json& content = out[entry->second]["content"];
    for (json& document : result.documents) {
      content.push_back(object_with("type", "document", "document", object_with("data", std::move(document))));
    }
  }
}

json jinja_message(TemplateMessage&& message, bool is_fmt5) {
  json tool_calls = json::array();
  for (TemplateToolCall& call : message.tool_calls) tool_calls.push_back(jinja_tool_call(std::move(call), is_fmt5));
  json content = json::array();
  for (std::size_t k = 0; k < message.content.size(); ++k) {
    TemplateContent& item = message.content[k];
    // The text before a chatbot's tool calls is its plan.
    std::string type = k == 0 && item.type == "text" && !message.tool_calls.empty() ? "thinking" : std::move(item.type);
    std::string data = item.data;
    content.push_back(object_with("type", type, "data", std::move(data), type, std::move(item.data)));
  }
  return object_with("role", std::move(message.role), "tool_calls", std::move(tool_calls), "content", std::move(content),
                     "tool_results", json::array());
}

}  // namespace

std::string extract_doc_id(const JsonObject& document) {
  auto id = document.find("id");
  return id != document.end() && id->is_string() ? id->get<std::string>() : std::string();
}

ToolCallNumbering number_tool_calls(const std::vector<Message>& messages, const std::vector<JsonObject>& documents) {
  ToolCallNumbering numbering;
  PromptRenderIds& ids = numbering.ids;
  if (!documents.empty()) {
    ids.tool_call_ids.emplace_back();
    std::vector<std::string>& document_ids = ids.doc_ids.emplace_back();
    for (const JsonObject& document : documents) document_ids.push_back(extract_doc_id(document));
  }
  auto number = [&](const std::string& id) {
    auto [entry, is_new] = numbering.number_of.try_emplace(id, ids.tool_call_ids.size());
    if (is_new) {
      ids.tool_call_ids.push_back(id);
      ids.doc_ids.emplace_back();
    }
    return entry->second;
  };
  for (const Message& message : messages) {
    if (message.role != Role::Tool) {
      for (const ToolCall& call : message.tool_calls) number(call.id);
      continue;
    }
    std::vector<std::string>& document_ids = ids.doc_ids[number(message.tool_call_id.value_or(""))];
    for (const Content& content : message.content) {
      const JsonObject* document = result_document(content);
      document_ids.push_back(document ? extract_doc_id(*document) : std::string());
    }
  }
  return numbering;
}

PromptRenderIds PromptRenderIds::from_messages(const std::vector<Message>& messages, const std::vector<JsonObject>& documents) {
  return number_tool_calls(messages, documents).ids;
}

parsing::FilterOptions& with_message_history(parsing::FilterOptions& options, const std::vector<Message>& messages,
                                             const std::vector<JsonObject>& documents) {
  return options.with_document_id_table(PromptRenderIds::from_messages(messages, documents).doc_ids);
}

std::string build_text_with_citation(std::string_view text, std::vector<CitationInsertInfo> insertions) {
  if (insertions.empty()) return std::string(text);
  std::stable_sort(insertions.begin(), insertions.end(), [](const auto& a, const auto& b) { return a.position < b.position; });
  std::string out;
  out.reserve(text.size() + insertions.size() * 16);
  auto next = insertions.begin();
  bool open = false;
  // At one index, the open citation may end and then another may start;
  // every other tag there is dropped, so that tags alternate and the filter
  // reads them back (adjacent citations both survive, overlapping ones keep
  // the first).
  auto write_insertions_at = [&](std::size_t index) {
    auto end = next;
    while (end != insertions.end() && end->position == index) ++end;
    auto closing = std::find_if(next, end, [](const auto& insertion) { return insertion.is_end; });
    if (open && closing != end) {
      append_tag(out, *closing);
      open = false;
    }
    auto opening = std::find_if(next, end, [](const auto& insertion) { return !insertion.is_end; });
    if (!open && opening != end) {
      append_tag(out, *opening);
      open = true;
    }
    next = end;
  };
  std::size_t index = 0;
  for (std::size_t pos = 0; pos < text.size(); ++index) {
    write_insertions_at(index);
    std::size_t length = std::max<std::size_t>(text::valid_sequence_length(text, pos), 1);
    out.append(text, pos, length);
    pos += length;
  }
  write_insertions_at(index);
  return out;
}

Result<json> tool_content_item_to_template(const Content& content, const SpecialTokenEscapes& table) {
  switch (content.type) {
    case ContentType::Text:
      if (!content.text) return validation("text content type must have text field");
      return object_with("content", escape_special_tokens(*content.text, table));
    case ContentType::Thinking: return validation("thinking content type cannot be used in tool messages");
    case ContentType::Image:
      if (!content.image) return validation("image content type must have image field");
      return object_with("image_content", content.image->template_placeholder);
    case ContentType::Document:
      if (!content.document) return validation("document content type must have document field");
      return escape_document_special_tokens(*content.document, table);
    case ContentType::Multipart: {
      if (!content.multipart) return validation("multipart content type must have multipart field");
      json parts = json::array();
      for (const Content& part : *content.multipart) {
        if (part.type == ContentType::Document) return validation("document content cannot be nested in multipart content");
        if (part.type == ContentType::Multipart) {
          return validation("multipart content cannot be nested in other multipart content");
        }
        auto converted = tool_content_item_to_template(part, table);
        if (!converted) return converted;
        parts.push_back(std::move(converted).value());
      }
      return parts;
    }
    case ContentType::Unknown: break;
  }
  return validation("invalid content type");
}

Result<std::vector<TemplateMessage>> messages_to_template(const std::vector<Message>& messages,
                                                          const std::vector<JsonObject>& documents,
                                                          const SpecialTokenEscapes& table) {
  ToolCallNumbering numbering = number_tool_calls(messages, documents);
  std::vector<TemplateMessage> converted;
  converted.reserve(messages.size());
  std::unordered_set<std::string> seen_ids;
  std::unordered_map<std::string, std::size_t> result_of_call;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const Message& message = messages[i];
    if (message.role == Role::Tool) {
      if (auto error = add_tool_message(message, i, numbering, converted, result_of_call, table)) return std::move(*error);
      continue;
    }
    auto result = convert_non_tool_message(message, i, numbering, seen_ids, table);
    if (!result) return result.error();
    converted.push_back(std::move(result).value());
  }
  return converted;
}

Result<json> message_to_map(TemplateMessage&& message) {
  json tool_calls = json::array();
  for (TemplateToolCall& call : message.tool_calls) {
    auto text = to_house_json(tool_call_template(std::move(call)));
    if (!text) return text.error();
    tool_calls.push_back(std::move(text).value());
  }
  json content = json::array();
  for (TemplateContent& item : message.content) content.push_back(object_with("type", std::move(item.type), "data", std::move(item.data)));
  json tool_results = json::array();
  for (const TemplateToolResult& result : message.tool_results) {
    json documents = json::array();
    for (const json& document : result.documents) {
      auto text = to_house_json(document);
      if (!text) return text.error();
      documents.push_back(std::move(text).value());
    }
    tool_results.push_back(object_with("tool_call_id", result.tool_call_id, "documents", std::move(documents)));
  }
  return object_with("role", std::move(message.role), "tool_calls", std::move(tool_calls), "content", std::move(content),
                     "tool_results", std::move(tool_results));
}

Result<json> messages_to_maps(std::vector<TemplateMessage>&& messages) {
  json maps = json::array();
  for (TemplateMessage& message : messages) {
    auto map = message_to_map(std::move(message));
    if (!map) return map;
    maps.push_back(std::move(map).value());
  }
  return maps;
}

Result<json> tools_to_template(const std::vector<Tool>& tools) {
  json converted = json::array();
  for (const Tool& tool : tools) {
    auto schema = to_house_json(tool.parameters);
    if (!schema) return schema.error();
    converted.push_back(object_with("name", text::json_escape_string(tool.name), "definition",
                                    object_with("description", text::json_escape_string(tool.description),
                                                "json_schema", std::move(schema).value())));
  }
  return converted;
}

Result<json> docs_to_template(const std::vector<JsonObject>& documents, const SpecialTokenEscapes& table) {
  json converted = json::array();
  for (const JsonObject& document : documents) {
    auto text = to_house_json(escape_document_special_tokens(document, table));
    if (!text) return text.error();
    converted.push_back(std::move(text).value());
  }
  return converted;
}

json convert_messages_for_jinja(std::vector<TemplateMessage>&& messages, bool is_fmt5) {
  json converted = json::array();
  for (TemplateMessage& message : messages) {
    if (message.tool_results.empty()) converted.push_back(jinja_message(std::move(message), is_fmt5));
    else append_jinja_tool_results(converted, std::move(message));
  }
  return converted;
}

json tools_to_jinja(const std::vector<Tool>& tools) {
  json converted = json::array();
  for (const Tool& tool : tools) {
    converted.push_back(object_with("type", "function", "function",
                                    object_with("name", text::json_escape_string(tool.name), "description",
                                                text::json_escape_string(tool.description), "parameters", tool.parameters)));
  }
  return converted;
}

json docs_to_template_jinja(const std::vector<JsonObject>& documents, const SpecialTokenEscapes& table) {
  json converted = json::array();
  for (const JsonObject& document : documents) converted.push_back(escape_document_special_tokens(document, table));
  return converted;
}

}  // namespace zelvan_orvale::templating
