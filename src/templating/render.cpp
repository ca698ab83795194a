// The render pipeline: check and convert the conversation, choose the
// template, make the variables in the values of its engine and run it. Checks
// run in this order and the first failure is returned: caller values, tools
// (Liquid: their JSON texts), multipart content (fmt3), messages, template
// id, the JSON texts of messages and documents (Liquid), template
// compilation, rendering. fmt5 chooses its template first.
#include <string>
#include <type_traits>
#include <utility>

#include "templating/builtin_templates.hpp"
#include "templating/conversion.hpp"
#include "templating/escaping.hpp"
#include "templating/json_text.hpp"
#include "templating/template_cache.hpp"
#include "templating/template_values.hpp"
#include "zelvan_orvale/templating/render.hpp"

namespace zelvan_orvale::templating {
namespace {

using json = nlohmann::ordered_json;

OrvaleError validation(std::string message) { return OrvaleError::template_validation(std::move(message)); }

// The template a render runs: a built-in one, or a text of the caller's
// (which outlives the render call).
struct TemplateChoice {
  TemplateEngine engine = TemplateEngine::Liquid;
  std::optional<BuiltinTemplate> builtin;
  std::string_view caller_text;

  std::string_view text() const { return builtin ? builtin_template_text(*builtin) : caller_text; }
};

TemplateChoice builtin_choice(TemplateEngine engine, BuiltinTemplate which) { return {engine, which, {}}; }
TemplateChoice caller_choice(TemplateEngine engine, std::string_view text) { return {engine, std::nullopt, text}; }

// ---- caller values

bool too_deep(const json& value) { return nests_deeper_than(value, kMaxValueNesting); }

// Where the first document of the items or of their parts nests too deeply,
// below the items: "[1].multipart[0].document".
std::optional<std::string> too_deep_document(const std::vector<Content>& items) {
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (items[k].document && too_deep(*items[k].document)) return "[" + std::to_string(k) + "].document";
    if (!items[k].multipart) continue;
    if (auto part = too_deep_document(*items[k].multipart)) return "[" + std::to_string(k) + "].multipart" + *part;
  }
  return std::nullopt;
}

// Caller JSON values are walked recursively from here on; refuse those that
// nest too deeply to be walked safely.
std::optional<OrvaleError> check_nesting(const std::vector<Message>& messages, const std::vector<JsonObject>& documents,
                                         const std::vector<Tool>& tools, const json& additional_fields) {
  auto refuse = [](const std::string& what) {
    return validation(what + " is nested deeper than " + std::to_string(kMaxValueNesting) + " levels");
  };
  for (std::size_t i = 0; i < documents.size(); ++i) {
    if (too_deep(documents[i])) return refuse("documents[" + std::to_string(i) + "]");
  }
  for (std::size_t i = 0; i < tools.size(); ++i) {
    if (too_deep(tools[i].parameters)) return refuse("available_tools[" + std::to_string(i) + "].parameters");
  }
  for (auto it = additional_fields.begin(); it != additional_fields.end(); ++it) {
    if (too_deep(it.value())) return refuse("additional_template_fields." + it.key());
  }
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (auto item = too_deep_document(messages[i].content)) return refuse("messages[" + std::to_string(i) + "].content" + *item);
  }
  return std::nullopt;
}

bool has_multipart_content(const std::vector<Message>& messages) {
  for (const Message& message : messages) {
    for (const Content& content : message.content) {
      if (content.type == ContentType::Multipart) return true;
    }
  }
  return false;
}

OrvaleError invalid_json_text() { return OrvaleError::json("a string is not valid UTF-8"); }

// The conversation checked and converted, with the JSON texts of the tools
// for the Liquid templates.
template <class Options>
Result<ConvertedConversation> convert_conversation(const Options& options, bool use_jinja, bool refuse_multipart) {
  if (auto error = check_nesting(options.messages, options.documents, options.available_tools,
                                 options.additional_template_fields)) {
    return std::move(*error);
  }
  ConvertedConversation converted;
  if (!use_jinja) {
    try {
      converted.tool_schemas = tool_schema_texts(options.available_tools);
    } catch (const InvalidUtf8Text&) {
      return invalid_json_text();
    }
  }
  if (refuse_multipart && has_multipart_content(options.messages)) {
    return validation("multipart content type is not supported for fmt 3");
  }
  auto messages = messages_to_template(options.messages, options.documents, options.escaped_special_tokens);
  if (!messages) return messages.error();
  converted.messages = std::move(messages).value();
  converted.documents.reserve(options.documents.size());
  for (const JsonObject& document : options.documents) {
    converted.documents.push_back(escaped_document(document, options.escaped_special_tokens));
  }
  return converted;
}

// ---- template choice

// The built-in Jinja templates of one generation.
struct JinjaTemplates {
  std::optional<BuiltinTemplate> (*by_id)(std::string_view id);
  BuiltinTemplate default_template;
};

constexpr JinjaTemplates kFmt3Jinja{fmt3_jinja_template, BuiltinTemplate::Fmt3V1};
constexpr JinjaTemplates kFmt4Jinja{fmt4_jinja_template, BuiltinTemplate::Fmt4V1};
constexpr JinjaTemplates kFmt5Jinja{fmt5_jinja_template, BuiltinTemplate::Fmt5};

// The Jinja template: a built-in one by id, else the caller's text, else the
// generation's default.
template <class Options>
Result<TemplateChoice> choose_jinja_template(const Options& options, const JinjaTemplates& templates) {
  if (options.template_id) {
    auto which = templates.by_id(*options.template_id);
    if (!which) return validation("unknown template id: " + *options.template_id);
    return builtin_choice(TemplateEngine::Jinja, *which);
  }
  return options.template_jinja.empty() ? builtin_choice(TemplateEngine::Jinja, templates.default_template)
                                        : caller_choice(TemplateEngine::Jinja, options.template_jinja);
}

// A Liquid template (the caller's, else the built-in one) unless Jinja is asked for.
template <class Options>
Result<TemplateChoice> choose_template(const Options& options, BuiltinTemplate liquid, const JinjaTemplates& jinja) {
  if (options.use_jinja) return choose_jinja_template(options, jinja);
  return options.template_ ? caller_choice(TemplateEngine::Liquid, *options.template_)
                           : builtin_choice(TemplateEngine::Liquid, liquid);
}

// fmt5 renders with Jinja only. A Liquid template of the caller's is refused
// unless a Jinja template is chosen too, in which case it is ignored.
Result<TemplateChoice> choose_fmt5_template(const RenderFmt4Options& options) {
  bool custom_liquid = options.template_ && *options.template_ != builtin_template_text(BuiltinTemplate::Fmt4Liquid);
  if (!options.use_jinja && custom_liquid && !options.template_id && options.template_jinja.empty()) {
    return validation("FMT5 does not support liquid templates; use template_jinja or template_id instead");
  }
  return choose_jinja_template(options, kFmt5Jinja);
}

// ---- pipeline

// Everything a render needs but the variables, which refer to it and to the
// options.
template <class Options>
struct PreparedRender {
  const Options& options;
  ConvertedConversation conversation;
  TemplateChoice choice;
  bool is_fmt5 = false;  // tool names reach Jinja templates unescaped

  bool use_jinja() const { return choice.engine == TemplateEngine::Jinja; }

  template <class Values>
  VariableList<Values> variables(const Values& values, const VariableFilter& reads = {}) const {
    if constexpr (std::is_same_v<Options, RenderFmt3Options>) {
      return fmt3_variables(values, options, conversation, use_jinja(), reads);
    } else {
      return fmt4_variables(values, options, conversation, use_jinja(), is_fmt5, reads);
    }
  }
};

Result<PreparedRender<RenderFmt3Options>> prepare_fmt3(const RenderFmt3Options& options) {
  auto conversation = convert_conversation(options, options.use_jinja, true);
  if (!conversation) return conversation.error();
  auto choice = choose_template(options, BuiltinTemplate::Fmt3Liquid, kFmt3Jinja);
  if (!choice) return choice.error();
  return PreparedRender<RenderFmt3Options>{options, std::move(conversation).value(), choice.value(), false};
}

// fmt5 is fmt4 with Jinja forced, tool names unescaped and a template chosen
// beforehand by choose_fmt5_template.
Result<PreparedRender<RenderFmt4Options>> prepare_fmt4(const RenderFmt4Options& options,
                                                       const std::optional<TemplateChoice>& fmt5_choice) {
  auto conversation = convert_conversation(options, fmt5_choice || options.use_jinja, false);
  if (!conversation) return conversation.error();
  auto choice = fmt5_choice ? Result<TemplateChoice>(*fmt5_choice)
                            : choose_template(options, BuiltinTemplate::Fmt4Liquid, kFmt4Jinja);
  if (!choice) return choice.error();
  return PreparedRender<RenderFmt4Options>{options, std::move(conversation).value(), choice.value(),
                                           fmt5_choice || options.is_fmt5};
}

Result<PreparedRender<RenderFmt4Options>> prepare_fmt5(const RenderFmt4Options& options) {
  auto choice = choose_fmt5_template(options);
  if (!choice) return choice.error();
  return prepare_fmt4(options, choice.value());
}

template <class Options>
Result<std::string> run_jinja(const PreparedRender<Options>& render) {
  const TemplateChoice& choice = render.choice;
  auto compiled = choice.builtin ? builtin_jinja_template(*choice.builtin) : caller_jinja_template(choice.caller_text);
  if (!compiled) return compiled.error();
  const jinja::Template& compiled_template = compiled.value();
  VariableList<JinjaValues> variables =
      render.variables(JinjaValues(), [&](std::string_view name) { return compiled_template.reads_variable(name); });
  auto rendered = compiled_template.render(variables);
  if (!rendered) return OrvaleError::jinja_template(rendered.error().describe());
  return std::move(rendered).value();
}

// Releases what the Liquid variables hold only as text, once it is written:
// the documents and the documents of tool results, as the caller gave them
// and escaped.
template <class Options>
void release_documents(Options& options, ConvertedConversation& conversation) {
  std::vector<JsonObject>().swap(options.documents);
  for (Message& message : options.messages) {
    if (message.role != Role::Tool) continue;
    for (Content& content : message.content) content.document.reset();
  }
  std::vector<Held<JsonObject>>().swap(conversation.documents);
  for (TemplateMessage& message : conversation.messages) {
    for (TemplateToolResult& result : message.tool_results) std::vector<ResultDocument>().swap(result.documents);
  }
}

// The variables, with their JSON texts, are made before the template is
// compiled, as the order of the checks has it. With the options taken over,
// the documents are released before the render, which holds their text.
template <class Options>
Result<std::string> run_liquid(PreparedRender<Options>& render, Options* taken_over) {
  auto hash = std::make_shared<liquid::Hash>();
  std::size_t text_bytes = 0;
  try {
    VariableList<LiquidValues> variables = render.variables(LiquidValues(text_bytes));
    hash->reserve(variables.size());
    for (auto& [name, value] : variables) hash->set(std::string(name), std::move(value));
  } catch (const InvalidUtf8Text&) {
    return invalid_json_text();
  }
  if (taken_over != nullptr) release_documents(*taken_over, render.conversation);
  const TemplateChoice& choice = render.choice;
  auto compiled = choice.builtin ? builtin_liquid_template(*choice.builtin) : caller_liquid_template(choice.caller_text);
  if (!compiled) return compiled.error();
  liquid::RenderOptions options;
  options.output_reserve = text_bytes + choice.text().size();
  auto rendered = compiled.value().render(liquid::Variables::from_hash(std::move(hash)), options);
  if (!rendered) return OrvaleError::liquid_template(rendered.error().message);
  return std::move(rendered.value());
}

// `taken_over`: the options, when the caller gave them up to the render.
template <class Options>
Result<std::string> run(Result<PreparedRender<Options>> prepared, std::type_identity_t<Options>* taken_over) {
  if (!prepared) return prepared.error();
  return prepared.value().use_jinja() ? run_jinja(prepared.value()) : run_liquid(prepared.value(), taken_over);
}

// The variables as JSON: the values the engine would get.
template <class Options>
Result<RenderInput> input_of(const Result<PreparedRender<Options>>& prepared) {
  if (!prepared) return prepared.error();
  const PreparedRender<Options>& render = prepared.value();
  OrderedObjectBuilder variables;
  try {
    for (auto& [name, value] : render.variables(JsonValues())) variables.set(std::string(name), std::move(value));
  } catch (const InvalidUtf8Text&) {
    return invalid_json_text();
  }
  return RenderInput{render.choice.engine, variables.take(), std::string(render.choice.text())};
}

}  // namespace

Result<std::string> render_fmt3(const RenderFmt3Options& options) { return run(prepare_fmt3(options), nullptr); }
Result<std::string> render_fmt4(const RenderFmt4Options& options) {
  return run(prepare_fmt4(options, std::nullopt), nullptr);
}
Result<std::string> render_fmt5(const RenderFmt4Options& options) { return run(prepare_fmt5(options), nullptr); }

Result<std::string> render_fmt3(RenderFmt3Options&& options) { return run(prepare_fmt3(options), &options); }
Result<std::string> render_fmt4(RenderFmt4Options&& options) {
  return run(prepare_fmt4(options, std::nullopt), &options);
}
Result<std::string> render_fmt5(RenderFmt4Options&& options) { return run(prepare_fmt5(options), &options); }

Result<RenderInput> render_input_fmt3(const RenderFmt3Options& options) { return input_of(prepare_fmt3(options)); }
Result<RenderInput> render_input_fmt4(const RenderFmt4Options& options) {
  return input_of(prepare_fmt4(options, std::nullopt));
}
Result<RenderInput> render_input_fmt5(const RenderFmt4Options& options) { return input_of(prepare_fmt5(options)); }

}  // namespace zelvan_orvale::templating
