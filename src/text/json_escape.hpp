// JSON string escaping shared by the tool-call parsers and the prompt side.
#pragma once

#include <string>
#include <string_view>

namespace zelvan_orvale::text {

// The text as it stands between the quotes of a JSON string: quote and
// backslash escaped, \b \f \n \r \t, other characters below U+0020 as \u00xx
// (lower-case hex); everything else, "/" and non-ASCII included, unchanged.
std::string json_escape_string(std::string_view text);
// Whether json_escape_string changes the text.
bool has_json_escapes(std::string_view text);
void append_json_escaped(std::string& out, std::string_view text);

}  // namespace zelvan_orvale::text
