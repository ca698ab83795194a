// Reading the conversation and the render options from a tree of values. One
// reader serves every kind of tree: it is written against a small source
// interface and instantiated for JSON values (read_json.cpp) and for Python
// objects (the Python module), so that both accept the same shapes and fail
// with the same texts. Every failure names the path of the offending value
// ("messages[2].content[0].type") so that a caller can find it in a large
// configuration.
//
// A source is a cheap handle on one value of the tree, with:
//   SourceKind kind() const;
//   bool boolean() const;                              // kind() == Boolean
//   std::optional<std::uint64_t> non_negative() const; // kind() == Integer; none when negative
//   std::string text() const;                          // kind() == String
//   bool text_equals_folded(std::string_view lower) const;  // String, A to Z folded to lower case
//   JsonObject json(std::size_t depth) const;          // the whole value as JSON, `depth` levels down
//   void check_convertible(std::size_t depth) const;   // fails as json() would, keeping nothing
//   Items items() const;      // kind() == List: size() and operator[](i), giving sources
//   Members members() const;  // kind() == Object: for_each(f(std::string_view key, source))
// A source fails by throwing ReadFailure (a source's own failures may be
// described loosely: the Python module words them again, see its reader).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "templating/enum_names.hpp"
#include "templating/json_build.hpp"
#include "zelvan_orvale/templating/options.hpp"

namespace zelvan_orvale::templating::reading {

enum class SourceKind { Null, Boolean, Integer, Float, String, List, Object, Other };

// Where a value sits in the input, kept on the stack while descending and
// written out only when something fails.
struct Path {
  const Path* parent = nullptr;
  std::string_view key;
  std::size_t index = 0;
  bool is_index = false;
  std::size_t depth = 0;  // containers above the value

  Path member(std::string_view name) const { return Path{this, name, 0, false, depth + 1}; }
  Path item(std::size_t i) const { return Path{this, {}, i, true, depth + 1}; }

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

[[noreturn]] inline void fail(const Path& path, std::string_view message) {
  std::string where = path.str();
  throw ReadFailure{where.empty() ? std::string(message) : where + ": " + std::string(message)};
}

inline const char* kind_description(SourceKind kind) {
  switch (kind) {
    case SourceKind::Null: return "null";
    case SourceKind::Boolean: return "a boolean";
    case SourceKind::Integer: return "an integer";
    case SourceKind::Float: return "a float";
    case SourceKind::String: return "a string";
    case SourceKind::List: return "a list";
    case SourceKind::Object: return "an object";
    case SourceKind::Other: break;
  }
  return "a binary value";
}

template <class Source>
[[noreturn]] void fail_type(const Source& value, const Path& path, std::string_view expected) {
  fail(path, "invalid type: expected " + std::string(expected) + ", found " + kind_description(value.kind()));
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

// A JSON integer as a size: nothing when it is negative.
inline std::optional<std::uint64_t> non_negative_of(const nlohmann::ordered_json& integer) {
  if (integer.is_number_unsigned()) return integer.get<std::uint64_t>();
  std::int64_t value = integer.get<std::int64_t>();
  if (value < 0) return std::nullopt;
  return static_cast<std::uint64_t>(value);
}

// Containers are entered one level at a time; a chain deeper than a whole
// configuration may nest is refused instead of being followed.
inline void enter_container(const Path& path) {
  if (path.depth >= kMaxConfigNesting) fail(path, "nested deeper than " + std::to_string(kMaxConfigNesting) + " levels");
}

// The members of one record. Records of the conversation refuse keys they
// do not know; the filter's citation records ignore them.
enum class UnknownKeys { Refuse, Ignore };

// `keys` outlive the reader: the lists below.
template <class Source>
class RecordReader {
 public:
  static constexpr std::size_t kMaxKeys = 20;

  template <std::size_t N>
    requires(N <= kMaxKeys)
  RecordReader(const Source& value, const Path& path, const std::array<std::string_view, N>& keys,
               UnknownKeys unknown = UnknownKeys::Refuse)
      : path_(path), keys_(keys) {
    if (value.kind() != SourceKind::Object) fail_type(value, path, "an object");
    enter_container(path);
    value.members().for_each([&](std::string_view key, const Source& member) {
      std::size_t known = position_of(key);
      if (known < keys_.size()) {
        found_[known] = member;
        present_ |= std::uint32_t{1} << known;
      } else if (unknown == UnknownKeys::Refuse) {
        fail(path, "unknown field '" + std::string(key) + "', expected one of: " + joined(keys));
      } else {
        member.check_convertible(path.depth + 1);
      }
    });
  }

  // The member, or null when it is absent.
  const Source* find(std::string_view key) const {
    std::size_t known = position_of(key);
    return (present_ >> known & 1) != 0 ? &found_[known] : nullptr;
  }
  const Source& require(std::string_view key) const {
    const Source* member = find(key);
    if (member == nullptr) fail(path_, "missing field '" + std::string(key) + "'");
    return *member;
  }
  const Path& path() const { return path_; }

 private:
  // Keys are told apart by their length and first letter before the rest.
  std::size_t position_of(std::string_view key) const {
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      std::string_view name = keys_[i];
      if (name.size() == key.size() && name[0] == key[0] && name == key) return i;
    }
    return keys_.size();
  }

  const Path& path_;
  std::span<const std::string_view> keys_;
  std::array<Source, kMaxKeys> found_{};
  std::uint32_t present_ = 0;
};

// The keys of each record, in the order they are read.
inline constexpr std::array<std::string_view, 3> kSourceKeys{"tool_call_index", "tool_result_indices", "document_ids"};
inline constexpr std::array<std::string_view, 5> kCitationKeys{"start_index", "end_index", "text", "sources", "is_thinking"};
inline constexpr std::array<std::string_view, 1> kImageKeys{"template_placeholder"};
inline constexpr std::array<std::string_view, 6> kContentKeys{"type", "text", "thinking", "image", "document", "multipart"};
inline constexpr std::array<std::string_view, 3> kToolCallKeys{"id", "name", "parameters"};
inline constexpr std::array<std::string_view, 3> kToolKeys{"name", "description", "parameters"};
inline constexpr std::array<std::string_view, 5> kMessageKeys{"role", "content", "tool_calls", "tool_call_id", "citations"};
inline constexpr std::array<std::string_view, 17> kFmt3OptionsKeys{
    "messages", "template_id", "template", "template_jinja", "use_jinja", "dev_instruction", "documents",
    "available_tools", "safety_mode", "citation_quality", "reasoning_type", "skip_preamble", "response_prefix",
    "json_schema", "json_mode", "additional_template_fields", "escaped_special_tokens"};
inline constexpr std::array<std::string_view, 16> kFmt4OptionsKeys{
    "messages", "template_id", "template", "template_jinja", "use_jinja", "dev_instruction", "platform_instruction",
    "documents", "available_tools", "grounding", "reasoning_type", "response_prefix", "json_schema", "json_mode",
    "additional_template_fields", "escaped_special_tokens"};

template <class Source>
std::string read_string(const Source& value, const Path& path) {
  if (value.kind() != SourceKind::String) fail_type(value, path, "a string");
  return value.text();
}

template <class Source>
bool read_bool(const Source& value, const Path& path) {
  if (value.kind() != SourceKind::Boolean) fail_type(value, path, "a boolean");
  return value.boolean();
}

template <class Source>
std::size_t read_size(const Source& value, const Path& path) {
  if (value.kind() != SourceKind::Integer) fail_type(value, path, "a non-negative integer");
  std::optional<std::uint64_t> size = value.non_negative();
  if (!size) fail(path, "invalid value: expected a non-negative integer");
  return static_cast<std::size_t>(*size);
}

template <class Source>
JsonObject read_object(const Source& value, const Path& path) {
  if (value.kind() != SourceKind::Object) fail_type(value, path, "an object");
  return value.json(path.depth);
}

template <class Source, class Read>
auto read_list(const Source& value, const Path& path, Read&& read_item) {
  if (value.kind() != SourceKind::List) fail_type(value, path, "a list");
  enter_container(path);
  auto items = value.items();
  std::vector<std::decay_t<decltype(read_item(value, path))>> list;
  list.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) list.push_back(read_item(items[i], path.item(i)));
  return list;
}

// Names are matched after folding A to Z to lower case; other characters,
// non-ASCII letters included, must match as they are.
template <class Enum, class Source>
Enum read_enum(const Source& value, const Path& path) {
  if (value.kind() != SourceKind::String) fail_type(value, path, "a string");
  const auto& names = EnumNames<Enum>::names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (value.text_equals_folded(names[i])) return static_cast<Enum>(i);
  }
  std::string name = value.text();
  for (char& ch : name) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  fail(path, "invalid " + std::string(EnumNames<Enum>::type) + " '" + name + "', expected one of: " + joined(names));
}

// The optional member `key` read by `read`, unchanged when absent or null.
template <class Source, class T, class Read>
void read_optional(const RecordReader<Source>& record, std::string_view key, std::optional<T>& field, Read&& read) {
  if (const Source* member = record.find(key)) {
    field = member->kind() == SourceKind::Null ? std::nullopt : std::optional<T>(read(*member, record.path().member(key)));
  }
}

template <class Source, class T, class Read>
void read_field(const RecordReader<Source>& record, std::string_view key, T& field, Read&& read) {
  if (const Source* member = record.find(key)) field = read(*member, record.path().member(key));
}

// ---- conversation

template <class Source>
parsing::Source read_source(const Source& value, const Path& path) {
  RecordReader<Source> record(value, path, kSourceKeys, UnknownKeys::Ignore);
  parsing::Source source;
  source.tool_call_index = read_size(record.require("tool_call_index"), path.member("tool_call_index"));
  source.tool_result_indices =
      read_list(record.require("tool_result_indices"), path.member("tool_result_indices"), read_size<Source>);
  read_field(record, "document_ids", source.document_ids,
             [](const Source& v, const Path& p) { return read_list(v, p, read_string<Source>); });
  return source;
}

template <class Source>
parsing::FilterCitation read_citation(const Source& value, const Path& path) {
  RecordReader<Source> record(value, path, kCitationKeys, UnknownKeys::Ignore);
  parsing::FilterCitation citation;
  citation.start_index = read_size(record.require("start_index"), path.member("start_index"));
  citation.end_index = read_size(record.require("end_index"), path.member("end_index"));
  citation.text = read_string(record.require("text"), path.member("text"));
  citation.sources = read_list(record.require("sources"), path.member("sources"), read_source<Source>);
  citation.is_thinking = read_bool(record.require("is_thinking"), path.member("is_thinking"));
  return citation;
}

template <class Source>
Image read_image(const Source& value, const Path& path) {
  RecordReader<Source> record(value, path, kImageKeys);
  return Image{read_string(record.require("template_placeholder"), path.member("template_placeholder"))};
}

template <class Source>
Content read_content(const Source& value, const Path& path) {
  RecordReader<Source> record(value, path, kContentKeys);
  Content content;
  content.type = read_enum<ContentType>(record.require("type"), path.member("type"));
  read_optional(record, "text", content.text, read_string<Source>);
  read_optional(record, "thinking", content.thinking, read_string<Source>);
  read_optional(record, "image", content.image, read_image<Source>);
  read_optional(record, "document", content.document, read_object<Source>);
  read_optional(record, "multipart", content.multipart,
                [](const Source& v, const Path& p) { return read_list(v, p, read_content<Source>); });
  return content;
}

template <class Source>
ToolCall read_tool_call(const Source& value, const Path& path) {
  RecordReader<Source> record(value, path, kToolCallKeys);
  return ToolCall{read_string(record.require("id"), path.member("id")),
                  read_string(record.require("name"), path.member("name")),
                  read_string(record.require("parameters"), path.member("parameters"))};
}

template <class Source>
Tool read_tool(const Source& value, const Path& path) {
  RecordReader<Source> record(value, path, kToolKeys);
  return Tool{read_string(record.require("name"), path.member("name")),
              read_string(record.require("description"), path.member("description")),
              read_object(record.require("parameters"), path.member("parameters"))};
}

template <class Source>
Message read_message(const Source& value, const Path& path) {
  RecordReader<Source> record(value, path, kMessageKeys);
  Message message;
  message.role = read_enum<Role>(record.require("role"), path.member("role"));
  read_field(record, "content", message.content,
             [](const Source& v, const Path& p) { return read_list(v, p, read_content<Source>); });
  read_field(record, "tool_calls", message.tool_calls,
             [](const Source& v, const Path& p) { return read_list(v, p, read_tool_call<Source>); });
  read_optional(record, "tool_call_id", message.tool_call_id, read_string<Source>);
  read_field(record, "citations", message.citations,
             [](const Source& v, const Path& p) { return read_list(v, p, read_citation<Source>); });
  return message;
}

template <class Source>
std::vector<Message> read_message_list(const Source& value, const Path& path) {
  return read_list(value, path, read_message<Source>);
}

template <class Source>
std::vector<JsonObject> read_document_list(const Source& value, const Path& path) {
  return read_list(value, path, read_object<Source>);
}

template <class Source>
SpecialTokenEscapes read_escapes(const Source& value, const Path& path) {
  if (value.kind() != SourceKind::Object) fail_type(value, path, "an object");
  enter_container(path);
  SpecialTokenEscapes escapes;
  value.members().for_each(
      [&](std::string_view key, const Source& member) { escapes[std::string(key)] = read_string(member, path.member(key)); });
  return escapes;
}

// ---- render options: the keys both records share, then each record's own.

template <class Source, class Options>
void read_shared_fields(const RecordReader<Source>& record, Options& options) {
  read_field(record, "messages", options.messages, read_message_list<Source>);
  read_optional(record, "template_id", options.template_id, read_string<Source>);
  read_field(record, "template", options.template_, read_string<Source>);
  read_field(record, "template_jinja", options.template_jinja, read_string<Source>);
  read_field(record, "use_jinja", options.use_jinja, read_bool<Source>);
  read_optional(record, "dev_instruction", options.dev_instruction, read_string<Source>);
  read_field(record, "documents", options.documents, read_document_list<Source>);
  read_field(record, "available_tools", options.available_tools,
             [](const Source& v, const Path& p) { return read_list(v, p, read_tool<Source>); });
  read_optional(record, "reasoning_type", options.reasoning_type, read_enum<ReasoningType, Source>);
  read_optional(record, "response_prefix", options.response_prefix, read_string<Source>);
  read_optional(record, "json_schema", options.json_schema, read_string<Source>);
  read_field(record, "json_mode", options.json_mode, read_bool<Source>);
  read_field(record, "additional_template_fields", options.additional_template_fields, read_object<Source>);
  read_field(record, "escaped_special_tokens", options.escaped_special_tokens, read_escapes<Source>);
}

template <class Source>
RenderFmt3Options read_fmt3_options(const Source& config) {
  Path root;
  RecordReader<Source> record(config, root, kFmt3OptionsKeys);
  RenderFmt3Options options;
  read_shared_fields(record, options);
  read_optional(record, "safety_mode", options.safety_mode, read_enum<SafetyMode, Source>);
  read_optional(record, "citation_quality", options.citation_quality, read_enum<CitationQuality, Source>);
  read_field(record, "skip_preamble", options.skip_preamble, read_bool<Source>);
  return options;
}

template <class Source>
RenderFmt4Options read_fmt4_options(const Source& config) {
  Path root;
  RecordReader<Source> record(config, root, kFmt4OptionsKeys);
  RenderFmt4Options options;
  read_shared_fields(record, options);
  read_optional(record, "platform_instruction", options.platform_instruction, read_string<Source>);
  read_optional(record, "grounding", options.grounding, read_enum<Grounding, Source>);
  return options;
}

}  // namespace zelvan_orvale::templating::reading
