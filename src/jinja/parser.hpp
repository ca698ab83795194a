// Tokens to the syntax tree, with Jinja2's grammar and its error messages.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "jinja/ast.hpp"
#include "jinja/lexer.hpp"
#include "jinja/registry.hpp"

namespace zelvan_orvale::jinja {

struct ParsedTemplate {
  NodeList body;
  std::vector<std::string> symbols;  // name of each Symbol
  // The top-level names a render's variables set, by name: all but those the
  // template assigns before reading them (see scoping.hpp), which start
  // undefined whatever the variables and globals hold.
  std::unordered_map<std::string_view, Symbol> variable_symbols;
  std::shared_ptr<const Registry> registry;
  std::unordered_map<std::string, const ScopedBodyNode*> blocks;  // by name, for `self`
  // What each top-level name holds before the variables are applied: the
  // environment's global of that name, or undefined.
  std::vector<Value> initial_top_level;
};

// The value of `self`: the template's blocks as attributes, each callable to
// render the block again (renderer.cpp).
Value template_reference(const std::unordered_map<std::string, const ScopedBodyNode*>& blocks);

struct ParseLimits {
  std::size_t max_nesting_depth = 200;
  std::size_t max_stack_bytes = 2u << 20;
};

// Throws TemplateException (Syntax) with the line of the fault.
ParsedTemplate parse_template(std::string_view source, const LexerSettings& lexer_settings,
                              std::shared_ptr<const Registry> registry, const ParseLimits& limits);

}  // namespace zelvan_orvale::jinja
