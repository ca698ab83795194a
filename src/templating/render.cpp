// The render pipeline: check and convert the conversation, build the template
// variables, choose the template, run the engine. Checks run in this order
// and the first failure is returned: caller values, tools, multipart content
// (fmt3), messages, documents, template id, template compilation, rendering.
#include <functional>
#include <string>
#include <utility>

#include "templating/builtin_templates.hpp"
#include "templating/conversion.hpp"
#include "templating/json_build.hpp"
#include "templating/json_text.hpp"
#include "templating/template_cache.hpp"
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

// What the pipeline hands to the engine.
struct PreparedRender {
  json variables;
  TemplateChoice choice;
};

// ---- caller values

// Caller JSON values are walked recursively from here on; refuse those that
// nest too deeply to be walked safely.
std::optional<OrvaleError> check_nesting(const std::vector<Message>& messages, const std::vector<JsonObject>& documents,
                                         const std::vector<Tool>& tools, const json& additional_fields) {
  auto too_deep = [](const json& value) { return nests_deeper_than(value, kMaxValueNesting); };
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
  std::function<std::optional<OrvaleError>(const std::vector<Content>&, const std::string&)> check_content;
  check_content = [&](const std::vector<Content>& items, const std::string& path) -> std::optional<OrvaleError> {
    for (std::size_t k = 0; k < items.size(); ++k) {
      std::string item_path = path + "[" + std::to_string(k) + "]";
      if (items[k].document && too_deep(*items[k].document)) return refuse(item_path + ".document");
      if (items[k].multipart) {
        if (auto error = check_content(*items[k].multipart, item_path + ".multipart")) return error;
      }
    }
    return std::nullopt;
  };
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (auto error = check_content(messages[i].content, "messages[" + std::to_string(i) + "].content")) return error;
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

// ---- variables

std::string upper_case(std::string_view name) {
  std::string upper(name);
  for (char& ch : upper) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return upper;
}

// An optional enumeration as its upper-case name, or null.
template <class Enum>
json enum_variable(const std::optional<Enum>& value) {
  return value ? json(upper_case(enum_name(*value))) : json(nullptr);
}

json optional_text(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

// Messages, documents and tools in the shape of the engine: JSON texts for
// the Liquid templates, values for the Jinja ones.
struct ConvertedConversation {
  json messages;
  json documents;
  json tools;
};

template <class Options>
Result<ConvertedConversation> convert_conversation(const Options& options, bool use_jinja, bool is_fmt5,
                                                   bool refuse_multipart) {
  if (auto error = check_nesting(options.messages, options.documents, options.available_tools,
                                 options.additional_template_fields)) {
    return std::move(*error);
  }
  ConvertedConversation converted;
  if (use_jinja) {
    converted.tools = tools_to_jinja(options.available_tools);
  } else {
    auto tools = tools_to_template(options.available_tools);
    if (!tools) return tools.error();
    converted.tools = std::move(tools).value();
  }
  if (refuse_multipart && has_multipart_content(options.messages)) {
    return validation("multipart content type is not supported for fmt 3");
  }
  auto messages = messages_to_template(options.messages, options.documents, options.escaped_special_tokens);
  if (!messages) return messages.error();
  if (use_jinja) {
    converted.messages = convert_messages_for_jinja(std::move(messages).value(), is_fmt5);
    converted.documents = docs_to_template_jinja(options.documents, options.escaped_special_tokens);
    return converted;
  }
  auto maps = messages_to_maps(std::move(messages).value());
  if (!maps) return maps.error();
  converted.messages = std::move(maps).value();
  auto documents = docs_to_template(options.documents, options.escaped_special_tokens);
  if (!documents) return documents.error();
  converted.documents = std::move(documents).value();
  return converted;
}

// The variables every Jinja render gets, after the generation's own.
template <class Options>
void add_jinja_substitutions_common(json& variables, const Options& options) {
  variables["add_generation_prompt"] = true;
  variables["bos_token"] = "<BOS_TOKEN>";
  variables["regen_tool_call_ids"] = false;  // the calls are numbered already
  variables["convert_first_system_msg"] = false;
  // Copied before inserting: an insertion may move the variables' storage.
  auto tools = variables.find("available_tools");
  json tools_copy = tools != variables.end() ? *tools : json(nullptr);
  variables["tools"] = std::move(tools_copy);
  if (options.reasoning_type) variables["reasoning"] = *options.reasoning_type == ReasoningType::Enabled;
  if (options.json_mode || options.json_schema) {
    json format = object_with("type", "json_object");
    if (options.json_schema) format["schema"] = *options.json_schema;
    variables["response_format"] = std::move(format);
  }
}

// The caller's variables, with room for the library's own: the storage of an
// object copies its members deeply when it grows.
json caller_variables(const json& additional_fields) {
  constexpr std::size_t kLibraryVariables = 24;
  json variables(json::value_t::object);
  auto& storage = static_cast<json::object_t::Container&>(variables.get_ref<json::object_t&>());
  storage.reserve(additional_fields.size() + kLibraryVariables);
  for (auto it = additional_fields.begin(); it != additional_fields.end(); ++it) storage.emplace_back(it.key(), it.value());
  return variables;
}

json fmt3_variables(const RenderFmt3Options& options, ConvertedConversation conversation, bool use_jinja) {
  json variables = caller_variables(options.additional_template_fields);
  variables["preamble"] = optional_text(options.dev_instruction);
  variables["messages"] = std::move(conversation.messages);
  variables["documents"] = std::move(conversation.documents);
  variables["available_tools"] = std::move(conversation.tools);
  variables["citation_mode"] = enum_variable(options.citation_quality);
  variables["safety_mode"] = enum_variable(options.safety_mode);
  if (options.reasoning_type) {
    variables["reasoning_options"] = object_with("enabled", *options.reasoning_type == ReasoningType::Enabled);
  }
  variables["skip_preamble"] = options.skip_preamble;
  variables["skip_thinking"] = options.reasoning_type == ReasoningType::Disabled;
  variables["response_prefix"] = options.response_prefix.value_or("");
  variables["json_schema"] = optional_text(options.json_schema);
  variables["json_mode"] = options.json_mode;
  if (use_jinja) {
    add_jinja_substitutions_common(variables, options);
    json preamble = variables["preamble"];
    variables["developer_preamble"] = std::move(preamble);
    // Left unset when citations are off, so that the template's own default applies.
    if (options.citation_quality != CitationQuality::Off) variables["enable_citations"] = true;
  }
  return variables;
}

json fmt4_variables(const RenderFmt4Options& options, ConvertedConversation conversation, bool use_jinja) {
  json variables = caller_variables(options.additional_template_fields);
  variables["developer_instruction"] = optional_text(options.dev_instruction);
  variables["platform_instruction_override"] = optional_text(options.platform_instruction);
  variables["messages"] = std::move(conversation.messages);
  variables["documents"] = std::move(conversation.documents);
  variables["available_tools"] = std::move(conversation.tools);
  variables["grounding"] = enum_variable(options.grounding);
  variables["response_prefix"] = options.response_prefix.value_or("");
  variables["json_schema"] = optional_text(options.json_schema);
  variables["json_mode"] = options.json_mode;
  if (use_jinja) {
    add_jinja_substitutions_common(variables, options);
    json instruction = variables["developer_instruction"];
    variables["developer_preamble"] = std::move(instruction);
    variables["enable_citations"] = options.grounding == Grounding::Enabled;
  }
  return variables;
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

Result<PreparedRender> prepare_fmt3(const RenderFmt3Options& options) {
  auto conversation = convert_conversation(options, options.use_jinja, false, true);
  if (!conversation) return conversation.error();
  json variables = fmt3_variables(options, std::move(conversation).value(), options.use_jinja);
  auto choice = choose_template(options, BuiltinTemplate::Fmt3Liquid, kFmt3Jinja);
  if (!choice) return choice.error();
  return PreparedRender{std::move(variables), choice.value()};
}

// fmt5 is fmt4 with Jinja forced, tool names unescaped and a template chosen
// beforehand by choose_fmt5_template.
Result<PreparedRender> prepare_fmt4(const RenderFmt4Options& options, const std::optional<TemplateChoice>& fmt5_choice) {
  bool use_jinja = fmt5_choice || options.use_jinja;
  auto conversation = convert_conversation(options, use_jinja, fmt5_choice || options.is_fmt5, false);
  if (!conversation) return conversation.error();
  json variables = fmt4_variables(options, std::move(conversation).value(), use_jinja);
  if (fmt5_choice) return PreparedRender{std::move(variables), *fmt5_choice};
  auto choice = choose_template(options, BuiltinTemplate::Fmt4Liquid, kFmt4Jinja);
  if (!choice) return choice.error();
  return PreparedRender{std::move(variables), choice.value()};
}

Result<PreparedRender> prepare_fmt5(const RenderFmt4Options& options) {
  auto choice = choose_fmt5_template(options);
  if (!choice) return choice.error();
  return prepare_fmt4(options, choice.value());
}

Result<std::string> run_jinja(const TemplateChoice& choice, const json& variables) {
  auto compiled = choice.builtin ? builtin_jinja_template(*choice.builtin) : caller_jinja_template(choice.caller_text);
  if (!compiled) return compiled.error();
  auto rendered = compiled.value().render(variables);
  if (!rendered) return OrvaleError::jinja_template(rendered.error().describe());
  return std::move(rendered).value();
}

Result<std::string> run_liquid(const TemplateChoice& choice, const json& variables) {
  auto compiled = choice.builtin ? builtin_liquid_template(*choice.builtin) : caller_liquid_template(choice.caller_text);
  if (!compiled) return compiled.error();
  auto rendered = compiled.value().render(variables);
  if (!rendered) return OrvaleError::liquid_template(rendered.error().message);
  return std::move(rendered).value();
}

Result<std::string> run(const Result<PreparedRender>& prepared) {
  if (!prepared) return prepared.error();
  const PreparedRender& render = prepared.value();
  return render.choice.engine == TemplateEngine::Jinja ? run_jinja(render.choice, render.variables)
                                                       : run_liquid(render.choice, render.variables);
}

Result<RenderInput> input_of(Result<PreparedRender> prepared) {
  if (!prepared) return prepared.error();
  PreparedRender& render = prepared.value();
  return RenderInput{render.choice.engine, std::move(render.variables), std::string(render.choice.text())};
}

}  // namespace

Result<std::string> render_fmt3(const RenderFmt3Options& options) { return run(prepare_fmt3(options)); }
Result<std::string> render_fmt4(const RenderFmt4Options& options) { return run(prepare_fmt4(options, std::nullopt)); }
Result<std::string> render_fmt5(const RenderFmt4Options& options) { return run(prepare_fmt5(options)); }

Result<RenderInput> render_input_fmt3(const RenderFmt3Options& options) { return input_of(prepare_fmt3(options)); }
Result<RenderInput> render_input_fmt4(const RenderFmt4Options& options) {
  return input_of(prepare_fmt4(options, std::nullopt));
}
Result<RenderInput> render_input_fmt5(const RenderFmt4Options& options) { return input_of(prepare_fmt5(options)); }

}  // namespace zelvan_orvale::templating
