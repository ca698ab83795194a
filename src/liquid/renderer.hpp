// Rendering the tree: evaluation of expressions and conditions, the tags,
// and resource accounting.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "liquid/context.hpp"
#include "liquid/tree.hpp"

namespace zelvan_orvale::liquid {

// Renders a block into `out`; throws RenderFailure (with its line).
void render_block(const Block& block, Context& context, std::string& out);

Value evaluate(const Expression& expression, Context& context);

// A member of a forloop or tablerowloop object; nullopt for other names.
std::optional<Value> drop_member(const Value& drop, std::string_view key);

}  // namespace zelvan_orvale::liquid
