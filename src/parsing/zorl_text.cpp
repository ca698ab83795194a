/*
 * Shared XML helpers of the flat and nested zorl tool-call parsers. They read quoted attributes,
 * emit a call's id and name deltas, decode the five named XML entities, and hold back an entity
 * cut off at the end of streamed text.
 */
#include "parsing/zorl_text.hpp"

#include <array>

#include "parsing/tool_call_parser.hpp"

namespace zelvan_orvale::parsing {
namespace {

constexpr std::array<std::string_view, 5> kEntities = {"&lt;", "&gt;", "&amp;", "&quot;", "&apos;"};

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string result;
  std::size_t last = 0;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, last)) {
    result.append(text, last, at - last).append(to);
    last = at + from.size();
  }
  // If nothing was found, text is left as it is, without building a copy.
  if (last == 0) return;
  result.append(text, last, std::string::npos);
  text = std::move(result);
}

}  // namespace

std::optional<std::string_view> extract_attr(std::string_view attributes, std::string_view key) {
  std::string needle = std::string(key) + "=\"";
  // Takes the first occurrence of the key followed by =" and returns the raw text up to the next
  // quote; a value with no closing quote counts as absent, and no decoding happens here.
  std::size_t at = attributes.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t value_start = at + needle.size();
  std::size_t value_end = attributes.find('"', value_start);
  if (value_end == std::string_view::npos) return std::nullopt;
  return attributes.substr(value_start, value_end - value_start);
}

void emit_call_attributes(std::string_view attributes, std::size_t index, std::vector<FilterOutput>& out) {
  std::string id = decode_xml_entities(extract_attr(attributes, "id").value_or(""));
  std::string name = decode_xml_entities(extract_attr(attributes, "name").value_or(""));
  // Empty or absent attributes emit no delta, and the id delta always comes before the name delta.
  if (!id.empty()) out.push_back(tool_call_id_delta(index, id));
  if (!name.empty()) out.push_back(tool_name_delta(index, name));
}

std::string decode_xml_entities(std::string_view text) {
  std::string decoded(text);
  if (decoded.find('&') == std::string::npos) return decoded;
  replace_all(decoded, "&lt;", "<");
  replace_all(decoded, "&gt;", ">");
  replace_all(decoded, "&quot;", "\"");
  replace_all(decoded, "&apos;", "'");
  // &amp; goes last so that an escaped entity decodes only once: "&amp;lt;" becomes "&lt;", not
  // "<".
  replace_all(decoded, "&amp;", "&");
  return decoded;
}

EntitySplit split_xml_entity_holdback(std::string_view text, bool closed) {
  if (closed || text.empty()) return {text, {}};
  // An entity tail is at most 15 bytes long, so only the end of the text matters.
  constexpr std::size_t kLongestTail = 15;
  // Only the last 16 bytes are searched for '&'.
  std::size_t window = text.size() > kLongestTail + 1 ? text.size() - (kLongestTail + 1) : 0;
  std::size_t amp = text.substr(window).rfind('&');
  if (amp == std::string_view::npos) return {text, {}};
  amp += window;
  std::string_view tail = text.substr(amp);
  if (tail.size() > 15 || tail.find(';') != std::string_view::npos) return {text, {}};
  for (std::string_view entity : kEntities) {
    // A '&' tail that is a proper prefix of one of the five entities, such as "&qu", is held back;
    // tails such as "& y" or "&q;" pass through.
    if (tail.size() < entity.size() && entity.starts_with(tail)) return {text.substr(0, amp), tail};
  }
  return {text, {}};
}

}  // namespace zelvan_orvale::parsing
