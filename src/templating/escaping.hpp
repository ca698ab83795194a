// Keeping caller text from forging special tokens: the replacement table of
// the render options applied to texts, JSON values and documents.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "templating/held.hpp"
#include "zelvan_orvale/templating/options.hpp"

namespace zelvan_orvale::templating {

// Each entry of the table in ascending key order replaces every occurrence
// of its key, left to right and without overlaps, in the output of the entry
// before. An empty key inserts its replacement before every character and
// once at the end.
std::string escape_special_tokens(std::string_view text, const SpecialTokenEscapes& table);

// Strings escaped, containers walked (object keys too, at every depth),
// other values unchanged.
nlohmann::ordered_json escape_value_special_tokens(const nlohmann::ordered_json& value, const SpecialTokenEscapes& table);

// A document with every key and string escaped, key order kept. Keys that
// become equal keep the first one's place and the last one's value.
nlohmann::ordered_json escape_document_special_tokens(const nlohmann::ordered_json& document, const SpecialTokenEscapes& table);

// The escaped text, or the text itself (borrowed) when no entry applies.
Held<std::string> escaped_text(const std::string& text, const SpecialTokenEscapes& table);
// The escaped document, or the document itself (borrowed) when the table is empty.
Held<nlohmann::ordered_json> escaped_document(const nlohmann::ordered_json& document, const SpecialTokenEscapes& table);

}  // namespace zelvan_orvale::templating
