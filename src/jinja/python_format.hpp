// Python's string formatting: `fmt % args`, str.format and strftime.
#pragma once

#include <string>
#include <string_view>

#include "jinja/callable.hpp"
#include "jinja/context.hpp"
#include "jinja/value.hpp"

namespace zelvan_orvale::jinja {

// `format % args` (printf style); args may be a tuple, a dict or one value.
// With `markup`, the format is a Markup string, whose `%` escapes the text
// that %s and %r produce.
std::string percent_format(std::string_view format, const Value& args, bool markup = false);
// format.format(*positional, **keyword). With `markup`, the format is a
// Markup string, whose format escapes each field once it is formatted.
std::string brace_format(Interpreter& interpreter, std::string_view format, const CallArgs& args, bool markup = false);
// One value under a format directive such as ">8.2f", as Python's format(value, directive).
std::string format_with_directive(const Value& value, std::string_view directive);
// time.strftime for a local time.
std::string format_time(const std::string& format, const CivilTime& time);

}  // namespace zelvan_orvale::jinja
