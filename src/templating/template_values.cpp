/*
 * Builds the variables a template render gets, for the fmt3 and fmt4 options, in two shapes: the
 * Liquid shape, where tool calls, tool results, documents and tool schemas arrive as ready JSON
 * texts, and the Jinja shape, where they are nested objects laid out as chat templates expect.
 * Every builder is a template over a Values type that supplies text, made_text, number, boolean,
 * none, json, object and list, so one body of code yields Jinja, Liquid or plain JSON values; the
 * explicit instantiations at the end provide those three. A VariableMaker collects the variables
 * in a fixed order: caller fields, then the generation's own, then the response settings, then the
 * common Jinja ones. It can drop names the template never reads, and it builds the costly
 * conversation variables only when they are kept.
 */
#include "templating/template_values.hpp"

#include "templating/enum_names.hpp"
#include "templating/json_text.hpp"
#include "text/json_escape.hpp"

namespace zelvan_orvale::templating {
namespace {

// Texts of the shapes, which every value may refer to.
namespace words {
// These have static lifetime, and add receives variable names as string_views, so naming a
// variable after one of these leaves the view valid for as long as the list is used.
const std::string add_generation_prompt = "add_generation_prompt";
const std::string arguments = "arguments";
const std::string available_tools = "available_tools";
const std::string bos_token = "bos_token";
// The fixed text the Jinja templates get as bos_token.
const std::string bos_token_text = "<BOS_TOKEN>";
const std::string citation_mode = "citation_mode";
const std::string content = "content";
const std::string convert_first_system_msg = "convert_first_system_msg";
const std::string data = "data";
const std::string definition = "definition";
const std::string description = "description";
const std::string developer_instruction = "developer_instruction";
const std::string developer_preamble = "developer_preamble";
const std::string document = "document";
const std::string documents = "documents";
// Stands in as the response_prefix value when none is set, so that variable is an empty text and
// never none.
const std::string empty;
const std::string enable_citations = "enable_citations";
const std::string enabled = "enabled";
const std::string function = "function";
const std::string grounding = "grounding";
const std::string id = "id";
const std::string image_content = "image_content";
const std::string json_mode = "json_mode";
const std::string json_object = "json_object";
const std::string json_schema = "json_schema";
const std::string messages = "messages";
const std::string name = "name";
const std::string parameters = "parameters";
const std::string platform_instruction_override = "platform_instruction_override";
const std::string preamble = "preamble";
const std::string reasoning = "reasoning";
const std::string reasoning_options = "reasoning_options";
const std::string regen_tool_call_ids = "regen_tool_call_ids";
const std::string response_format = "response_format";
const std::string response_prefix = "response_prefix";
const std::string role = "role";
const std::string safety_mode = "safety_mode";
const std::string schema = "schema";
const std::string skip_preamble = "skip_preamble";
const std::string skip_thinking = "skip_thinking";
const std::string tool = "tool";
const std::string tool_call_id = "tool_call_id";
const std::string tool_calls = "tool_calls";
const std::string tool_results = "tool_results";
const std::string tools = "tools";
const std::string type = "type";
}  // namespace words

const std::string& role_name(Role role) {
  // Indexed by the numeric Role value, so this order must follow the enumeration's; Role::Tool,
  // for instance, must be the fifth value to read "TOOL".
  static const std::string names[] = {"UNKNOWN", "SYSTEM", "USER", "CHATBOT", "TOOL"};
  return names[static_cast<std::size_t>(role)];
}

const std::string& content_type_name(ContentType type) {
  static const std::string text = "text", thinking = "thinking", image = "image";
  // Every type other than Thinking and Image, Text included, reads as "text".
  return type == ContentType::Thinking ? thinking : type == ContentType::Image ? image : text;
}

// The upper-case name of an enumeration value ("ON", "DISABLED").
template <class Enum>
const std::string& upper_case_name(Enum value) {
  // Built once for each Enum type and indexed by value, so EnumNames must list names in the
  // enumeration's order; only ASCII a–z are raised, so "on" becomes "ON".
  static const auto names = [] {
    std::vector<std::string> upper;
    for (std::string_view name : EnumNames<Enum>::names) {
      std::string& word = upper.emplace_back(name);
      for (char& ch : word) {
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
      }
    }
    return upper;
  }();
  return names[static_cast<std::size_t>(value)];
}

template <class Values>
using ValueOf = typename Values::Value;

// An optional enumeration as its upper-case name, or none.
template <class Values, class Enum>
ValueOf<Values> enum_value(const Values& values, const std::optional<Enum>& value) {
  // An unset option gives none, not an empty text, so a template can tell the two apart.
  return value ? values.text(upper_case_name(*value)) : values.none();
}

template <class Values>
ValueOf<Values> optional_text(const Values& values, const std::optional<std::string>& text) {
  return text ? values.text(*text) : values.none();
}

// The text as it stands between the quotes of a JSON string.
template <class Values>
ValueOf<Values> json_escaped(const Values& values, const std::string& text) {
  // Only texts that hold characters needing escapes are rebuilt: a name a"b becomes a\"b, while a
  // plain name is passed as it stands.
  if (!text::has_json_escapes(text)) return values.text(text);
  return values.made_text(text::json_escape_string(text));
}

// ---- JSON texts of the Liquid shape

std::string house_text(const JsonObject& value) {
  // The tool schemas and the Liquid documents are all written through append_house_json, so they
  // share one text form.
  std::string text;
  append_house_json(text, value);
  return text;
}

void append_result_document(std::string& out, const ResultDocument& document) {
  // Content and ImageContent become a one-key object around their house-quoted text, a Document is
  // written whole, and Parts recurse into a list joined by ", ", so a Parts of two Content items
  // yields a list of two such objects.
  switch (document.kind) {
    case ResultDocument::Kind::Content:
    case ResultDocument::Kind::ImageContent:
      out += document.kind == ResultDocument::Kind::Content ? "{\"content\": " : "{\"image_content\": ";
      append_house_string(out, document.text.get());
      out += '}';
      return;
    case ResultDocument::Kind::Document: append_house_json(out, document.document.get()); return;
    case ResultDocument::Kind::Parts:
      out += '[';
      for (std::size_t i = 0; i < document.parts.size(); ++i) {
        if (i > 0) out += ", ";
        append_result_document(out, document.parts[i]);
      }
      out += ']';
      return;
  }
}

std::string tool_call_text(const TemplateToolCall& call) {
  // The id is the call's number written as a quoted string, so call 3 gives "tool_call_id": "3";
  // tool_name is dereferenced and must be set.
  std::string text = "{\"tool_call_id\": \"" + std::to_string(call.number) + "\", \"tool_name\": ";
  append_house_string(text, *call.tool_name);
  text += ", \"parameters\": ";
  append_house_json(text, call.parameters);
  text += '}';
  return text;
}

// ---- Liquid shape: tool calls and results as JSON texts

template <class Values>
ValueOf<Values> template_message(const Values& values, const TemplateMessage& message) {
  // Every Liquid message carries all four keys, with empty lists where it has no calls, content or
  // results.
  std::vector<ValueOf<Values>> tool_calls;
  tool_calls.reserve(message.tool_calls.size());
  for (const TemplateToolCall& call : message.tool_calls) tool_calls.push_back(values.made_text(tool_call_text(call)));
  std::vector<ValueOf<Values>> content;
  content.reserve(message.content.size());
  for (const TemplateContent& item : message.content) {
    content.push_back(values.object(words::type, values.text(content_type_name(item.type)), words::data, values.text(item.data.get())));
  }
  std::vector<ValueOf<Values>> tool_results;
  tool_results.reserve(message.tool_results.size());
  for (const TemplateToolResult& result : message.tool_results) {
    std::vector<ValueOf<Values>> documents;
    documents.reserve(result.documents.size());
    for (const ResultDocument& document : result.documents) {
      std::string text;
      append_result_document(text, document);
      documents.push_back(values.made_text(std::move(text)));
    }
    // Here the id is a plain number, while tool_call_text writes the call's id as a quoted string.
    tool_results.push_back(
        values.object(words::tool_call_id, values.number(result.tool_call_id), words::documents, values.list(std::move(documents))));
  }
  return values.object(words::role, values.text(role_name(message.role)), words::tool_calls, values.list(std::move(tool_calls)),
                       words::content, values.list(std::move(content)), words::tool_results, values.list(std::move(tool_results)));
}

template <class Values>
ValueOf<Values> template_tools(const Values& values, const std::vector<Tool>& tools, const std::vector<std::string>& schemas) {
  std::vector<ValueOf<Values>> converted;
  converted.reserve(tools.size());
  // schemas is read by the same index as tools, so it must hold one text per tool in the same
  // order, as tool_schema_texts makes it.
  for (std::size_t i = 0; i < tools.size(); ++i) {
    converted.push_back(values.object(words::name, json_escaped(values, tools[i].name), words::definition,
                                      values.object(words::description, json_escaped(values, tools[i].description),
                                                    words::json_schema, values.text(schemas[i]))));
  }
  return values.list(std::move(converted));
}

template <class Values>
ValueOf<Values> template_documents(const Values& values, const std::vector<Held<JsonObject>>& documents) {
  std::vector<ValueOf<Values>> converted;
  converted.reserve(documents.size());
  // Each document becomes one JSON text, not a nested value, which is why the Liquid templates see
  // documents as strings.
  for (const Held<JsonObject>& document : documents) converted.push_back(values.made_text(house_text(document.get())));
  return values.list(std::move(converted));
}

// ---- Jinja shape: values laid out as chat templates expect

template <class Values>
ValueOf<Values> jinja_result_document(const Values& values, const ResultDocument& document) {
  // Unlike the Liquid shape, a Document is handed over as a JSON value and Parts as a list of
  // values, and nothing is written as text.
  switch (document.kind) {
    case ResultDocument::Kind::Content: return values.object(words::content, values.text(document.text.get()));
    case ResultDocument::Kind::ImageContent: return values.object(words::image_content, values.text(document.text.get()));
    case ResultDocument::Kind::Document: return values.json(document.document.get());
    case ResultDocument::Kind::Parts: break;
  }
  std::vector<ValueOf<Values>> parts;
  parts.reserve(document.parts.size());
  for (const ResultDocument& part : document.parts) parts.push_back(jinja_result_document(values, part));
  return values.list(std::move(parts));
}

// A run of tool messages: one "tool" message per call it answers (the
// results of a run answer distinct calls).
template <class Values>
void append_jinja_tool_results(const Values& values, std::vector<ValueOf<Values>>& out, const TemplateMessage& message) {
  // A message holding results for calls 1 and 2 yields two tool messages, with tool_call_id 1 and
  // 2; each document of a result is wrapped as {type: "document", document: {data: …}}.
  for (const TemplateToolResult& result : message.tool_results) {
    std::vector<ValueOf<Values>> content;
    content.reserve(result.documents.size());
    for (const ResultDocument& document : result.documents) {
      content.push_back(values.object(words::type, values.text(words::document), words::document,
                                      values.object(words::data, jinja_result_document(values, document))));
    }
    out.push_back(values.object(words::role, values.text(words::tool), words::tool_call_id, values.number(result.tool_call_id),
                                words::content, values.list(std::move(content))));
  }
}

template <class Values>
ValueOf<Values> jinja_message(const Values& values, const TemplateMessage& message, bool is_fmt5) {
  std::vector<ValueOf<Values>> tool_calls;
  tool_calls.reserve(message.tool_calls.size());
  for (const TemplateToolCall& call : message.tool_calls) {
    // fmt5 passes tool names unescaped; the other generations give the JSON-escaped form.
    ValueOf<Values> name = is_fmt5 ? values.text(*call.tool_name) : json_escaped(values, *call.tool_name);
    tool_calls.push_back(values.object(
        words::id, values.made_text(std::to_string(call.number)), words::type, values.text(words::function), words::function,
        values.object(words::name, std::move(name), words::arguments, values.json(call.parameters))));
  }
  std::vector<ValueOf<Values>> content;
  content.reserve(message.content.size());
  for (std::size_t k = 0; k < message.content.size(); ++k) {
    const TemplateContent& item = message.content[k];
    // The text before a chatbot's tool calls is its plan.
    bool is_plan = k == 0 && item.type == ContentType::Text && !message.tool_calls.empty();
    const std::string& type = content_type_name(is_plan ? ContentType::Thinking : item.type);
    content.push_back(
        values.object(words::type, values.text(type), words::data, values.text(item.data.get()), type, values.text(item.data.get())));
  }
  return values.object(words::role, values.text(role_name(message.role)), words::tool_calls, values.list(std::move(tool_calls)),
                       words::content, values.list(std::move(content)), words::tool_results, values.list({}));
}

template <class Values>
ValueOf<Values> jinja_tools(const Values& values, const std::vector<Tool>& tools) {
  std::vector<ValueOf<Values>> converted;
  converted.reserve(tools.size());
  // Each tool becomes a {type: "function", function: {...}} object whose parameters are a JSON
  // value, so the schema texts are not needed in this shape.
  for (const Tool& tool : tools) {
    converted.push_back(values.object(
        words::type, values.text(words::function), words::function,
        values.object(words::name, json_escaped(values, tool.name), words::description, json_escaped(values, tool.description),
                      words::parameters, values.json(tool.parameters))));
  }
  return values.list(std::move(converted));
}

template <class Values>
ValueOf<Values> jinja_documents(const Values& values, const std::vector<Held<JsonObject>>& documents) {
  std::vector<ValueOf<Values>> converted;
  converted.reserve(documents.size());
  for (const Held<JsonObject>& document : documents) converted.push_back(values.json(document.get()));
  return values.list(std::move(converted));
}

// ---- both shapes

template <class Values>
ValueOf<Values> messages_value(const Values& values, const std::vector<TemplateMessage>& messages, bool use_jinja, bool is_fmt5) {
  std::vector<ValueOf<Values>> converted;
  converted.reserve(messages.size());
  for (const TemplateMessage& message : messages) {
    // In the Jinja shape a message with tool results expands into one message per result, so the
    // list can be longer than the conversation.
    if (!use_jinja) converted.push_back(template_message(values, message));
    else if (message.tool_results.empty()) converted.push_back(jinja_message(values, message, is_fmt5));
    else append_jinja_tool_results(values, converted, message);
  }
  return values.list(std::move(converted));
}

template <class Values>
ValueOf<Values> tools_value(const Values& values, const std::vector<Tool>& tools, const ConvertedConversation& conversation,
                            bool use_jinja) {
  // conversation.tool_schemas is read only on the Liquid path.
  return use_jinja ? jinja_tools(values, tools) : template_tools(values, tools, conversation.tool_schemas);
}

template <class Values>
ValueOf<Values> documents_value(const Values& values, const ConvertedConversation& conversation, bool use_jinja) {
  // Both shapes read the already converted documents, not the caller's own.
  return use_jinja ? jinja_documents(values, conversation.documents) : template_documents(values, conversation.documents);
}

// Collects the variables in order, keeping only those the template reads
// (all without a filter); the costly ones are made only when kept.
template <class Values>
class VariableMaker {
 public:
  VariableMaker(const Values& values, const VariableFilter& reads) : values_(values), reads_(reads) {
    // Only an initial capacity; caller fields and further variables simply grow the list.
    constexpr std::size_t kLibraryVariables = 24;
    variables_.reserve(kLibraryVariables);
  }

  const Values& values() const { return values_; }
  // An empty filter keeps every name.
  bool reads(std::string_view name) const { return !reads_ || reads_(name); }

  void add(std::string_view name, ValueOf<Values> value) {
    // The value is already built by the time add is called, so a dropped name still costs its
    // making; add_made is for values worth deferring.
    if (reads(name)) variables_.emplace_back(name, std::move(value));
  }
  template <class Make>
  void add_made(std::string_view name, Make&& make) {
    // make runs only for kept names, so an unread messages variable is never built.
    if (reads(name)) variables_.emplace_back(name, make());
  }
  // The caller's own variables, first.
  void add_caller_fields(const JsonObject& additional_fields) {
    // Added before any library variable, so a library variable of the same name follows it in the
    // list; the names are views into the caller's object, which must outlive the list.
    for (auto it = additional_fields.begin(); it != additional_fields.end(); ++it) add(it.key(), values_.json(it.value()));
  }

  // Moves the list out, leaving the maker without variables.
  VariableList<Values> take() { return std::move(variables_); }

 private:
  const Values& values_;
  // Both values_ and reads_ are kept by reference, so the maker must not outlive the values or the
  // filter it was given.
  const VariableFilter& reads_;
  VariableList<Values> variables_;
};

// The settings of the answer, last of each generation's own variables.
template <class Values, class Options>
void add_response_settings(VariableMaker<Values>& variables, const Options& options) {
  const Values& values = variables.values();
  // Always present: an unset prefix gives the empty text.
  variables.add(words::response_prefix, values.text(options.response_prefix ? *options.response_prefix : words::empty));
  variables.add(words::json_schema, optional_text(values, options.json_schema));
  variables.add(words::json_mode, values.boolean(options.json_mode));
}

// The variables every Jinja render gets, after the generation's own.
template <class Values, class Options>
void add_jinja_common(VariableMaker<Values>& variables, const Options& options, const ConvertedConversation& conversation) {
  const Values& values = variables.values();
  // Always true, as every render ends where the model is to answer.
  variables.add(words::add_generation_prompt, values.boolean(true));
  variables.add(words::bos_token, values.text(words::bos_token_text));
  variables.add(words::regen_tool_call_ids, values.boolean(false));  // the calls are numbered already
  variables.add(words::convert_first_system_msg, values.boolean(false));
  variables.add_made(words::tools, [&] { return tools_value(values, options.available_tools, conversation, true); });
  // Set only when a reasoning type is given; any type other than Enabled gives false.
  if (options.reasoning_type) variables.add(words::reasoning, values.boolean(*options.reasoning_type == ReasoningType::Enabled));
  // A JSON schema takes precedence over json_mode; with neither, response_format is not set at
  // all.
  if (options.json_schema) {
    variables.add(words::response_format,
                  values.object(words::type, values.text(words::json_object), words::schema, values.text(*options.json_schema)));
  } else if (options.json_mode) {
    variables.add(words::response_format, values.object(words::type, values.text(words::json_object)));
  }
  variables.add(words::developer_preamble, optional_text(values, options.dev_instruction));
}

// The conversation's variables, which cost the most to make.
template <class Values, class Options>
void add_conversation(VariableMaker<Values>& variables, const Options& options, const ConvertedConversation& conversation,
                      bool use_jinja, bool is_fmt5) {
  const Values& values = variables.values();
  // These three lambdas capture by reference and run inside add_made, before this function
  // returns.
  variables.add_made(words::messages, [&] { return messages_value(values, conversation.messages, use_jinja, is_fmt5); });
  variables.add_made(words::documents, [&] { return documents_value(values, conversation, use_jinja); });
  variables.add_made(words::available_tools,
                     [&] { return tools_value(values, options.available_tools, conversation, use_jinja); });
}

}  // namespace

std::vector<std::string> tool_schema_texts(const std::vector<Tool>& tools) {
  std::vector<std::string> texts;
  texts.reserve(tools.size());
  for (const Tool& tool : tools) texts.push_back(house_text(tool.parameters));
  return texts;
}

template <class Values>
VariableList<Values> fmt3_variables(const Values& values, const RenderFmt3Options& options,
                                    const ConvertedConversation& conversation, bool use_jinja, const VariableFilter& reads) {
  VariableMaker<Values> variables(values, reads);
  // Caller fields go first, so the generation's variables come after them in the list.
  variables.add_caller_fields(options.additional_template_fields);
  variables.add(words::preamble, optional_text(values, options.dev_instruction));
  add_conversation(variables, options, conversation, use_jinja, false);
  // An unset quality or safety mode yields none; a set one yields its upper-case name, such as
  // "ON".
  variables.add(words::citation_mode, enum_value(values, options.citation_quality));
  variables.add(words::safety_mode, enum_value(values, options.safety_mode));
  if (options.reasoning_type) {
    variables.add(words::reasoning_options,
                  values.object(words::enabled, values.boolean(*options.reasoning_type == ReasoningType::Enabled)));
  }
  variables.add(words::skip_preamble, values.boolean(options.skip_preamble));
  // True only when reasoning is explicitly Disabled; an unset type gives false.
  variables.add(words::skip_thinking, values.boolean(options.reasoning_type == ReasoningType::Disabled));
  add_response_settings(variables, options);
  if (use_jinja) {
    add_jinja_common(variables, options, conversation);
    // Left unset when citations are off, so that the template's own default applies.
    if (options.citation_quality != CitationQuality::Off) variables.add(words::enable_citations, values.boolean(true));
  }
  return variables.take();
}

template <class Values>
VariableList<Values> fmt4_variables(const Values& values, const RenderFmt4Options& options,
                                    const ConvertedConversation& conversation, bool use_jinja, bool is_fmt5,
                                    const VariableFilter& reads) {
  VariableMaker<Values> variables(values, reads);
  // The same order as fmt3: caller fields first, then the instructions and the conversation.
  variables.add_caller_fields(options.additional_template_fields);
  variables.add(words::developer_instruction, optional_text(values, options.dev_instruction));
  variables.add(words::platform_instruction_override, optional_text(values, options.platform_instruction));
  add_conversation(variables, options, conversation, use_jinja, is_fmt5);
  variables.add(words::grounding, enum_value(values, options.grounding));
  add_response_settings(variables, options);
  if (use_jinja) {
    add_jinja_common(variables, options, conversation);
    // Unlike fmt3, always set for Jinja, and true only when grounding is Enabled.
    variables.add(words::enable_citations, values.boolean(options.grounding == Grounding::Enabled));
  }
  return variables.take();
}

// The definitions live in this file, so each Values type used elsewhere must be instantiated here
// for both generations.
#define ORVALE_TEMPLATE_VALUES(Values)                                                                             \
  template VariableList<Values> fmt3_variables(const Values&, const RenderFmt3Options&, const ConvertedConversation&, \
                                               bool, const VariableFilter&);                                      \
  template VariableList<Values> fmt4_variables(const Values&, const RenderFmt4Options&, const ConvertedConversation&, \
                                               bool, bool, const VariableFilter&);
ORVALE_TEMPLATE_VALUES(JinjaValues)
ORVALE_TEMPLATE_VALUES(LiquidValues)
ORVALE_TEMPLATE_VALUES(JsonValues)
#undef ORVALE_TEMPLATE_VALUES

}  // namespace zelvan_orvale::templating
