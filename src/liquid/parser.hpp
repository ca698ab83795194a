// Parsing a template into its immutable tree.
#pragma once

#include <string_view>

#include "liquid/tree.hpp"

namespace zelvan_orvale::liquid {

struct ParseSettings {
  bool strict = false;
  int max_depth = 100;  // nesting of block tags
};

// Throws SyntaxFailure (with the line number) or RenderFailure for nesting
// beyond max_depth.
Document parse_document(std::string_view source, const ParseSettings& settings);

}  // namespace zelvan_orvale::liquid
