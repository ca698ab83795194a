// A conversation in C records that touches every record of the render
// functions, and the same conversation as the core reads it from JSON.
#pragma once

#include <cstddef>

#include "zelvan_orvale/orvale.h"

namespace zelvan_orvale::testing {

inline CContent text_item(const char* text) { return CContent{.type = ORVALE_CONTENT_TEXT, .text = text}; }
inline CContent document_item(const char* document) {
  return CContent{.type = ORVALE_CONTENT_DOCUMENT, .document = document};
}

// A system and a user message (an image, and text that is not valid UTF-8),
// a chatbot message that thinks and calls a tool, the tool's result as a
// document, and a cited answer; one tool and two documents, the second NULL.
// The records point into each other: not copyable.
struct SampleConversation {
  SampleConversation() = default;
  SampleConversation(const SampleConversation&) = delete;
  SampleConversation& operator=(const SampleConversation&) = delete;

  CImage image{"<image_0>"};
  CContent system[1] = {text_item("Be brief.")};
  CContent user[2] = {text_item("How long do cats sleep?\xff"), {.type = ORVALE_CONTENT_IMAGE, .image = &image}};
  CContent thinking[1] = {{.type = ORVALE_CONTENT_THINKING, .thinking = "I will search."}};
  CToolCall calls[1] = {{"call_1", "web_search", R"({"query": "cat sleep"})"}};
  CContent result[1] = {document_item(R"({"id": "doc_7", "text": "12 to 16 hours"})")};
  CContent answer[1] = {text_item("Cats sleep 12 to 16 hours.")};
  std::size_t result_indices[1] = {0};
  CSource sources[1] = {{1, result_indices, 1}};
  CFilterCitation citations[1] = {{11, 25, nullptr, sources, 1, false}};
  CMessage messages[5] = {
      {.role = ORVALE_ROLE_SYSTEM, .content = system, .content_count = 1},
      {.role = ORVALE_ROLE_USER, .content = user, .content_count = 2},
      {.role = ORVALE_ROLE_CHATBOT, .content = thinking, .content_count = 1, .tool_calls = calls, .tool_calls_count = 1},
      {.role = ORVALE_ROLE_TOOL, .content = result, .content_count = 1, .tool_call_id = "call_1"},
      {.role = ORVALE_ROLE_CHATBOT, .content = answer, .content_count = 1, .citations = citations, .citations_count = 1},
  };
  const char* documents[2] = {R"({"title": "Cats", "snippet": "Cats nap."})", nullptr};
  CTool tools[1] = {{"web_search", "Searches the web.",
                     R"({"type": "object", "properties": {"query": {"type": "string"}}})"}};

  // The conversation's members of a render options JSON object.
  static constexpr const char* kJsonMembers = R"(
    "messages": [
      {"role": "system", "content": [{"type": "text", "text": "Be brief."}]},
      {"role": "user", "content": [{"type": "text", "text": "How long do cats sleep?\uFFFD"},
                                   {"type": "image", "image": {"template_placeholder": "<image_0>"}}]},
      {"role": "chatbot", "content": [{"type": "thinking", "thinking": "I will search."}],
       "tool_calls": [{"id": "call_1", "name": "web_search", "parameters": "{\"query\": \"cat sleep\"}"}]},
      {"role": "tool", "tool_call_id": "call_1",
       "content": [{"type": "document", "document": {"id": "doc_7", "text": "12 to 16 hours"}}]},
      {"role": "chatbot", "content": [{"type": "text", "text": "Cats sleep 12 to 16 hours."}],
       "citations": [{"start_index": 11, "end_index": 25, "text": "",
                      "sources": [{"tool_call_index": 1, "tool_result_indices": [0]}], "is_thinking": false}]}
    ],
    "documents": [{"title": "Cats", "snippet": "Cats nap."}, {}],
    "available_tools": [{"name": "web_search", "description": "Searches the web.",
                         "parameters": {"type": "object", "properties": {"query": {"type": "string"}}}}])";

  // Render options holding the conversation and nothing else.
  template <class COptions>
  COptions options() const {
    COptions options{};
    options.messages = messages;
    options.messages_count = 5;
    options.documents = documents;
    options.documents_count = 2;
    options.available_tools = tools;
    options.available_tools_count = 1;
    return options;
  }
};

}  // namespace zelvan_orvale::testing
