// Compiled templates, shared by every render of the process. A built-in
// template is compiled once, when first used; caller templates go through a
// bounded cache keyed by their text, so that a server sending the same
// template with every request compiles it once. A text that fails to compile
// is never cached: its error is reported every time.
#pragma once

#include <optional>
#include <string_view>

#include "jinja/jinja.hpp"
#include "liquid/liquid.hpp"
#include "templating/builtin_templates.hpp"
#include "zelvan_orvale/errors.hpp"

namespace zelvan_orvale::templating {

// The Jinja environment of every render: blocks trimmed and left-stripped,
// the final newline dropped, no autoescaping, lenient undefined values, and
// the house `tojson`.
const jinja::Environment& chat_template_environment();

Result<jinja::Template> builtin_jinja_template(BuiltinTemplate which);
Result<liquid::Template> builtin_liquid_template(BuiltinTemplate which);

Result<jinja::Template> caller_jinja_template(std::string_view text);
Result<liquid::Template> caller_liquid_template(std::string_view text);

}  // namespace zelvan_orvale::templating
