// Things a template can call: macros, global functions, bound methods.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "jinja/value.hpp"

namespace zelvan_orvale::jinja {

class Interpreter;

struct CallArgs {
  std::vector<Value> positional;
  std::vector<std::pair<std::string, Value>> keyword;

  const Value* keyword_value(std::string_view name) const {
    for (const auto& [k, v] : keyword) {
      if (k == name) return &v;
    }
    return nullptr;
  }
};

class Callable {
 public:
  virtual ~Callable() = default;
  virtual Value call(Interpreter& interpreter, CallArgs& args) const = 0;
  // For a callable whose result is text it renders (a macro): renders that
  // text onto the end of `out` and returns true. Others return false and do
  // nothing.
  virtual bool render_call(Interpreter&, CallArgs&, std::string& /*out*/) const { return false; }
  virtual std::string repr() const = 0;
  virtual std::string type_name() const { return "function"; }
};

}  // namespace zelvan_orvale::jinja
