// The conversation a caller hands to the renderer, and the small enumerations
// of the render options. Plain values: every record owns what it holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "zelvan_orvale/parsing/types.hpp"

namespace zelvan_orvale::templating {

// A JSON object, key order kept: a retrieved document, a tool result, a schema.
using JsonObject = nlohmann::ordered_json;

// The numbering of each enumeration is its order here (unknown first); the C
// interface passes them as these codes.
enum class Role : std::int32_t { Unknown, System, User, Chatbot, Tool };
enum class ContentType : std::int32_t { Unknown, Text, Thinking, Image, Document, Multipart };
enum class SafetyMode : std::int32_t { Unknown, None, Strict, Contextual };
enum class CitationQuality : std::int32_t { Unknown, Off, On };
enum class Grounding : std::int32_t { Unknown, Enabled, Disabled };
enum class ReasoningType : std::int32_t { Unknown, Enabled, Disabled };

struct Image {
  std::string template_placeholder;  // the text that stands for the image in the prompt

  bool operator==(const Image&) const = default;
};

// One content item; its payload sits in the member named after its type.
// The pairing is checked when the conversation is converted, not here.
struct Content {
  ContentType type = ContentType::Unknown;
  std::optional<std::string> text;
  std::optional<std::string> thinking;
  std::optional<Image> image;
  std::optional<JsonObject> document;
  std::optional<std::vector<Content>> multipart;

  bool operator==(const Content&) const = default;
};

struct ToolCall {
  std::string id;
  std::string name;
  std::string parameters;  // the arguments as JSON text, parsed when rendered

  bool operator==(const ToolCall&) const = default;
};

struct Tool {
  std::string name;
  std::string description;
  JsonObject parameters = JsonObject::object();  // a JSON schema

  bool operator==(const Tool&) const = default;
};

struct Message {
  Role role = Role::Unknown;
  std::vector<Content> content;
  std::vector<ToolCall> tool_calls;          // calls an assistant (chatbot) message made
  std::optional<std::string> tool_call_id;   // for a tool message: the call it answers
  std::vector<parsing::FilterCitation> citations;

  bool operator==(const Message&) const = default;
};

// Lower-case names ("chatbot", "multipart", ...), as read from JSON.
std::string_view enum_name(Role value);
std::string_view enum_name(ContentType value);
std::string_view enum_name(SafetyMode value);
std::string_view enum_name(CitationQuality value);
std::string_view enum_name(Grounding value);
std::string_view enum_name(ReasoningType value);

}  // namespace zelvan_orvale::templating
