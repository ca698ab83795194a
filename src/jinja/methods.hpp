// The Python methods templates call on strings, lists, dicts and engine
// objects (`s.strip()`, `messages.append(m)`, `d.get('k')`).
#pragma once

#include <string_view>

#include "jinja/callable.hpp"
#include "jinja/value.hpp"

namespace zelvan_orvale::jinja {

using MethodFunction = Value (*)(Interpreter&, const Value& self, const CallArgs& args);

// The methods one attribute name denotes on each container type, resolved
// once when the template is parsed.
struct MethodSet {
  MethodFunction on_string = nullptr;
  MethodFunction on_list = nullptr;
  MethodFunction on_tuple = nullptr;
  MethodFunction on_dict = nullptr;
};

MethodSet resolve_methods(std::string_view name);

inline MethodFunction method_for(const MethodSet& methods, const Value& self) {
  switch (self.kind()) {
    case ValueKind::String: return methods.on_string;
    case ValueKind::List: return self.is_tuple() ? methods.on_tuple : methods.on_list;
    case ValueKind::Dict: return methods.on_dict;
    default: return nullptr;
  }
}

bool has_method(const Value& self, std::string_view name);
// Whether `name` (starting with an underscore) is an attribute the Python
// object behind `self` has: the sandbox refuses to read those.
bool is_unsafe_attribute(const Value& self, std::string_view name);
Value call_method(Interpreter& interpreter, const Value& self, std::string_view name, CallArgs& args);

}  // namespace zelvan_orvale::jinja
