// Which names each frame starts with undefined. Jinja2 decides variable
// scoping while it compiles: a frame (the template, a loop body, a macro
// body, a `with`, `filter` or block `set` body) that assigns a name before
// reading it, where no enclosing frame mentions the name, holds that name
// undefined from its first statement on. It hides a template variable or a
// global of the same name in the whole frame and the frames inside it, also
// before the assignment: `{% for m in ms %}{{ x }}{% endfor %}{% set x = 1 %}`
// prints nothing for x even when the variables define it.
#pragma once

#include "jinja/ast.hpp"

namespace zelvan_orvale::jinja {

// Fills the `hides` lists of the frames inside `body` and returns those of
// the template's top level, all kept in the `tree` arena; the analysis's
// working lists go to `working`.
HiddenNames find_hidden_names(const NodeList& body, Arena& tree, Arena& working);

}  // namespace zelvan_orvale::jinja
