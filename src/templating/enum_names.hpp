// The names of the conversation enumerations, in the order of their values:
// lower case as JSON spells them, the type's name for error messages.
#pragma once

#include <array>
#include <string_view>

#include "zelvan_orvale/templating/types.hpp"

namespace zelvan_orvale::templating {

// Only declared, never defined: using EnumNames with an enum that has no specialization below
// fails to compile, so each new conversation enum needs one.
template <class Enum>
struct EnumNames;

template <>
struct EnumNames<Role> {
  static constexpr std::string_view type = "Role";
  // The array size is written by hand. If it is raised without adding a name, std::array fills the
  // extra slot with an empty view, and each name's position must stay equal to its enumerator's
  // value.
  static constexpr std::array<std::string_view, 5> names = {"unknown", "system", "user", "chatbot", "tool"};
};
template <>
struct EnumNames<ContentType> {
  static constexpr std::string_view type = "ContentType";
  static constexpr std::array<std::string_view, 6> names = {"unknown", "text", "thinking", "image", "document", "multipart"};
};
template <>
struct EnumNames<SafetyMode> {
  static constexpr std::string_view type = "SafetyMode";
  static constexpr std::array<std::string_view, 4> names = {"unknown", "none", "strict", "contextual"};
};
template <>
struct EnumNames<CitationQuality> {
  static constexpr std::string_view type = "CitationQuality";
  static constexpr std::array<std::string_view, 3> names = {"unknown", "off", "on"};
};
template <>
struct EnumNames<Grounding> {
  static constexpr std::string_view type = "Grounding";
  // Spelled exactly like ReasoningType below, so the names alone cannot tell the two enums apart;
  // only the type string does.
  static constexpr std::array<std::string_view, 3> names = {"unknown", "enabled", "disabled"};
};
template <>
struct EnumNames<ReasoningType> {
  static constexpr std::string_view type = "ReasoningType";
  static constexpr std::array<std::string_view, 3> names = {"unknown", "enabled", "disabled"};
};

}  // namespace zelvan_orvale::templating
