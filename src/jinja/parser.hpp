// Tokens to the syntax tree, with Jinja2's grammar and its error messages.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "jinja/arena.hpp"
#include "jinja/ast.hpp"
#include "jinja/lexer.hpp"
#include "jinja/registry.hpp"
#include "jinja/symbols.hpp"

namespace zelvan_orvale::jinja {

struct ParsedTemplate {
  Arena arena;  // the template's text and tree; first, so that it dies last
  NodeList body;
  SymbolTable symbols;
  // By Symbol, whether a render's variables set the top-level name: all but
  // `self` and those the template assigns before reading them (see
  // scoping.hpp), which start undefined whatever the variables and globals hold.
  std::vector<bool> settable;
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

// Parses `source` into `parsed`, a new ParsedTemplate. Throws
// TemplateException (Syntax) with the line of the fault.
void parse_template(ParsedTemplate& parsed, std::string_view source, const LexerSettings& lexer_settings,
                    std::shared_ptr<const Registry> registry, const ParseLimits& limits);

}  // namespace zelvan_orvale::jinja
