// Reading the conversation and the render options from JSON values. Every
// failure names the path of the offending value ("messages[2].content[0].type")
// so that a caller can find it in a large configuration.
#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "templating/enum_names.hpp"
#include "templating/json_build.hpp"
#include "zelvan_orvale/templating/options.hpp"

namespace zelvan_orvale::templating {
namespace {

using json = nlohmann::ordered_json;

// Where a value sits in the input, kept on the stack while descending and
// written out only when something fails.
struct Path {
  const Path* parent = nullptr;
  std::string_view key;
  std::size_t index = 0;
  bool is_index = false;

  Path member(std::string_view name) const { return Path{this, name, 0, false}; }
  Path item(std::size_t i) const { return Path{this, {}, i, true}; }

  std::string str() const {
    if (parent == nullptr) return {};  // the root
    std::string path = parent->str();
    if (is_index) append_item_path(path, index);
    else append_member_path(path, key);
    return path;
  }
};

struct ReadFailure {
  std::string description;
};

[[noreturn]] void fail_at(const std::string& where, std::string_view message) {
  throw ReadFailure{where.empty() ? std::string(message) : where + ": " + std::string(message)};
}

[[noreturn]] void fail(const Path& path, std::string_view message) { fail_at(path.str(), message); }

const char* type_description(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::string: return "a string";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "an integer";
    case json::value_t::number_float: return "a float";
    case json::value_t::array: return "a list";
    case json::value_t::object: return "an object";
    default: return "a binary value";
  }
}

[[noreturn]] void fail_type(const json& value, const Path& path, std::string_view expected) {
  fail(path, "invalid type: expected " + std::string(expected) + ", found " + type_description(value));
}

template <class Names>
std::string joined(const Names& names) {
  std::string list;
  for (std::string_view name : names) {
    if (!list.empty()) list += ", ";
    list += name;
  }
  return list;
}

// The members of one record. Records of the conversation refuse keys they
// do not know; the filter's citation records ignore them.
enum class UnknownKeys { Refuse, Ignore };

class RecordReader {
 public:
  RecordReader(const json& value, const Path& path, std::initializer_list<std::string_view> keys,
               UnknownKeys unknown = UnknownKeys::Refuse)
      : value_(value), path_(path) {
    if (!value.is_object()) fail_type(value, path, "an object");
    if (unknown == UnknownKeys::Ignore) return;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (std::find(keys.begin(), keys.end(), it.key()) == keys.end()) {
        fail(path, "unknown field '" + it.key() + "', expected one of: " + joined(keys));
      }
    }
  }

  // The member, or nullptr when it is absent.
  const json* find(std::string_view key) const {
    auto it = value_.find(key);
    return it == value_.end() ? nullptr : &*it;
  }
  const json& require(std::string_view key) const {
    const json* member = find(key);
    if (member == nullptr) fail(path_, "missing field '" + std::string(key) + "'");
    return *member;
  }
  const Path& path() const { return path_; }

 private:
  const json& value_;
  const Path& path_;
};

std::string read_string(const json& value, const Path& path) {
  if (!value.is_string()) fail_type(value, path, "a string");
  return value.get<std::string>();
}

bool read_bool(const json& value, const Path& path) {
  if (!value.is_boolean()) fail_type(value, path, "a boolean");
  return value.get<bool>();
}

std::size_t read_size(const json& value, const Path& path) {
  if (value.is_number_unsigned()) return value.get<std::size_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::size_t>(value.get<std::int64_t>());
  if (value.is_number_integer()) fail(path, "invalid value: expected a non-negative integer");
  fail_type(value, path, "a non-negative integer");
}

const json& read_object(const json& value, const Path& path) {
  if (!value.is_object()) fail_type(value, path, "an object");
  return value;
}

template <class Read>
auto read_list(const json& value, const Path& path, Read&& read_item) {
  if (!value.is_array()) fail_type(value, path, "a list");
  std::vector<std::decay_t<decltype(read_item(value, path))>> items;
  items.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) items.push_back(read_item(value[i], path.item(i)));
  return items;
}

// Names are matched after folding A to Z to lower case; other characters,
// non-ASCII letters included, must match as they are.
template <class Enum>
Enum read_enum(const json& value, const Path& path) {
  std::string name = read_string(value, path);
  for (char& ch : name) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  const auto& names = EnumNames<Enum>::names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<Enum>(i);
  }
  fail(path, "invalid " + std::string(EnumNames<Enum>::type) + " '" + name + "', expected one of: " + joined(names));
}

// The optional member `key` read by `read`, unchanged when absent or null.
template <class T, class Read>
void read_optional(const RecordReader& record, std::string_view key, std::optional<T>& field, Read&& read) {
  if (const json* member = record.find(key)) {
    field = member->is_null() ? std::nullopt : std::optional<T>(read(*member, record.path().member(key)));
  }
}

template <class T, class Read>
void read_field(const RecordReader& record, std::string_view key, T& field, Read&& read) {
  if (const json* member = record.find(key)) field = read(*member, record.path().member(key));
}

// ---- conversation

parsing::Source read_source(const json& value, const Path& path) {
  RecordReader record(value, path, {}, UnknownKeys::Ignore);
  parsing::Source source;
  source.tool_call_index = read_size(record.require("tool_call_index"), path.member("tool_call_index"));
  source.tool_result_indices = read_list(record.require("tool_result_indices"), path.member("tool_result_indices"), read_size);
  read_field(record, "document_ids", source.document_ids,
             [](const json& v, const Path& p) { return read_list(v, p, read_string); });
  return source;
}

parsing::FilterCitation read_citation(const json& value, const Path& path) {
  RecordReader record(value, path, {}, UnknownKeys::Ignore);
  parsing::FilterCitation citation;
  citation.start_index = read_size(record.require("start_index"), path.member("start_index"));
  citation.end_index = read_size(record.require("end_index"), path.member("end_index"));
  citation.text = read_string(record.require("text"), path.member("text"));
  citation.sources = read_list(record.require("sources"), path.member("sources"), read_source);
  citation.is_thinking = read_bool(record.require("is_thinking"), path.member("is_thinking"));
  return citation;
}

Image read_image(const json& value, const Path& path) {
  RecordReader record(value, path, {"template_placeholder"});
  return Image{read_string(record.require("template_placeholder"), path.member("template_placeholder"))};
}

Content read_content(const json& value, const Path& path) {
  RecordReader record(value, path, {"type", "text", "thinking", "image", "document", "multipart"});
  Content content;
  content.type = read_enum<ContentType>(record.require("type"), path.member("type"));
  read_optional(record, "text", content.text, read_string);
  read_optional(record, "thinking", content.thinking, read_string);
  read_optional(record, "image", content.image, read_image);
  read_optional(record, "document", content.document, read_object);
  read_optional(record, "multipart", content.multipart,
                [](const json& v, const Path& p) { return read_list(v, p, read_content); });
  return content;
}

ToolCall read_tool_call(const json& value, const Path& path) {
  RecordReader record(value, path, {"id", "name", "parameters"});
  return ToolCall{read_string(record.require("id"), path.member("id")),
                  read_string(record.require("name"), path.member("name")),
                  read_string(record.require("parameters"), path.member("parameters"))};
}

Tool read_tool(const json& value, const Path& path) {
  RecordReader record(value, path, {"name", "description", "parameters"});
  return Tool{read_string(record.require("name"), path.member("name")),
              read_string(record.require("description"), path.member("description")),
              read_object(record.require("parameters"), path.member("parameters"))};
}

Message read_message(const json& value, const Path& path) {
  RecordReader record(value, path, {"role", "content", "tool_calls", "tool_call_id", "citations"});
  Message message;
  message.role = read_enum<Role>(record.require("role"), path.member("role"));
  read_field(record, "content", message.content, [](const json& v, const Path& p) { return read_list(v, p, read_content); });
  read_field(record, "tool_calls", message.tool_calls,
             [](const json& v, const Path& p) { return read_list(v, p, read_tool_call); });
  read_optional(record, "tool_call_id", message.tool_call_id, read_string);
  read_field(record, "citations", message.citations,
             [](const json& v, const Path& p) { return read_list(v, p, read_citation); });
  return message;
}

std::vector<Message> read_message_list(const json& value, const Path& path) { return read_list(value, path, read_message); }
std::vector<JsonObject> read_document_list(const json& value, const Path& path) { return read_list(value, path, read_object); }
std::vector<Tool> read_tool_list(const json& value, const Path& path) { return read_list(value, path, read_tool); }

SpecialTokenEscapes read_escapes(const json& value, const Path& path) {
  read_object(value, path);
  SpecialTokenEscapes escapes;
  for (auto it = value.begin(); it != value.end(); ++it) escapes[it.key()] = read_string(it.value(), path.member(it.key()));
  return escapes;
}

// ---- render options: the keys both records share, then each record's own.

template <class Options>
void read_shared_fields(const RecordReader& record, Options& options) {
  read_field(record, "messages", options.messages, read_message_list);
  read_optional(record, "template_id", options.template_id, read_string);
  read_field(record, "template", options.template_, read_string);
  read_field(record, "template_jinja", options.template_jinja, read_string);
  read_field(record, "use_jinja", options.use_jinja, read_bool);
  read_optional(record, "dev_instruction", options.dev_instruction, read_string);
  read_field(record, "documents", options.documents, read_document_list);
  read_field(record, "available_tools", options.available_tools, read_tool_list);
  read_optional(record, "reasoning_type", options.reasoning_type, read_enum<ReasoningType>);
  read_optional(record, "response_prefix", options.response_prefix, read_string);
  read_optional(record, "json_schema", options.json_schema, read_string);
  read_field(record, "json_mode", options.json_mode, read_bool);
  read_field(record, "additional_template_fields", options.additional_template_fields, read_object);
  read_field(record, "escaped_special_tokens", options.escaped_special_tokens, read_escapes);
}

template <class T, class Read>
Result<T> catching_failures(Read&& read) {
  try {
    return read();
  } catch (const ReadFailure& failure) {
    return OrvaleError::json(failure.description);
  }
}

// A render options record: the keys it accepts, the fields both records
// share, then its own.
template <class Options, class ReadOwnFields>
Result<Options> read_options(const json& config, std::initializer_list<std::string_view> keys, ReadOwnFields&& read_own) {
  return catching_failures<Options>([&] {
    Path root;
    RecordReader record(config, root, keys);
    Options options;
    read_shared_fields(record, options);
    read_own(record, options);
    return options;
  });
}

}  // namespace

Result<RenderFmt3Options> read_render_fmt3_options(const json& config) {
  return read_options<RenderFmt3Options>(
      config,
      {"messages", "template_id", "template", "template_jinja", "use_jinja", "dev_instruction", "documents",
       "available_tools", "safety_mode", "citation_quality", "reasoning_type", "skip_preamble", "response_prefix",
       "json_schema", "json_mode", "additional_template_fields", "escaped_special_tokens"},
      [](const RecordReader& record, RenderFmt3Options& options) {
        read_optional(record, "safety_mode", options.safety_mode, read_enum<SafetyMode>);
        read_optional(record, "citation_quality", options.citation_quality, read_enum<CitationQuality>);
        read_field(record, "skip_preamble", options.skip_preamble, read_bool);
      });
}

Result<RenderFmt4Options> read_render_fmt4_options(const json& config) {
  return read_options<RenderFmt4Options>(
      config,
      {"messages", "template_id", "template", "template_jinja", "use_jinja", "dev_instruction", "platform_instruction",
       "documents", "available_tools", "grounding", "reasoning_type", "response_prefix", "json_schema", "json_mode",
       "additional_template_fields", "escaped_special_tokens"},
      [](const RecordReader& record, RenderFmt4Options& options) {
        read_optional(record, "platform_instruction", options.platform_instruction, read_string);
        read_optional(record, "grounding", options.grounding, read_enum<Grounding>);
      });
}

Result<std::vector<Message>> read_messages(const json& messages) {
  return catching_failures<std::vector<Message>>([&] { return read_message_list(messages, Path{}); });
}

Result<std::vector<JsonObject>> read_documents(const json& documents) {
  return catching_failures<std::vector<JsonObject>>([&] { return read_document_list(documents, Path{}); });
}

Result<json> parse_json_config(std::string_view text) {
  return parse_ordered_json(text, JsonParseLimits{kMaxConfigNesting, DuplicateKeys::Reject});
}

}  // namespace zelvan_orvale::templating
