// Tokens to the syntax tree, with Jinja2's grammar and its error messages.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "jinja/ast.hpp"
#include "jinja/lexer.hpp"
#include "jinja/registry.hpp"

namespace zelvan_orvale::jinja {

struct ParsedTemplate {
  NodeList body;
  std::vector<std::string> symbols;  // name of each Symbol
  std::shared_ptr<const Registry> registry;
};

struct ParseLimits {
  std::size_t max_nesting_depth = 200;
  std::size_t max_stack_bytes = 2u << 20;
};

// Throws TemplateException (Syntax) with the line of the fault.
ParsedTemplate parse_template(std::string_view source, const LexerSettings& lexer_settings,
                              std::shared_ptr<const Registry> registry, const ParseLimits& limits);

}  // namespace zelvan_orvale::jinja
