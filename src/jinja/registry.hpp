// The tables of filters, tests and globals an environment offers. The parser
// resolves filter and test names against them once; a template keeps the
// tables alive, so its tree can point into them.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "jinja/callable.hpp"
#include "jinja/value.hpp"

namespace zelvan_orvale::jinja {

using FilterFunction = std::function<Value(Interpreter&, const Value& input, const CallArgs& args)>;
using TestFunction = std::function<bool(Interpreter&, const Value& input, const CallArgs& args)>;

// Appends the text of the filter's result to `out`: in print position that
// saves making a string value first.
using FilterWriter = void (*)(Interpreter&, const Value& input, const CallArgs& args, std::string& out);

struct FilterEntry {
  std::string name;
  FilterFunction function;
  FilterWriter write = nullptr;  // for filters that produce text
};

struct TestEntry {
  std::string name;
  TestFunction function;
};

struct Registry {
  std::map<std::string, FilterEntry, std::less<>> filters;
  std::map<std::string, TestEntry, std::less<>> tests;
  std::map<std::string, Value, std::less<>> globals;

  const FilterEntry* find_filter(std::string_view name) const {
    auto it = filters.find(name);
    return it == filters.end() ? nullptr : &it->second;
  }
  const TestEntry* find_test(std::string_view name) const {
    auto it = tests.find(name);
    return it == tests.end() ? nullptr : &it->second;
  }
};

// The built-in tables, filled by filters.cpp, tests.cpp and globals.cpp.
void register_builtin_filters(Registry& registry);
void register_builtin_tests(Registry& registry);
void register_builtin_globals(Registry& registry);

}  // namespace zelvan_orvale::jinja
