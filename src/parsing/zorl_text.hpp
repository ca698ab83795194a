// Text helpers of the zorl XML tool-call grammars.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelvan_orvale/parsing/types.hpp"

namespace zelvan_orvale::parsing {

// The double-quoted value of `key` in an attribute text: the first key="..."
// anywhere in it (a key also matches at the end of a longer name).
std::optional<std::string_view> extract_attr(std::string_view attributes, std::string_view key);

// The id and name deltas of a call tag's attributes (entity-decoded; an empty
// or missing attribute gives no delta).
void emit_call_attributes(std::string_view attributes, std::size_t index, std::vector<FilterOutput>& out);

// Decodes &lt; &gt; &quot; &apos; and, last, &amp; (so "&amp;lt;" becomes "<").
std::string decode_xml_entities(std::string_view text);

// Splits off a trailing unfinished entity ("&", "&am", ...) of a value that is
// still open, to be decoded once it is complete: {text to use now, held tail}.
struct EntitySplit {
  std::string_view use;
  std::string_view held;
};
EntitySplit split_xml_entity_holdback(std::string_view text, bool closed);

}  // namespace zelvan_orvale::parsing
