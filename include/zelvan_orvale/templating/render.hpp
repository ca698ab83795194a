// Prompt rendering: a conversation and its settings in, the exact prompt text
// out. Every call is independent and may run on any thread; compiled
// templates are shared through a process-wide cache that never changes what a
// call returns.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zelvan_orvale/errors.hpp"
#include "zelvan_orvale/parsing/options.hpp"
#include "zelvan_orvale/templating/options.hpp"

namespace zelvan_orvale::templating {

Result<std::string> render_fmt3(const RenderFmt3Options& options);
Result<std::string> render_fmt4(const RenderFmt4Options& options);
// render_fmt4 with Jinja forced and the fmt5 templates: "fmt5" unless
// template_id or template_jinja picks another.
Result<std::string> render_fmt5(const RenderFmt4Options& options);

// The same, with the options given up to the render, which may then release
// what the template no longer needs: the Liquid templates get documents as
// JSON text, and a large document is not held a second time as its value.
Result<std::string> render_fmt3(RenderFmt3Options&& options);
Result<std::string> render_fmt4(RenderFmt4Options&& options);
Result<std::string> render_fmt5(RenderFmt4Options&& options);

enum class TemplateEngine { Liquid, Jinja };

// What a render call would hand to its engine: the variables (a JSON object,
// in the order the template sees them) and the template text. For template
// authors who want to render the same thing with another engine.
struct RenderInput {
  TemplateEngine engine = TemplateEngine::Liquid;
  nlohmann::ordered_json variables;
  std::string template_text;
};
Result<RenderInput> render_input_fmt3(const RenderFmt3Options& options);
Result<RenderInput> render_input_fmt4(const RenderFmt4Options& options);
Result<RenderInput> render_input_fmt5(const RenderFmt4Options& options);

// The numbering of tool calls that rendering gives a conversation: a call's
// number is its position in tool_call_ids (by first appearance, whether in an
// assistant's calls or in a tool message answering an id nobody called).
// When there are documents, number 0 is the documents' pseudo tool call.
struct PromptRenderIds {
  std::vector<std::string> tool_call_ids;
  std::vector<std::vector<std::string>> doc_ids;  // per number: the document id of each result, "" for none

  static PromptRenderIds from_messages(const std::vector<Message>& messages, const std::vector<JsonObject>& documents);

  bool operator==(const PromptRenderIds&) const = default;
};

// Gives a filter the renderer's numbering, so that the sources of its
// citations carry the caller's document ids: replaces document_id_table with
// PromptRenderIds::from_messages(...).doc_ids. Never fails; shape mistakes
// that the renderer rejects are not reported here.
parsing::FilterOptions& with_message_history(parsing::FilterOptions& options, const std::vector<Message>& messages,
                                             const std::vector<JsonObject>& documents);

}  // namespace zelvan_orvale::templating
