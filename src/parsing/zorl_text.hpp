// Text helpers of the zorl XML tool-call grammars.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelvan_orvale::parsing {

// The double-quoted value of `key` in an attribute text: the first key="..."
// anywhere in it (a key also matches at the end of a longer name).
std::optional<std::string_view> extract_attr(std::string_view attributes, std::string_view key);

// Decodes &lt; &gt; &quot; &apos; and, last, &amp; (so "&amp;lt;" becomes "<").
std::string decode_xml_entities(std::string_view text);

// Splits off a trailing unfinished entity ("&", "&am", ...) of a value that is
// still open, to be decoded once it is complete: {text to use now, held tail}.
struct EntitySplit {
  std::string_view use;
  std::string_view held;
};
EntitySplit split_xml_entity_holdback(std::string_view text, bool closed);

// The text escaped for use inside a JSON string (without the quotes).
std::string json_escape_string_content(std::string_view text);

}  // namespace zelvan_orvale::parsing
