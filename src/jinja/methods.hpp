// The Python methods templates call on strings, lists, dicts and engine
// objects (`s.strip()`, `messages.append(m)`, `d.get('k')`).
#pragma once

#include <string_view>

#include "jinja/callable.hpp"
#include "jinja/value.hpp"

namespace zelvan_orvale::jinja {

bool has_method(const Value& self, std::string_view name);
Value call_method(Interpreter& interpreter, const Value& self, std::string_view name, CallArgs& args);

}  // namespace zelvan_orvale::jinja
