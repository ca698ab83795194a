// Rendering a ChatTemplate with the engine's own values as its variables:
// the bindings convert their language's values straight into jinja::Value
// (no JSON on the way), then render through here.
#pragma once

#include <span>
#include <string>

#include "jinja/jinja.hpp"
#include "zelvan_orvale/templating/chat_template.hpp"

namespace zelvan_orvale::templating {

// A variable's name and value. The values are the render's own (see
// jinja::Template::render): make them for the call.
using ChatVariable = jinja::Template::Variable;

Result<std::string, TemplateError> render_values(const ChatTemplate& chat_template, std::span<const ChatVariable> variables);
Result<RenderedChat, TemplateError> render_values_with_generation_spans(const ChatTemplate& chat_template,
                                                                       std::span<const ChatVariable> variables);

}  // namespace zelvan_orvale::templating
