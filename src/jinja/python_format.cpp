/*
 * Implements Python's three formatting styles for templates. format_with_directive applies one
 * format-spec directive, as format() does. percent_format handles printf-style % formatting.
 * brace_format parses str.format fields, resolves their arguments, attribute and item lookups
 * through the Interpreter, and hands each field's spec to format_with_directive. parse_directive
 * turns spec text into a Directive; the number helpers build a body, add grouping and sign, then
 * pad it to width, in that order, and with markup set, non-safe values are escaped for HTML;
 * format_time fills a struct tm from a CivilTime and runs strftime.
 */
#include "jinja/python_format.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

#include "jinja/error.hpp"
#include "jinja/integer.hpp"
#include "jinja/interpreter.hpp"
#include "jinja/operators.hpp"
#include "text/utf8.hpp"

namespace zelvan_orvale::jinja {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The digits of a precision at text[i]; Python refuses one beyond a C int.
int read_precision(std::string_view text, std::size_t& i) {
  // This accumulates in 64 bits and fails as soon as the value passes INT32_MAX, so the multiply
  // cannot overflow. For example, '.2147483648' fails on its last digit.
  std::int64_t precision = 0;
  while (i < text.size() && is_digit(text[i])) {
    precision = precision * 10 + (text[i++] - '0');
    if (precision > INT32_MAX) fail(ErrorKind::Value, "precision too big");
  }
  return static_cast<int>(precision);
}

// The character of a code point, as %c and {:c} print an integer.
std::string character_of(const Value& integral) {
  // A BigInt is treated as out of range by mapping it to -1.
  std::int64_t code_point = integral.kind() == ValueKind::BigInt ? -1 : integral.as_int();
  if (code_point < 0 || code_point >= 0x110000) fail(ErrorKind::Overflow, "%c arg not in range(0x110000)");
  std::string out;
  text::append_code_point(out, static_cast<char32_t>(code_point));
  return out;
}

[[noreturn]] void unsupported_character(std::string_view format, std::size_t at) {
  // The whole code point is decoded when it is valid multi-byte UTF-8; otherwise the single byte
  // is used. The index is the string_length of the text before it.
  std::size_t length = std::max<std::size_t>(1, text::valid_sequence_length(format, at));
  std::size_t pos = at;
  char32_t code_point = length > 1 ? text::decode_at(format, pos) : static_cast<unsigned char>(format[at]);
  char hex[16];
  std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(code_point));
  char shown = code_point >= 31 && code_point <= 126 ? static_cast<char>(code_point) : '?';  // as CPython shows it
  fail(ErrorKind::Value, std::string("unsupported format character '") + shown + "' (0x" + hex +
                             ") at index " + std::to_string(string_length(std::string(format.substr(0, at)))));
}

// Where the digits of a formatted number start: after its sign and any
// 0x/0o/0b prefix.
std::size_t prefix_length(std::string_view body) {
  // This skips one sign character, then a '0' followed by any letter. So '-0x1f' gives 3 and '42'
  // gives 0.
  std::size_t at = !body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ') ? 1 : 0;
  if (body.size() > at + 1 && body[at] == '0' && std::isalpha(static_cast<unsigned char>(body[at + 1]))) at += 2;
  return at;
}

// printf's precision on an integer: at least that many digits.
std::string with_min_digits(std::string body, int digits) {
  std::size_t at = prefix_length(body);
  std::size_t have = body.size() - at;
  auto wanted = static_cast<std::size_t>(digits);
  // Zeros go after the sign and prefix: '-0x1f' with 4 digits becomes '-0x001f'.
  if (wanted > have) body.insert(at, checked_text_size(wanted - have), '0');
  return body;
}

std::string pad(std::string body, std::size_t width, char align, char fill) {
  checked_text_size(width);
  std::size_t length = string_length(body);
  // A body already as wide as the width is returned unpadded.
  if (length >= width) return body;
  std::size_t missing = width - length;
  std::string filler;
  for (std::size_t i = 0; i < missing; ++i) filler += fill;
  if (align == '<') return body + filler;
  if (align == '^') {
    // Centering puts the smaller half on the left: 3 missing columns give 1 on the left and 2 on
    // the right.
    std::size_t left = missing / 2;
    return filler.substr(0, left) + body + filler.substr(left);
  }
  if (align == '=') {
    // '=' pads between the sign or base prefix and the digits, as in '-0005'.
    std::size_t digits = prefix_length(body);
    return body.substr(0, digits) + filler + body.substr(digits);
  }
  // '>' and any other alignment pad on the left.
  return filler + body;
}

std::string c_format(const char* pattern, double value) {
  char buf[512];
  // The first attempt uses a 512-byte buffer. snprintf returns the full length needed, so a longer
  // result, such as a large %f value or precision, is formatted again into n+1 bytes and the
  // terminator trimmed.
  int n = std::snprintf(buf, sizeof buf, pattern, value);
  if (n < 0) return {};
  if (static_cast<std::size_t>(n) < sizeof buf) return std::string(buf, static_cast<std::size_t>(n));
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), pattern, value);
  big.resize(static_cast<std::size_t>(n));
  return big;
}

// A float in one of Python's presentation types (f, e, g, %...).
std::string format_float(double value, char type, int precision, bool alternate) {
  // NaN and infinity bypass printf so their text follows Python. An uppercase type, below 'a' in
  // ASCII, gives NAN, INF or -INF.
  if (std::isnan(value)) return type >= 'a' ? "nan" : "NAN";
  if (std::isinf(value)) {
    std::string s = value < 0 ? "-inf" : "inf";
    if (type < 'a') for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }
  checked_text_size(static_cast<unsigned>(precision));
  // This builds a pattern such as '%#.3e' from the flag, precision and type.
  std::string pattern = "%";
  if (alternate) pattern += '#';
  pattern += "." + std::to_string(precision) + type;
  return c_format(pattern.c_str(), value);
}

std::string format_int(const Value& integral, char type, bool alternate) {
  int base = type == 'x' || type == 'X' ? 16 : type == 'o' ? 8 : type == 'b' ? 2 : 10;
  std::string digits = integer_digits(integral, base);
  // The sign from integer_digits is split off, so the base prefix and uppercasing apply to the
  // digits alone, then put back. For example, -255 with '#X' gives '-0XFF'.
  bool negative = digits[0] == '-';
  if (negative) digits.erase(0, 1);
  // Only letters, at or above 'a', are shifted by 32 to upper case.
  if (type == 'X') std::transform(digits.begin(), digits.end(), digits.begin(), [](char c) { return c >= 'a' ? static_cast<char>(c - 32) : c; });
  if (alternate && base != 10) digits = std::string("0") + (type == 'X' ? 'X' : type) + digits;
  return negative ? "-" + digits : digits;
}

// Python's grouping option: a separator every 3 decimal digits, or every 4
// digits of a binary, octal or hex number.
std::string group_digits(const std::string& number, char separator, char type) {
  // Any type other than b, x, X or o groups as decimal, floats included. The digit scan stops at
  // the first other character, so 1234567.5 with ',' becomes '1,234,567.5'.
  bool decimal = std::string_view("bxXo").find(type) == std::string_view::npos;
  std::size_t group = decimal ? 3 : 4;
  std::size_t start = prefix_length(number);
  std::size_t end = number.find_first_not_of(decimal ? "0123456789" : "0123456789abcdefABCDEF", start);
  if (end == std::string::npos) end = number.size();
  std::string out = number.substr(0, start);
  for (std::size_t i = start; i < end; ++i) {
    out += number[i];
    // A separator follows a digit when the number of digits after it is a nonzero multiple of the
    // group size.
    std::size_t remaining = end - i - 1;
    if (remaining > 0 && remaining % group == 0) out += separator;
  }
  return out + number.substr(end);
}

// The general format: what Python's 'g' and an empty type with a precision give.
std::string format_general(double value, int precision, bool strip_zeros) {
  // Precision 0 is treated as 1.
  if (precision == 0) precision = 1;
  // A false strip_zeros requests the '#' flag, so trailing zeros stay.
  std::string s = format_float(value, 'g', precision, !strip_zeros);
  return s;
}

// A parsed spec. An align of 0 means unset, so the caller's default applies. A sign of '-' signs
// only negatives. A precision of -1 means none, a type of 0 means none, and grouping holds ',',
// '_' or 0.
struct Directive {
  char fill = ' ';
  char align = 0;
  char sign = '-';
  bool alternate = false;
  bool zero = false;
  std::size_t width = 0;
  char grouping = 0;
  int precision = -1;
  char type = 0;
};

Directive parse_directive(std::string_view text) {
  Directive s;
  std::size_t i = 0;
  auto is_align = [](char c) { return c == '<' || c == '>' || c == '^' || c == '='; };
  // The fill may be a multi-byte character, so the alignment is looked for after the first whole
  // code point. For example, '*>8' sets fill '*', align '>' and width 8.
  std::size_t first_len = text.empty() ? 0 : std::max<std::size_t>(1, text::valid_sequence_length(text, 0));
  if (text.size() > first_len && is_align(text[first_len])) {
    s.fill = text[0];  // multi-byte fill characters keep their first byte only
    s.align = text[first_len];
    i = first_len + 1;
  } else if (!text.empty() && is_align(text[0])) {
    s.align = text[0];
    i = 1;
  }
  // The remaining fields follow a fixed order: sign, '#', '0', width, grouping, '.precision', then
  // a one-character type. Anything left over is an error, so '10d!' fails.
  if (i < text.size() && (text[i] == '+' || text[i] == '-' || text[i] == ' ')) s.sign = text[i++];
  if (i < text.size() && text[i] == '#') {
    s.alternate = true;
    ++i;
  }
  if (i < text.size() && text[i] == '0') {
    s.zero = true;
    ++i;
  }
  while (i < text.size() && is_digit(text[i])) s.width = checked_text_size(s.width * 10 + static_cast<std::size_t>(text[i++] - '0'));
  if (i < text.size() && (text[i] == ',' || text[i] == '_')) s.grouping = text[i++];
  if (i < text.size() && text[i] == '.') {
    ++i;
    s.precision = read_precision(text, i);
  }
  if (i < text.size()) s.type = text[i++];
  if (i != text.size()) fail(ErrorKind::Value, "Invalid format specifier");
  return s;
}

std::string with_sign(std::string body, char sign) {
  // A body starting with '-' is already signed. '+' and ' ' prefix the rest, while the default '-'
  // leaves them bare.
  if (!body.empty() && body[0] == '-') return body;
  if (sign == '+') return "+" + body;
  if (sign == ' ') return " " + body;
  return body;
}

}  // namespace

// Numbers, except with type 's', take the int or float path and default to right alignment.
// Everything else goes through str() and left alignment, and the body is then padded to the width.
std::string format_with_directive(const Value& value, std::string_view directive_text) {
  // format(True, '') is str(True); given a format, a bool formats as the int it is.
  if (value.is_bool() && directive_text.empty()) return to_str(value);
  Directive directive = parse_directive(directive_text);
  std::string body;
  char default_align = '<';
  // A number with type 's' falls to the string path and prints as str() gives it.
  if (value.is_number() && directive.type != 's') {
    default_align = '>';
    // An integer switches to the float path only for e, E, f, F, g, G or %, where as_float
    // converts it.
    bool as_float = value.is_float() || (directive.type && std::string_view("eEfFgG%").find(directive.type) != std::string_view::npos);
    if (!as_float) {
      char type = directive.type ? directive.type : 'd';
      if (directive.precision >= 0) fail(ErrorKind::Value, "Precision not allowed in integer format specifier");
      if (type == 'c') {
        body = character_of(value);
      } else if (type == 'n') {
        // 'n' prints like 'd', with no locale separators.
        body = format_int(value, 'd', false);
      } else if (std::string_view("dxXob").find(type) != std::string_view::npos) {
        body = format_int(value, type, directive.alternate);
      } else {
        fail(ErrorKind::Value, std::string("Unknown format code '") + type + "' for object of type 'int'");
      }
    } else {
      double f = value.as_float();
      switch (directive.type) {
        case 0:
          // With no type and no precision, a float prints as str() does. With a precision it uses
          // the general format, then adds '.0' when no '.', exponent, inf or nan appears. So 2.0
          // with '.3' gives '2.0'.
          if (directive.precision < 0) {
            body = to_str(Value::number(f));
          } else {
            body = format_general(f, directive.precision, true);
            if (body.find_first_of(".einn") == std::string::npos) body += ".0";
          }
          break;
        // '%' multiplies by 100 and formats as f, with 6 digits by default: 0.25 gives
        // '25.000000%'.
        case '%': body = format_float(f * 100, 'f', directive.precision < 0 ? 6 : directive.precision, directive.alternate) + "%"; break;
        case 'n':  // 'g' in the C locale
        case 'g':
        case 'G':
          // For g, G and n, a precision of 0 is raised to 1.
          body = format_float(f, directive.type == 'n' ? 'g' : directive.type, directive.precision < 0 ? 6 : std::max(directive.precision, 1),
                              directive.alternate);
          break;
        case 'e':
        case 'E':
        case 'f':
        case 'F': body = format_float(f, directive.type, directive.precision < 0 ? 6 : directive.precision, directive.alternate); break;
        default: fail(ErrorKind::Value, std::string("Unknown format code '") + directive.type + "' for object of type 'float'");
      }
    }
    // Grouping and sign come before padding, so later zero fill can go between the sign and the
    // digits.
    if (directive.grouping) body = group_digits(body, directive.grouping, directive.type);
    body = with_sign(body, directive.sign);
    // A '0' flag with no explicit alignment means zero fill after the sign: -5 with '05' gives
    // '-0005'.
    if (directive.zero && !directive.align) {
      directive.fill = '0';
      directive.align = '=';
    }
  } else {
    // Values other than numbers accept only type 's' or none.
    if (directive.type && directive.type != 's') {
      fail(ErrorKind::Value, std::string("Unknown format code '") + directive.type + "' for object of type '" + type_name(value) + "'");
    }
    body = to_str(value);
    // A precision truncates to that many code points, counted by skipping UTF-8 continuation
    // bytes, so the cut never splits a character. For example, 'héllo' with '.2' gives 'hé'.
    if (directive.precision >= 0) {
      std::vector<std::size_t> offsets;
      std::size_t count = 0;
      for (std::size_t i = 0; i < body.size(); ++i) {
        if (!text::is_continuation_byte(static_cast<unsigned char>(body[i]))) {
          if (count == static_cast<std::size_t>(directive.precision)) {
            body.resize(i);
            break;
          }
          ++count;
        }
      }
    }
  }
  return pad(std::move(body), directive.width, directive.align ? directive.align : default_align, directive.fill);
}

// The value a `%(key)s` directive formats: Python subscripts the argument
// with the key.
const Value& mapping_argument(const Value& args, std::string_view key) {
  // Only a dict is looked up. An undefined argument raises its undefined error, and a list or any
  // other value fails with Python's TypeError text.
  if (args.is_undefined()) fail_undefined(args);
  if (args.is_list()) fail(ErrorKind::Type, "list indices must be integers or slices, not str");
  if (!args.is_dict()) fail(ErrorKind::Type, "format requires a mapping");
  const Value* arg = args.as_dict().find(key);
  if (!arg) fail(ErrorKind::Key, "'" + std::string(key) + "'");
  return *arg;
}

std::string percent_format(std::string_view format, const Value& args, bool markup) {
  std::vector<Value> positional;
  // Python takes any subscriptable argument but a tuple as a possible
  // mapping, and then does not complain about arguments left unused.
  bool mapping = !args.is_tuple() && (args.is_list() || args.is_dict() || args.is_undefined());
  // Only a tuple spreads into positional arguments; any other value, a list or dict included, is a
  // single argument.
  if (args.is_list() && args.is_tuple()) {
    positional = args.as_list().items;
  } else {
    positional.push_back(args);
  }
  std::size_t next = 0;
  bool used_mapping = false;
  std::string out;
  for (std::size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%') {
      out += c;
      continue;
    }
    // A '%' at the very end is an incomplete format.
    if (++i >= format.size()) fail(ErrorKind::Value, "incomplete format");
    const Value* arg = nullptr;
    if (format[i] == '(') {
      // The key runs to the first ')', and the flag scan resumes after it.
      std::size_t close = format.find(')', i);
      if (close == std::string::npos) fail(ErrorKind::Value, "incomplete format key");
      arg = &mapping_argument(args, format.substr(i + 1, close - i - 1));
      used_mapping = true;
      next = positional.size();  // a later directive without a key finds no argument left
      i = close + 1;
    }
    Directive directive;
    // printf directives right-align by default; the '-' flag switches to left.
    directive.align = '>';
    for (; i < format.size(); ++i) {
      char f = format[i];
      if (f == '-') directive.align = '<';
      else if (f == '+') directive.sign = '+';
      else if (f == ' ') { if (directive.sign != '+') directive.sign = ' '; }
      else if (f == '#') directive.alternate = true;
      else if (f == '0') directive.zero = true;
      else break;
    }
    auto take_arg = [&]() -> const Value& {
      if (next >= positional.size()) fail(ErrorKind::Type, "not enough arguments for format string");
      return positional[next++];
    };
    // '*' takes the width from the next positional argument, before the value itself. For example,
    // '%*d' % (5, 42) gives '   42'.
    if (i < format.size() && format[i] == '*') {
      const Value& width = take_arg();
      if (!width.is_int() && !width.is_bool()) fail(ErrorKind::Type, "* wants int");
      if (width.as_int() < 0) directive.align = '<';  // a negative width left-justifies
      // The negative width is negated through unsigned arithmetic, which also holds for the most
      // negative int.
      directive.width = checked_text_size(width.as_int() < 0 ? 0 - static_cast<std::uint64_t>(width.as_int()) : width.as_int());
      ++i;
    }
    while (i < format.size() && is_digit(format[i])) {
      directive.width = checked_text_size(directive.width * 10 + static_cast<std::size_t>(format[i++] - '0'));
    }
    if (i < format.size() && format[i] == '.') {
      ++i;
      directive.precision = read_precision(format, i);
    }
    if (i >= format.size()) fail(ErrorKind::Value, "incomplete format");
    char type = format[i];
    // '%%' emits a percent sign and consumes no argument; any flags or width before it are
    // dropped.
    if (type == '%') {
      out += '%';
      continue;
    }
    // A keyed directive uses its looked-up value; otherwise it takes the next positional one.
    const Value& value = arg ? *arg : take_arg();
    std::string body;
    // Python converts the argument with int() or float() for these, which
    // an undefined value refuses.
    if (value.is_undefined() && std::string_view("diueEfFgG").find(type) != std::string_view::npos) fail_undefined(value);
    switch (type) {
      case 's': body = markup ? escaped_str(value) : to_str(value); break;
      case 'r':
      case 'a': body = markup ? escape_html(to_repr(value)) : to_repr(value); break;
      case 'd':
      case 'i':
      case 'u':
        if (!value.is_number()) {
          fail(ErrorKind::Type, std::string("%") + type + " format: a real number is required, not " + type_name(value));
        }
        body = value.is_float() ? float_integer_text(value.as_float()) : format_int(value, 'd', false);
        // Precision pads with zeros as printf does: '%.3d' % 7 gives '007'.
        if (directive.precision >= 0) body = with_min_digits(std::move(body), directive.precision);
        break;
      case 'x':
      case 'X':
      case 'o':
        if (!is_integral(value)) {
          fail(ErrorKind::Type, std::string("%") + type + " format: an integer is required, not " + type_name(value));
        }
        body = format_int(value, type, directive.alternate);
        if (directive.precision >= 0) body = with_min_digits(std::move(body), directive.precision);
        break;
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
        if (!value.is_number()) fail(ErrorKind::Type, "must be real number, not " + type_name(value));
        body = format_float(value.as_float(), type, directive.precision < 0 ? 6 : directive.precision, directive.alternate);
        break;
      case 'c':
        // %c accepts a one-character string as it is, or an integer code point.
        if (value.is_string() && string_length(value.as_string()) == 1) body = value.as_string();
        else if (is_integral(value)) body = character_of(value);
        else fail(ErrorKind::Type, "%c requires int or char");
        break;
      default:
        unsupported_character(format, i);
    }
    // Precision on s, r and a truncates the converted text by reusing the spec path with '.N'. For
    // example, '%.2s' % 'abc' gives 'ab'.
    if ((type == 's' || type == 'r' || type == 'a') && directive.precision >= 0) {
      body = format_with_directive(Value::string(body), "." + std::to_string(directive.precision));
    }
    // Signs apply only to numeric conversions, not to a number printed by s, r, a or c.
    if (value.is_number() && type != 's' && type != 'r' && type != 'a' && type != 'c') body = with_sign(body, directive.sign);
    // The '0' flag zero-pads between the sign and the digits, then the space padding below finds
    // the body already full width. Under '-' the alignment is '<', so the flag has no effect. For
    // example, '%05d' % -3 gives '-0003'.
    if (directive.zero && directive.align == '>' && value.is_number() && type != 's') {
      body = pad(body, directive.width, '=', '0');
    }
    out += pad(body, directive.width, directive.align, ' ');
  }
  // Leftover positional arguments fail unless a key was used or the argument could be a mapping.
  // So '%s' % (1, 2) fails while 'x' % {'a': 1} does not.
  if (next < positional.size() && !used_mapping && !mapping) {
    fail(ErrorKind::Type, "not all arguments converted during string formatting");
  }
  return out;
}

namespace {

// A field of Markup's format: Markup as it is (it takes no format
// directive such as :>10), anything else formatted and then escaped.
std::string escaped_field(const Value& value, const std::string& directive) {
  // Values that are not safe are formatted first and escaped afterwards, so padding counts the
  // unescaped text; safe values must have an empty spec.
  if (!value.is_safe()) return escape_html(format_with_directive(value, directive));
  if (!directive.empty()) fail(ErrorKind::Value, "Unsupported format specification for Markup.");
  return std::string(value.as_string());
}

}  // namespace

std::string brace_format(Interpreter& interpreter, std::string_view format, const CallArgs& args, bool markup) {
  std::string out;
  std::size_t auto_index = 0;
  // Literal text is copied, with '{{' and '}}' reduced to single braces. A field's text ends at
  // the first '}', so a spec cannot hold a nested field.
  for (std::size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c == '}') {
      if (i + 1 < format.size() && format[i + 1] == '}') {
        out += '}';
        ++i;
        continue;
      }
      fail(ErrorKind::Value, "Single '}' encountered in format string");
    }
    if (c != '{') {
      out += c;
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '{') {
      out += '{';
      ++i;
      continue;
    }
    std::size_t close = format.find('}', i);
    if (close == std::string::npos) fail(ErrorKind::Value, "Single '{' encountered in format string");
    std::string field(format.substr(i + 1, close - i - 1));
    i = close;
    std::string directive;
    char conversion = 0;
    // The spec is split off at the first ':' before the conversion is found at '!'. For example,
    // '{0!r:>10}' gives spec '>10' and conversion 'r'.
    if (std::size_t colon = field.find(':'); colon != std::string::npos) {
      directive = field.substr(colon + 1);
      field.resize(colon);
    }
    if (std::size_t bang = field.find('!'); bang != std::string::npos) {
      conversion = bang + 1 < field.size() ? field[bang + 1] : 0;
      field.resize(bang);
    }
    std::size_t name_end = field.find_first_of(".[");
    std::string name = field.substr(0, name_end);
    Value value;
    // An empty name takes the next automatic index. A leading digit means an explicit index of at
    // most 9 digits, so stoul cannot overflow. Any other name is a keyword argument.
    if (name.empty()) {
      if (auto_index >= args.positional.size()) fail(ErrorKind::Index, "Replacement index " + std::to_string(auto_index) + " out of range for positional args tuple");
      value = args.positional[auto_index++];
    } else if (is_digit(name[0])) {
      if (name.find_first_not_of("0123456789") != std::string::npos || name.size() > 9 ||
          std::stoul(name) >= args.positional.size()) {
        fail(ErrorKind::Index, "Replacement index " + name + " out of range for positional args tuple");
      }
      std::size_t index = std::stoul(name);
      value = args.positional[index];
    } else {
      const Value* v = args.keyword_value(name);
      if (!v) fail(ErrorKind::Key, "'" + name + "'");
      value = *v;
    }
    // Attribute and item lookups: {0.name} and {0[key]}.
    std::size_t p = name_end;
    // The chain is walked left to right: '.name' calls getattr and '[key]' calls getitem. An
    // all-digit key under 18 digits is passed as an integer and any other key as a string, so
    // '{0[1].x}' reads item 1 and then attribute x.
    while (p != std::string::npos && p < field.size()) {
      if (field[p] == '.') {
        std::size_t end = field.find_first_of(".[", p + 1);
        value = interpreter.getattr(value, field.substr(p + 1, end == std::string::npos ? std::string::npos : end - p - 1));
        p = end;
      } else {
        std::size_t end = field.find(']', p);
        if (end == std::string::npos) fail(ErrorKind::Value, "Missing ']' in format string");
        std::string key = field.substr(p + 1, end - p - 1);
        bool numeric = !key.empty() && key.size() < 18 && key.find_first_not_of("0123456789") == std::string::npos;
        value = interpreter.getitem(value, numeric ? Value::integer(std::stoll(key)) : Value::string(key));
        p = end + 1;
      }
    }
    // '!r' or '!a' replaces the value with its repr string, and '!s' with its str string, before
    // the spec applies.
    if (conversion == 'r' || conversion == 'a') value = Value::string(to_repr(value));
    if (conversion == 's') value = Value::string(to_str(value));
    out += markup ? escaped_field(value, directive) : format_with_directive(value, directive);
  }
  return out;
}

namespace {

// The weekday and day of the year of a valid date, by calendar arithmetic
// (the C library's timegm goes through its time-zone code, several times
// the cost of a typical render's other work). False for dates it does not
// cover, which timegm then normalises.
bool fill_weekday_and_yearday(std::tm& tm, const CivilTime& time) {
  using namespace std::chrono;
  // A leap second of 60 is accepted. A day past the end of its month fails date.ok() below.
  if (time.year < 1 || time.year > 9999 || time.hour < 0 || time.hour > 23 || time.minute < 0 || time.minute > 59 ||
      time.second < 0 || time.second > 60 || time.month < 1 || time.month > 12 || time.day < 1) {
    return false;
  }
  year_month_day date{year{time.year}, month{static_cast<unsigned>(time.month)}, day{static_cast<unsigned>(time.day)}};
  if (!date.ok()) return false;
  sys_days days{date};
  // c_encoding gives 0 for Sunday, matching tm_wday. The day of the year counts from 0 on January
  // 1, matching tm_yday.
  tm.tm_wday = static_cast<int>(weekday{days}.c_encoding());
  tm.tm_yday = static_cast<int>((days - sys_days{year{time.year} / January / 1}).count());
  return true;
}

}  // namespace

std::string format_time(const std::string& format, const CivilTime& time) {
  std::tm tm{};
  // Fields follow tm's offsets: years since 1900 and months from 0.
  tm.tm_year = time.year - 1900;
  tm.tm_mon = time.month - 1;
  tm.tm_mday = time.day;
  tm.tm_hour = time.hour;
  tm.tm_min = time.minute;
  tm.tm_sec = time.second;
  if (!fill_weekday_and_yearday(tm, time)) {
    // timegm normalises the fields and fills in the weekday and day of the year.
    std::time_t seconds = timegm(&tm);
    gmtime_r(&seconds, &tm);
  }
  // An empty format returns early, because a 0 from strftime could not be told apart from a buffer
  // that is too small.
  if (format.empty()) return {};
  std::vector<char> buf(format.size() * 4 + 64);
  // strftime returns 0 when the result does not fit, so the buffer doubles until the result fits.
  // Once the buffer passes 64 times the format length plus 4096 bytes, an empty string is
  // returned.
  while (true) {
    std::size_t n = std::strftime(buf.data(), buf.size(), format.c_str(), &tm);
    if (n > 0 || buf.size() > format.size() * 64 + 4096) return std::string(buf.data(), n);
    buf.resize(buf.size() * 2);
  }
}

}  // namespace zelvan_orvale::jinja
