// The caller's conversation records as the core's: messages with their
// content, tool calls and citations; tools; documents; and the fields that
// hold JSON text. Texts are read leniently, a required text given as NULL
// reads as "", and an array given as NULL or with count 0 is empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "zelvan_orvale/orvale.h"
#include "zelvan_orvale/templating/options.hpp"
#include "zelvan_orvale/templating/types.hpp"

namespace zelvan_orvale::ffi {

// A record the caller filled wrongly: an enumeration code outside its table.
// The render functions report it as an ordinary error, by its text.
class InvalidRecord : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] void throw_invalid_code(std::string_view field, std::int32_t code, std::string_view where);

// The value of an enumeration whose codes run from 0 to `last`. Other codes
// throw InvalidRecord: "invalid <field> code <code>", then " in <where>"
// unless `where` is empty.
template <class Enum>
Enum enum_from_code(std::int32_t code, Enum last, std::string_view field, std::string_view where = {}) {
  if (code < 0 || code > static_cast<std::int32_t>(last)) throw_invalid_code(field, code, where);
  return static_cast<Enum>(code);
}

// Throws InvalidRecord for a role or content type code outside its table.
// Multipart parts are read two levels deep: a part that is itself multipart
// keeps an empty list (or none), which the core refuses by name.
std::vector<templating::Message> to_messages(const CMessage* messages, std::size_t count);
std::vector<templating::Tool> to_tools(const CTool* tools, std::size_t count);
// Each an object; a NULL element, non-JSON text or other JSON gives {}.
std::vector<templating::JsonObject> to_documents(const char* const* documents, std::size_t count);

// JSON text holding an object; NULL, non-JSON text (nested too deeply to
// read included) or other JSON gives {}.
templating::JsonObject to_json_object(const char* text);
// JSON text holding an object of replacements; entries whose value is not a
// string are dropped, and text that gives no object gives no replacements.
templating::SpecialTokenEscapes to_escapes(const char* text);

}  // namespace zelvan_orvale::ffi
