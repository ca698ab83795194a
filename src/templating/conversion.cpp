/*
 * Converts the core's Messages into TemplateMessages for the prompt templates. It numbers tool
 * call ids by first appearance (0 is kept for the documents when there are any), escapes caller
 * text, and inserts citation tags into text and thinking. Consecutive tool messages merge into one
 * tool message with one result per call id. PromptRenderIds and with_message_history rebuild the
 * same numbering, so the filter can map a parsed citation's call and result indices back to
 * document ids. Errors are validation errors, and the first one ends the conversion.
 */
#include "templating/conversion.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "templating/escaping.hpp"
#include "templating/json_text.hpp"
#include "text/utf8.hpp"

namespace zelvan_orvale::templating {
namespace {

// Every check in this file reports through this template-validation error and returns at the first
// failure.
OrvaleError validation(std::string message) { return OrvaleError::template_validation(std::move(message)); }

// ---- citations

// "0:[1,2],1:[0]": the result indices of each cited tool call, the calls in
// the order their sources first name them.
std::string citation_sources_text(const parsing::FilterCitation& citation) {
  // A vector of pairs rather than a map keeps the order in which calls first appear. Sources
  // (1,[0]), (0,[1]), (1,[2]) give groups 1→[0,2] and 0→[1], so the text is "1:[0,2],0:[1]".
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
    // For content [thinking, text] with citation A marked thinking and B not, item 0 gets A and
    // item 1 gets B. With a single item, both go to it.
    bool applies = message.content.size() == 1 || (item == 0 && citation.is_thinking) || (item == 1 && !citation.is_thinking);
    if (!applies) continue;
    // Each citation becomes two insertions: an opening one at start_index with no text, and a
    // closing one at end_index carrying the sources text. build_text_with_citation sorts them by
    // position.
    insertions.push_back({"", citation.start_index, false});
    insertions.push_back({citation_sources_text(citation), citation.end_index, true});
  }
  return insertions;
}

void append_tag(std::string& out, const CitationInsertInfo& insertion) {
  // A closing insertion with text "0:[1,2]" writes "</co: 0:[1,2]>". An opening one writes "<co>".
  if (insertion.is_end) out.append("</co: ").append(insertion.text).append(">");
  else out.append("<co>");
}

// Caller text as a template gets it: escaped, then with the item's citation
// tags. Held where it lies when neither changes it.
Held<std::string> cited_text(const Message& message, std::size_t item, const std::string& text,
                             const SpecialTokenEscapes& table) {
  // Escaping comes first and the tags are added afterwards, so the tags are not escaped. Citation
  // positions are counted in characters of the escaped text.
  Held<std::string> escaped = escaped_text(text, table);
  std::vector<CitationInsertInfo> insertions = citation_insertions(message, item);
  if (insertions.empty()) return escaped;
  // Only when tags are added is a new string made. Otherwise the escaped result is returned as
  // escaped_text held it.
  return Held<std::string>::made(build_text_with_citation(escaped.get(), std::move(insertions)));
}

// The document a tool message's content item gives its result: a document
// item's own, or the first part's of a multipart item.
const JsonObject* result_document(const Content& content) {
  // Returns null when the item carries no document. For a multipart item only the front part is
  // looked at, and only its document field.
  if (content.type == ContentType::Document) return content.document ? &*content.document : nullptr;
  if (content.type != ContentType::Multipart || !content.multipart || content.multipart->empty()) return nullptr;
  const Content& first = content.multipart->front();
  return first.document ? &*first.document : nullptr;
}

// A static empty string, so that borrowed Held values and references to absent text outlive the
// conversion. It is also the key under which tool messages without a tool_call_id are numbered.
const std::string kEmptyText;

// ---- one message

Result<TemplateContent> convert_content_item(const Message& message, std::size_t item, const SpecialTokenEscapes& table) {
  // Precondition: item indexes message.content and its type is not Unknown.
  // convert_non_tool_message skips Unknown items before calling.
  const Content& content = message.content[item];
  switch (content.type) {
    case ContentType::Text: {
      const std::string& text = content.text ? *content.text : kEmptyText;
      // System text is borrowed as it stands: it is not escaped and gets no citation tags.
      if (message.role == Role::System) return TemplateContent{ContentType::Text, Held<std::string>::borrowed(text)};
      return TemplateContent{ContentType::Text, cited_text(message, item, text, table)};
    }
    case ContentType::Thinking:
      return TemplateContent{ContentType::Thinking,
                             cited_text(message, item, content.thinking ? *content.thinking : kEmptyText, table)};
    case ContentType::Image:
      // An image gives its template placeholder, borrowed and not escaped.
      return TemplateContent{ContentType::Image,
                             Held<std::string>::borrowed(content.image ? content.image->template_placeholder : kEmptyText)};
    // Document and multipart items are accepted only in tool messages, through result_document_of.
    case ContentType::Document: return validation("content type object is not supported for non-tool messages");
    case ContentType::Multipart: return validation("content type multipart is not supported for non-tool messages");
    case ContentType::Unknown: break;
  }
  return TemplateContent{};  // not reached: unknown items are skipped before
}

// seen is shared across the whole conversation, so a tool call id must be unique across all
// chatbot messages, not just within one. It stores views into the messages, which must outlive it.
std::optional<OrvaleError> check_tool_call_ids(const Message& message, std::size_t index, std::unordered_set<std::string_view>& seen) {
  for (const ToolCall& call : message.tool_calls) {
    if (call.id.empty()) return validation("message[" + std::to_string(index) + "] has tool call with empty id");
    if (!seen.insert(call.id).second) {
      return validation("message[" + std::to_string(index) + "] has duplicate tool call id: " + call.id);
    }
  }
  return std::nullopt;
}

Result<TemplateMessage> convert_non_tool_message(const Message& message, std::size_t index, const ToolCallNumbers& numbering,
                                                 std::unordered_set<std::string_view>& seen_ids,
                                                 const SpecialTokenEscapes& table) {
  // Only chatbot messages may carry tool calls, and their ids are checked before any content is
  // converted.
  if (message.role == Role::Chatbot) {
    if (auto error = check_tool_call_ids(message, index, seen_ids)) return std::move(*error);
  } else if (!message.tool_calls.empty()) {
    return validation("tool calls are only supported for chatbot/assistant messages");
  }
  TemplateMessage converted{message.role, {}, {}, {}};
  converted.content.reserve(message.content.size());
  for (std::size_t item = 0; item < message.content.size(); ++item) {
    // Unknown items are dropped. The remaining items keep their original index for
    // citation_insertions, so the thinking/answer split follows positions in message.content.
    if (message.content[item].type == ContentType::Unknown) continue;
    auto content = convert_content_item(message, item, table);
    if (!content) return content.error();
    converted.content.push_back(std::move(content).value());
  }
  converted.tool_calls.reserve(message.tool_calls.size());
  for (const ToolCall& call : message.tool_calls) {
    // Call parameters are JSON text, parsed with the kMaxValueNesting depth limit. Malformed text
    // fails the whole conversion.
    auto parameters = parse_json_text(call.parameters, kMaxValueNesting);
    if (!parameters) return parameters.error();
    // numbering.at finds every call id here, because number_tool_calls numbered every call of
    // every non-tool message. The name is kept as a pointer into the message, which must outlive
    // the result.
    converted.tool_calls.push_back({numbering.at(call.id), &call.name, std::move(parameters).value()});
  }
  return converted;
}

Result<ResultDocument> result_document_of(const Content& content, const SpecialTokenEscapes& table) {
  using Kind = ResultDocument::Kind;
  switch (content.type) {
    case ContentType::Text:
      if (!content.text) return validation("text content type must have text field");
      // A text result is escaped, while an image result below keeps its placeholder unescaped.
      return ResultDocument{Kind::Content, escaped_text(*content.text, table), {}, {}};
    case ContentType::Thinking: return validation("thinking content type cannot be used in tool messages");
    case ContentType::Image:
      if (!content.image) return validation("image content type must have image field");
      return ResultDocument{Kind::ImageContent, Held<std::string>::borrowed(content.image->template_placeholder), {}, {}};
    case ContentType::Document:
      if (!content.document) return validation("document content type must have document field");
      return ResultDocument{Kind::Document, {}, escaped_document(*content.document, table), {}};
    case ContentType::Multipart: {
      if (!content.multipart) return validation("multipart content type must have multipart field");
      ResultDocument parts{Kind::Parts, {}, {}, {}};
      parts.parts.reserve(content.multipart->size());
      for (const Content& part : *content.multipart) {
        // Each part goes through this same function, so a multipart may hold text and image parts.
        // Thinking, documents and nested multipart are rejected, and the first bad part ends the
        // conversion.
        if (part.type == ContentType::Document) return validation("document content cannot be nested in multipart content");
        if (part.type == ContentType::Multipart) {
          return validation("multipart content cannot be nested in other multipart content");
        }
        auto converted = result_document_of(part, table);
        if (!converted) return converted;
        parts.parts.push_back(std::move(converted).value());
      }
      return parts;
    }
    case ContentType::Unknown: break;
  }
  // Unknown content in a tool message is an error, unlike in other messages, where it is skipped.
  return validation("invalid content type");
}

// Adds a tool message to the run of tool messages at the end of `converted`
// (starting a run when there is none). Messages of one run that answer the
// same call add to one result.
std::optional<OrvaleError> add_tool_message(const Message& message, std::size_t index, const ToolCallNumbers& numbering,
                                            std::vector<TemplateMessage>& converted,
                                            std::unordered_map<std::string_view, std::size_t>& result_of_call,
                                            const SpecialTokenEscapes& table) {
  if (!message.tool_call_id) return validation("tool message[" + std::to_string(index) + "] missing tool_call_id");
  // Any non-tool message ends a run. result_of_call is cleared with each new run, so an id
  // answered again after a chatbot turn starts a fresh result.
  if (converted.empty() || converted.back().role != Role::Tool) {
    converted.push_back(TemplateMessage{Role::Tool, {}, {}, {}});
    result_of_call.clear();
  }
  std::vector<TemplateToolResult>& results = converted.back().tool_results;
  // Tool messages answering "a", "b", "a" in a row give one Tool message with two results. The
  // result for "a" holds the documents of the first and third messages, one per content item, in
  // message order.
  auto [entry, is_new] = result_of_call.try_emplace(*message.tool_call_id, results.size());
  // The id was numbered by number_tool_calls, since it numbers the tool_call_id of every tool
  // message too.
  if (is_new) results.push_back({numbering.at(*message.tool_call_id), {}});
  for (const Content& content : message.content) {
    auto document = result_document_of(content, table);
    if (!document) return document.error();
    results[entry->second].documents.push_back(std::move(document).value());
  }
  return std::nullopt;
}

}  // namespace

std::string extract_doc_id(const JsonObject& document) {
  auto id = document.find("id");
  // An id that is missing or is not a string gives "". The caller still pushes an entry, so the
  // table's positions stay aligned with result indices.
  return id != document.end() && id->is_string() ? id->get<std::string>() : std::string();
}

// Ids are numbered in order of first appearance, counting both call ids and tool result ids. With
// documents, calls "x", "y" and a tool message for "x" give x=1 and y=2; without documents, x=0. A
// tool message with no id is numbered under "". The map holds views into the messages.
ToolCallNumbers number_tool_calls(const std::vector<Message>& messages, bool has_documents) {
  ToolCallNumbers number_of;
  std::size_t next = has_documents ? 1 : 0;
  auto number = [&](std::string_view id) {
    // A repeated id keeps the number it was first given, and next only advances for a new id.
    if (number_of.try_emplace(id, next).second) ++next;
  };
  for (const Message& message : messages) {
    if (message.role != Role::Tool) {
      for (const ToolCall& call : message.tool_calls) number(call.id);
    } else {
      number(message.tool_call_id ? *message.tool_call_id : kEmptyText);
    }
  }
  return number_of;
}

PromptRenderIds PromptRenderIds::from_messages(const std::vector<Message>& messages, const std::vector<JsonObject>& documents) {
  ToolCallNumbers number_of = number_tool_calls(messages, !documents.empty());
  PromptRenderIds ids;
  // Numbers run densely from 0, or from 1 when slot 0 is kept for the documents, so count slots
  // give each number its own place.
  std::size_t count = number_of.size() + (documents.empty() ? 0 : 1);
  ids.tool_call_ids.resize(count);
  ids.doc_ids.resize(count);
  for (const auto& [id, number] : number_of) ids.tool_call_ids[number] = std::string(id);
  // Slot 0 lists the top-level documents' ids in order. It is filled only when documents exist,
  // which is the only case in which slot 0 is reserved.
  for (const JsonObject& document : documents) ids.doc_ids[0].push_back(extract_doc_id(document));
  for (const Message& message : messages) {
    if (message.role != Role::Tool) continue;
    // One entry is added per content item, with "" for items without a document, so positions
    // match result indices. A tool message for x=1 holding [document with id "d1", text] gives
    // doc_ids[1] = ["d1", ""], and further messages for x append to the same list.
    std::vector<std::string>& document_ids = ids.doc_ids[number_of.at(message.tool_call_id ? *message.tool_call_id : kEmptyText)];
    for (const Content& content : message.content) {
      const JsonObject* document = result_document(content);
      document_ids.push_back(document ? extract_doc_id(*document) : std::string());
    }
  }
  return ids;
}

parsing::FilterOptions& with_message_history(parsing::FilterOptions& options, const std::vector<Message>& messages,
                                             const std::vector<JsonObject>& documents) {
  // Only the document-id table goes to the filter. It comes from the same numbering as the
  // rendered prompt, so a parsed citation "1:[0]" resolves to doc_ids[1][0].
  return options.with_document_id_table(PromptRenderIds::from_messages(messages, documents).doc_ids);
}

std::string build_text_with_citation(std::string_view text, std::vector<CitationInsertInfo> insertions) {
  if (insertions.empty()) return std::string(text);
  // stable_sort keeps the input order among insertions at the same position, so
  // write_insertions_at takes the first given closing or opening tag there.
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
    // With citations A 0–4 and B 4–8, index 4 writes A's close and then B's open, so both survive.
    // With A 0–6 and B 2–8, B's open at 2 is dropped because A is open, and at 8 B's close is
    // dropped because nothing is open.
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
  std::size_t index = 0;  // characters copied
  std::size_t pos = 0;    // bytes copied
  while (next != insertions.end()) {
    std::size_t run = pos;
    // Positions are in characters, and bytes advance by each valid UTF-8 sequence's length (one
    // for an invalid byte). In "éa", position 1 is byte 2.
    for (; index < next->position && pos < text.size(); ++index) {
      pos += std::max<std::size_t>(text::valid_sequence_length(text, pos), 1);
    }
    out.append(text, run, pos - run);
    // An insertion at exactly the text's end is still written. Insertions past it are dropped,
    // together with all later ones.
    if (index < next->position) break;  // past the end of the text
    write_insertions_at(index);
  }
  // Copies the text after the last written insertion, or all of it when nothing was written.
  out.append(text, pos);
  return out;
}

Result<std::vector<TemplateMessage>> messages_to_template(const std::vector<Message>& messages,
                                                          const std::vector<JsonObject>& documents,
                                                          const SpecialTokenEscapes& table) {
  // Computed once for the whole conversation, with the same rule PromptRenderIds uses, so the
  // numbers in the prompt match the filter's document-id table.
  ToolCallNumbers numbering = number_tool_calls(messages, !documents.empty());
  std::vector<TemplateMessage> converted;
  converted.reserve(messages.size());
  std::unordered_set<std::string_view> seen_ids;
  std::unordered_map<std::string_view, std::size_t> result_of_call;
  // Messages are handled in order: tool messages merge into the current run of results, and any
  // other message closes that run. The first error returns without a partial list.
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

}  // namespace zelvan_orvale::templating
