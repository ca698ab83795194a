// The built-in filters, one small function each, registered by name at the
// bottom. Where Jinja2's filter returns a generator, ours returns an Iterator
// value, so that `|tojson` and `|length` of one fail as they do in Jinja2.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "jinja/block_pool.hpp"
#include "jinja/integer.hpp"
#include "jinja/interpreter.hpp"
#include "jinja/json.hpp"
#include "jinja/loop.hpp"
#include "jinja/methods.hpp"
#include "jinja/operators.hpp"
#include "jinja/pretty.hpp"
#include "jinja/python_format.hpp"
#include "jinja/registry.hpp"
#include "jinja/string_ops.hpp"
#include "jinja/urlize.hpp"
#include "text/utf8.hpp"

namespace zelvan_orvale::jinja {
namespace {

// ------------------------------------------------------------ helpers

// Filters that convert their input with Python's int(), float() or a method
// of it fail on an undefined input, as Jinja2's Undefined does.
void require_defined(const Value& input) {
  if (input.is_undefined()) fail_undefined(input);
}

// The input of a filter that calls its `method` (a dict method); anything
// else fails as the attribute lookup does in Python.
const Dict& dict_for(const Value& input, const char* method) {
  // Python's getattr raises on undefined before it can tell the type, so the undefined check comes
  // first.
  require_defined(input);
  // The message names the Python type and the method. For example, a list given to dictsort reads:
  // 'list' object has no attribute 'items'.
  if (!input.is_dict()) fail(ErrorKind::Attribute, "'" + type_name(input) + "' object has no attribute '" + method + "'");
  return input.as_dict();
}

// Python's len().
std::int64_t python_len(const Value& v) {
  // Undefined has length 0 here rather than failing. Strings are measured with string_length, not
  // their byte size.
  switch (v.kind()) {
    case ValueKind::Undefined: return 0;
    case ValueKind::String: return static_cast<std::int64_t>(string_length(v.as_string()));
    case ValueKind::List:
    case ValueKind::Dict: return static_cast<std::int64_t>(v.container_size());
    // A loop value without items counts as empty instead of calling length() on it.
    case ValueKind::Loop: return static_cast<std::int64_t>(v.as_loop().items ? v.as_loop().length() : 0);
    // Every other kind raises TypeError as Python's len() does, Iterator values included, so
    // |length of a generator-like result fails.
    default: fail(ErrorKind::Type, "object of type '" + type_name(v) + "' has no len()");
  }
}

// soft_str: Markup stays Markup, anything else becomes its str().
Value soft_str(const Value& v) {
  // A string comes back as the same value, keeping its safe flag. Everything else becomes a plain,
  // unsafe string through to_str.
  if (v.is_string()) return v;
  return Value::string(to_str(v));
}

// Wraps items that are already computed in a pooled Iterator value, for filters whose Jinja2
// counterpart returns a generator.
Value generator(std::vector<Value> items) {
  auto it = make_pooled<Iterator>();
  it->items = std::move(items);
  return Value::iterator(std::move(it));
}

// Runs `produce` eagerly; a failure is kept and raised when iteration gets
// there, as a Python generator would raise it.
template <class Produce>
Value lazy_generator(Produce&& produce) {
  auto it = make_pooled<Iterator>();
  try {
    // The items pushed before a failure stay in it->items. Only TemplateException is caught, so
    // other exceptions still escape at once.
    produce(it->items);
  } catch (const TemplateException&) {
    // The stored exception is rethrown by f_first once its position passes the stored items.
    it->pending_error = std::current_exception();
  }
  return Value::iterator(std::move(it));
}

// Converts an optional argument to int64. An absent or none argument gives fallback, bools go
// through as_int, BigInts saturate to INT64_MIN or INT64_MAX by sign, and floats are truncated by
// float_to_integer. Any other kind raises TypeError, with `what` naming the argument.
std::int64_t as_integer(const Value* v, std::int64_t fallback, const char* what) {
  if (!v || v->is_none()) return fallback;
  if (v->is_int() || v->is_bool()) return v->as_int();
  if (v->kind() == ValueKind::BigInt) return v->as_big().value < 0 ? INT64_MIN : INT64_MAX;
  if (v->is_float()) {
    // Beyond 64 bits a size acts as infinite, as Python's would.
    double f = v->as_float();
    // A finite float whose magnitude is at least 2^63 saturates, e.g. 1e19 gives INT64_MAX.
    // Infinities and NaN fall through to float_to_integer.
    if (std::isfinite(f) && !(std::fabs(f) < 0x1p63)) return f < 0 ? INT64_MIN : INT64_MAX;
    return float_to_integer(f);
  }
  fail(ErrorKind::Type, std::string("'") + type_name(*v) + "' object cannot be interpreted as an integer (" + what + ")");
}

// An argument Python uses as an index (str.center, str.replace, range...):
// a float is refused.
std::int64_t index_argument(const Value* v, std::int64_t fallback, const char* what) {
  // Unlike as_integer, a float or BigInt fails here instead of being truncated or saturated, e.g.
  // center(80.0) raises TypeError.
  if (v && v->is_float()) fail(ErrorKind::Type, "'float' object cannot be interpreted as an integer");
  if (v && v->kind() == ValueKind::BigInt) fail(ErrorKind::Overflow, "Python int too large to convert to C ssize_t");
  return as_integer(v, fallback, what);
}

// ' ' * width, as Python repeats a string.
std::string spaces(const Value& width, std::int64_t fallback) {
  // A float width fails like Python's ' ' * 2.0. A negative width gives an empty string, as a
  // negative repeat count does. The size is passed through checked_text_size before the string is
  // built.
  if (width.is_float()) fail(ErrorKind::Type, "can't multiply sequence by non-int of type 'float'");
  return std::string(checked_text_size(static_cast<std::uint64_t>(std::max<std::int64_t>(0, as_integer(&width, fallback, "width")))), ' ');
}

// An attribute path like "user.name" or "items.0", looked up item-first
// the way Jinja2's attribute getters do.
class AttributeGetter {
 public:
  AttributeGetter() = default;
  // None or undefined leaves parts_ empty, so operator() returns the item itself. A non-string
  // attribute, such as an integer, becomes a single lookup key.
  explicit AttributeGetter(const Value& attribute) {
    if (attribute.is_none() || attribute.is_undefined()) return;
    if (!attribute.is_string()) {
      parts_.push_back(attribute);
      return;
    }
    // A string splits on every dot. All-digit parts become integer keys, so "items.0" looks up
    // "items" and then index 0. An empty part, as in "a..b", stays an empty-string key.
    for (const std::string& part : strings::split(attribute.as_string(), ".", -1)) {
      bool digits = !part.empty() && part.find_first_not_of("0123456789") == std::string::npos;
      parts_.push_back(digits ? Value::integer(std::atoll(part.c_str())) : Value::string(part));
    }
  }

  // Parts are looked up in order through interpreter.getitem. With a fallback, any step that
  // yields undefined is replaced by it, and the remaining parts are then looked up on the
  // fallback.
  Value operator()(Interpreter& interpreter, Value item, const Value* fallback = nullptr) const {
    for (const Value& part : parts_) {
      item = interpreter.getitem(item, part);
      if (fallback && item.is_undefined()) item = *fallback;
    }
    return item;
  }

 private:
  std::vector<Value> parts_;
};

Value lowercase_if_string(const Value& v, bool case_sensitive) {
  // Only strings change, and only when case_sensitive is false; other values pass through
  // unchanged.
  if (!case_sensitive && v.is_string()) return Value::string(strings::lower(v.as_string()));
  return v;
}

// ------------------------------------------------------------ strings

Value f_upper(Interpreter&, const Value& input, const CallArgs& args) {
  // No parameters are declared, so binding args here rejects any argument passed to the filter.
  BoundArguments a("upper", args, {});
  Value s = soft_str(input);
  // The result keeps the input's safe flag, so Markup stays Markup after a case change.
  return Value::string(strings::upper(s.as_string()), s.is_safe());
}

Value f_lower(Interpreter&, const Value& input, const CallArgs& args) {
  BoundArguments a("lower", args, {});
  Value s = soft_str(input);
  return Value::string(strings::lower(s.as_string()), s.is_safe());
}

Value f_capitalize(Interpreter&, const Value& input, const CallArgs& args) {
  BoundArguments a("capitalize", args, {});
  Value s = soft_str(input);
  return Value::string(strings::capitalize(s.as_string()), s.is_safe());
}

// Jinja2's title: capitalise after whitespace and opening brackets or dashes.
Value f_title(Interpreter&, const Value& input, const CallArgs& args) {
  BoundArguments a("title", args, {});
  Value s = soft_str(input);
  std::string out;
  std::string_view text = s.as_string();
  bool word_start = true;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    // A byte that starts no valid UTF-8 sequence is copied alone and clears word_start, so the
    // letter after it stays lowercase.
    if (text::valid_sequence_length(text, pos) == 0) {
      out += text[pos++];
      word_start = false;
      continue;
    }
    char32_t cp = text::decode_at(text, pos);
    // raw is the original bytes of the decoded sequence, since decode_at advanced pos past them.
    std::string_view raw(text.data() + start, pos - start);
    // The separators are whitespace and - ( { [ <. They are copied as they are and make the next
    // letter capitalised, e.g. "foo-bar (baz" becomes "Foo-Bar (Baz".
    bool separator = strings::is_space(cp) || cp == '-' || cp == '(' || cp == '{' || cp == '[' || cp == '<';
    if (separator) {
      out += raw;
      word_start = true;
    } else {
      // Within a word everything after the first character is lowercased, so "hELLO" becomes
      // "Hello". An apostrophe is not a separator, so "it's" gives "It's".
      out += word_start ? strings::upper(raw) : strings::lower(raw);
      word_start = false;
    }
  }
  return Value::string(std::move(out), s.is_safe());
}

Value f_trim(Interpreter&, const Value& input, const CallArgs& args) {
  BoundArguments a("trim", args, {"chars"});
  Value s = soft_str(input);
  const Value* chars = a.get(0);
  std::optional<std::string_view> char_set;
  // A chars argument that is not a string, including none, leaves char_set empty, and strip then
  // removes whitespace.
  if (chars && chars->is_string()) char_set = chars->as_string();
  std::string_view stripped = strings::strip(s.as_string(), char_set, strings::Side::Both);
  // When nothing was stripped, the soft_str value comes back unchanged, with no copy of its text.
  if (stripped.size() == s.as_string().size()) return s;
  return Value::string(std::string(stripped), s.is_safe());
}

// While autoescaping, a Markup input, old or new text makes the whole
// replacement Markup, with the plain parts escaped first.
Value f_replace(Interpreter& interpreter, const Value& input, const CallArgs& args) {
  // At least two arguments are required. count defaults to -1, Python's value for replacing every
  // occurrence, and a float count fails as an index argument.
  BoundArguments a("replace", args, {"old", "new", "count"}, 2);
  std::int64_t count = index_argument(a.get(2), -1, "count");
  const Value& old_text = *a.get(0);
  const Value& new_text = *a.get(1);
  // The three strings are converted the same way. For example, with autoescape on, plain input
  // "a<b", plain old "<" and Markup new "<br>" become "a&lt;b", "&lt;" and "<br>", giving safe
  // "a<br>b".
  bool markup = interpreter.context().autoescape && (input.is_safe() || old_text.is_safe() || new_text.is_safe());
  auto text = markup ? escaped_str : to_str;
  return Value::string(strings::replace(text(input), text(old_text), text(new_text), count), markup);
}

Value f_center(Interpreter&, const Value& input, const CallArgs& args) {
  BoundArguments a("center", args, {"width"});
  // A negative width clamps to 0. pad centres the str() of the input, with '^' as the alignment,
  // and the result is never marked safe.
  auto width = static_cast<std::size_t>(std::max<std::int64_t>(0, index_argument(a.get(0), 80, "width")));
  return Value::string(strings::pad(to_str(input), width, '^', " "));
}

// Jinja2's indent adds a newline to its input with Python's `+=` and then
// splits it into lines, so anything but a string fails the way Python does.
void require_indentable(const Value& input) {
  require_defined(input);
  if (input.is_string()) return;
  // Each message is the one Python raises at that point: a tuple fails at the +=, while a list
  // gets past it but has no splitlines.
  if (input.is_tuple()) fail(ErrorKind::Type, "can only concatenate tuple (not \"str\") to tuple");
  if (input.is_list()) fail(ErrorKind::Attribute, "'list' object has no attribute 'splitlines'");
  fail(ErrorKind::Type, "unsupported operand type(s) for +=: '" + type_name(input) + "' and 'str'");
}

Value f_indent(Interpreter&, const Value& input, const CallArgs& args) {
  BoundArguments a("indent", args, {"width", "first", "blank"});
  Value width = a.get_or(0, Value::integer(4));
  // A string width is the indent text itself. Any other width is a count of spaces via spaces(),
  // so indent(2.0) fails.
  std::string indention = width.is_string() ? std::string(width.as_string()) : spaces(width, 4);
  bool first = a.get(1) && truthy(*a.get(1));
  bool blank = a.get(2) && truthy(*a.get(2));
  // The input is checked only after the arguments are read, so a bad width is reported before a
  // bad input.
  require_indentable(input);
  // Appending "\n" before splitting makes a trailing newline produce an empty last line. For
  // example, "a\n" gives ["a", ""], so the output keeps its final newline, and "" gives [""].
  std::vector<std::string> lines = strings::splitlines(std::string(input.as_string()) + "\n", false);
  std::string out;
  // With blank, every line after the first gets the indent, empty ones included. Otherwise empty
  // lines stay unindented.
  if (blank) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) out += "\n" + indention;
      out += lines[i];
    }
  } else {
    // lines is never empty here, since the appended newline always yields at least one line.
    out = lines.front();
    for (std::size_t i = 1; i < lines.size(); ++i) {
      out += '\n';
      if (!lines[i].empty()) out += indention;
      out += lines[i];
    }
  }
  if (first) out = indention + out;
  return Value::string(std::move(out), input.is_safe());
}

// Jinja2 wraps each line of the text on its own with Python's textwrap and
// joins all the pieces with `wrapstring`; a Markup wrapstring escapes them.
Value f_wordwrap(Interpreter&, const Value& input, const CallArgs& args) {
  BoundArguments a("wordwrap", args, {"width", "break_long_words", "wrapstring", "break_on_hyphens"});
  // break_long_words and break_on_hyphens default to true, and only an explicit false value turns
  // them off.
  bool break_long_words = !a.get(1) || truthy(*a.get(1));
  // A none wrapstring counts as absent and falls back to "\n".
  Value separator = a.get(2) && !a.get(2)->is_none() ? *a.get(2) : Value::string("\n");
  bool break_on_hyphens = !a.get(3) || truthy(*a.get(3));
  require_defined(input);
  // A non-string input or wrapstring fails with the AttributeError Python gives for the absent
  // splitlines or join method.
  if (!input.is_string()) fail(ErrorKind::Attribute, "'" + type_name(input) + "' object has no attribute 'splitlines'");
  if (!separator.is_string()) fail(ErrorKind::Attribute, "'" + type_name(separator) + "' object has no attribute 'join'");
  std::vector<std::string> lines = strings::splitlines(input.as_string(), false);
  if (lines.empty()) return Value::string("", separator.is_safe());  // the width is never looked at
  // The default width is 79, as an integer.
  strings::WrapOptions options{79, false, break_long_words, break_on_hyphens};
  if (const Value* width = a.get(0)) {
    require_defined(*width);
    options.width_is_float = width->is_float();
    // A float width is kept as a float and flagged for strings::wrap. An integer width goes
    // through as_integer.
    options.width = options.width_is_float ? width->as_float() : static_cast<double>(as_integer(width, 79, "width"));
    // Zero and negative widths fail, and the negated test also rejects a NaN width.
    if (!(options.width > 0)) fail(ErrorKind::Value, "invalid width " + to_repr(*width) + " (must be > 0)");
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::vector<std::string> pieces = strings::wrap(lines[i], options);
    for (std::size_t j = 0; j < pieces.size(); ++j) {
      // The separator goes before every piece except the very first of the whole text, so it joins
      // pieces across lines as well as within one.
      if (i > 0 || j > 0) out += separator.as_string();
      if (separator.is_safe()) {
        append_escaped_html(out, pieces[j]);
      } else {
        out += pieces[j];
      }
    }
    // An empty line yields no pieces, but after the first line it still adds one separator. This
    // keeps blank lines: "a\n\nb" becomes "a", then "\n", then "\nb", giving "a\n\nb".
    if (pieces.empty() && i > 0) out += separator.as_string();
  }
  // The result is Markup only when the wrapstring is, in which case the pieces were escaped above.
  return Value::string(std::move(out), separator.is_safe());
}

// Jinja2 truncates the value it is given, not its text: what fits comes back
// unchanged, and cutting anything but a string fails as Python does.
Value truncate_non_string(const Value& input, std::int64_t fits, bool killwords) {
  // Lists, dicts and other sized values within fits come back as the same value. For a longer one,
  // the failure is the error Python gives at the step Jinja2 reaches: slicing a dict,
  // concatenating the end string when killwords is set, or rsplit otherwise.
  if (python_len(input) <= fits) return input;
  if (input.is_dict()) fail(ErrorKind::Type, "unhashable type: 'slice'");
  std::string type = type_name(input);
  if (killwords) fail(ErrorKind::Type, "can only concatenate " + type + " (not \"str\") to " + type);
  fail(ErrorKind::Attribute, "'" + type + "' object has no attribute 'rsplit'");
}

Value f_truncate(Interpreter&, const Value& input, const CallArgs& args) {
  BoundArguments a("truncate", args, {"length", "killwords", "end", "leeway"});
  // The defaults are length 255, end "..." and leeway 5. The end text is converted with to_str.
  std::int64_t length = as_integer(a.get(0), 255, "length");
  bool killwords = a.get(1) && truthy(*a.get(1));
  std::string end = a.get(2) ? to_str(*a.get(2)) : "...";
  std::int64_t leeway = as_integer(a.get(3), 5, "leeway");
  auto end_length = static_cast<std::int64_t>(string_length(end));
  // length must leave room for the end text, e.g. truncate(2) with "..." fails.
  if (length < end_length) fail(ErrorKind::Runtime, "expected length >= " + std::to_string(end_length) + ", got " + std::to_string(length));
  if (leeway < 0) fail(ErrorKind::Runtime, "expected leeway >= 0, got " + std::to_string(leeway));
  // fits is length plus leeway, saturated at INT64_MAX. With the defaults, text of up to 260 code
  // points comes back untouched.
  std::int64_t fits = length > INT64_MAX - leeway ? INT64_MAX : length + leeway;
  if (!input.is_string()) return truncate_non_string(input, fits, killwords);
  std::string_view s = input.as_string();
  std::vector<std::size_t> offsets = code_point_offsets(s);
  // The offsets list ends with one entry past the last code point, so its size minus one is the
  // code point count.
  auto n = static_cast<std::int64_t>(offsets.size() - 1);
  if (n <= fits) return input;
  // head is the first length - end_length code points. n exceeds fits, and fits is at least
  // length, so that offset exists. For example, length 10 with "..." keeps 7 code points before
  // the end text.
  std::string head(s.substr(0, offsets[static_cast<std::size_t>(length - end_length)]));
  if (killwords) return Value::string(head + end);
  // Without killwords, head is cut back to its last space, dropping the partial word. With no
  // space it is kept whole. The result is never marked safe.
  std::size_t space = head.rfind(' ');
  if (space != std::string::npos) head.resize(space);
  return Value::string(head + end);
}

// Counts runs of word characters, meaning underscore or alphanumeric code points. An invalid UTF-8
// byte ends a word, and "foo-bar_baz 42" counts 3.
Value f_wordcount(Interpreter&, const Value& input, const CallArgs& args) {
  BoundArguments a("wordcount", args, {});
  std::string s = to_str(input);
  std::int64_t words = 0;
  bool in_word = false;
  std::size_t pos = 0;
  while (pos < s.size()) {
    bool word_char;
    if (text::valid_sequence_length(s, pos) == 0) {
      ++pos;
      word_char = false;
    } else {
      std::size_t start = pos;
      char32_t cp = text::decode_at(s, pos);
      word_char = cp == '_' || strings::is_alnum(std::string_view(s).substr(start, pos - start));
    }
    if (word_char && !in_word) ++words;
    in_word = word_char;
  }
  return Value::integer(words);
}

Value f_format(Interpreter&, const Value& input, const CallArgs& args) {
  // Python's % operator takes either a tuple or a mapping, so positional and keyword arguments
  // cannot be mixed.
  if (!args.positional.empty() && !args.keyword.empty()) {
    fail(ErrorKind::Runtime, "can't handle positional and keyword arguments at the same time");
  }
  Value s = soft_str(input);
  Value values;
  if (!args.keyword.empty()) {
    Dict d;
    // Keyword arguments become a dict with string keys, for "%(name)s" placeholders. Positional
    // ones become a tuple.
    for (const auto& [k, v] : args.keyword) d.set(Value::string(k), v);
    values = Value::dict(std::move(d));
  } else {
    values = Value::tuple(args.positional);
  }
  // percent_format is told whether the format string is safe, and the result keeps that flag.
  return Value::string(percent_format(s.as_string(), values, s.is_safe()), s.is_safe());
}

Value f_striptags(Interpreter&, const Value& input, const CallArgs& args) {
  BoundArguments a("striptags", args, {});
  std::string s = to_str(input);
  std::string stripped;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A comment runs to the next "-->" and is dropped whole. i lands on the closing '>', so the
    // loop's ++i moves past it. An unclosed "<!--" falls through to the tag check.
    if (s.compare(i, 4, "<!--") == 0) {
      std::size_t end = s.find("-->", i + 4);
      if (end != std::string::npos) {
        i = end + 2;
        continue;
      }
    }
    // A '<' with a later '>' drops everything up to and including it. A '<' with no '>' after it
    // stays as text.
    if (s[i] == '<') {
      std::size_t end = s.find('>', i + 1);
      if (end != std::string::npos) {
        i = end;
        continue;
      }
    }
    stripped += s[i];
  }
  // Collapse whitespace runs into single spaces, as Jinja2 does.
  std::vector<std::string> words = strings::split(stripped, std::nullopt, -1);
  // split without a separator drops empty parts, so leading and trailing whitespace disappear as
  // well.
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return Value::string(out);
}

Value f_urlencode(Interpreter& interpreter, const Value& input, const CallArgs& args) {
  BoundArguments a("urlencode", args, {});
  auto quote = [](const std::string& s, bool for_query) {
    std::string out;
    for (unsigned char c : s) {
      // Letters, digits and _ . - ~ pass through, and so does '/' outside query mode. A space
      // becomes '+' in query mode. Every other byte, each byte of a multi-byte UTF-8 character
      // included, becomes %XX in uppercase hex.
      if (std::isalnum(c) || c == '_' || c == '.' || c == '-' || c == '~' || (!for_query && c == '/')) {
        out += static_cast<char>(c);
      } else if (for_query && c == ' ') {
        out += '+';
      } else {
        // Four bytes hold the three characters of "%XX" plus snprintf's terminator.
        char buf[4];
        std::snprintf(buf, sizeof buf, "%%%02X", c);
        out += buf;
      }
    }
    return out;
  };
  auto append_pair = [&quote](std::string& out, const Value& key, const Value& value) {
    if (!out.empty()) out += '&';
    // Keys and values are quoted in query mode, so {"a b": "c/d"} gives "a+b=c%2Fd".
    out += quote(to_str(key), true) + "=" + quote(to_str(value), true);
  };
  std::string out;
  if (input.is_dict()) {
    // Dict entries are written in entry order and joined by '&'.
    for (const auto& [k, v] : input.as_dict().entries()) append_pair(out, k, v);
    return Value::string(out);
  }
  // A string or non-iterable value is quoted whole with '/' kept, so "a b/c" gives "a%20b/c".
  if (input.is_string() || !is_iterable(input)) return Value::string(quote(to_str(input), false));
  // Any other iterable holds (key, value) pairs.
  for (const Value& pair : interpreter.iterate(input)) {
    std::vector<Value> listed;
    // Each element must unpack into exactly two values, key and value.
    const std::vector<Value>& kv = interpreter.unpack(pair, 2, listed);
    append_pair(out, kv[0], kv[1]);
  }
  return Value::string(out);
}

// Jinja2's urlize with its default policies: links get rel="noopener".
Value f_urlize(Interpreter& interpreter, const Value& input, const CallArgs& args) {
  BoundArguments a("urlize", args, {"trim_url_limit", "nofollow", "target", "rel", "extra_schemes"});
  UrlizeOptions options;
  // A none trim_url_limit leaves the option's default. Otherwise it is an index argument, so a
  // float fails.
  if (a.get(0) && !a.get(0)->is_none()) options.trim_url_limit = index_argument(a.get(0), 0, "trim_url_limit");
  // rel holds the words given, plus nofollow when requested and noopener every time, sorted and
  // deduplicated. For example, rel="noopener external" with nofollow gives "external nofollow
  // noopener".
  std::vector<std::string> rel = strings::split(a.get(3) && truthy(*a.get(3)) ? to_str(*a.get(3)) : "", std::nullopt, -1);
  if (a.get(1) && truthy(*a.get(1))) rel.emplace_back("nofollow");
  rel.emplace_back("noopener");
  std::sort(rel.begin(), rel.end());
  rel.erase(std::unique(rel.begin(), rel.end()), rel.end());
  for (const std::string& part : rel) options.rel += (options.rel.empty() ? "" : " ") + part;
  if (a.get(2) && !a.get(2)->is_none()) options.target = to_str(*a.get(2));
  if (a.get(4) && !a.get(4)->is_none()) {
    for (const Value& scheme : interpreter.iterate(*a.get(4))) {
      // Each extra scheme must be a string that is_uri_scheme accepts, and the first one that is
      // not fails the call.
      if (!scheme.is_string() || !is_uri_scheme(scheme.as_string())) {
        fail(ErrorKind::Runtime, to_repr(scheme) + " is not a valid URI scheme prefix.");
      }
      options.extra_schemes.emplace_back(scheme.as_string());
    }
  }
  // The input is escaped before links are found. The result is marked safe only under autoescape.
  return Value::string(urlize(escaped_str(input), options), interpreter.context().autoescape);
}

Value f_safe(Interpreter&, const Value& input, const CallArgs& args) {
  BoundArguments a("safe", args, {});
  // The string's text goes into a new value marked safe. Non-strings are converted with to_str
  // first.
  if (input.is_string()) return Value::string(std::string(input.as_string()), true);
  return Value::string(to_str(input), true);
}

Value f_escape(Interpreter&, const Value& input, const CallArgs& args) {
  BoundArguments a("escape", args, {});
  // A string already marked safe comes back unchanged, so it is not escaped twice. forceescape
  // escapes even those.
  if (input.is_string() && input.is_safe()) return input;
  return Value::string(escape_html(to_str(input)), true);
}

Value f_forceescape(Interpreter&, const Value& input, const CallArgs& args) {
  BoundArguments a("forceescape", args, {});
  return Value::string(escape_html(to_str(input)), true);
}

Value f_string(Interpreter&, const Value& input, const CallArgs& args) {
  BoundArguments a("string", args, {});
  return soft_str(input);
}

Value f_pprint(Interpreter&, const Value& input, const CallArgs& args) {
  BoundArguments a("pprint", args, {});
  return Value::string(pformat(input));
}

// ------------------------------------------------------------ numbers

Value f_abs(Interpreter&, const Value& input, const CallArgs& args) {
  BoundArguments a("abs", args, {});
  // Non-negative integral values are rebuilt with Value::integer. Negative ones and BigInts go
  // through mpz, so the magnitude of INT64_MIN, which does not fit int64, stays exact.
  if (is_integral(input)) return input.as_int() < 0 || input.kind() == ValueKind::BigInt ? integer_from_mpz(abs(to_mpz(input))) : Value::integer(input.as_int());
  if (input.is_float()) return Value::number(std::fabs(input.as_float()));
  // Strings, none and containers fail with Python's abs() message.
  fail(ErrorKind::Type, "bad operand type for abs(): '" + type_name(input) + "'");
}

// Python's int(str, base): optional sign, underscores between digits, a prefix
// matching the base, surrounding whitespace. Digits past 64 bits make a BigInt.
std::optional<Value> parse_python_int(std::string_view text, std::int64_t base) {
  // Surrounding whitespace is stripped before the sign; an empty or all-space text ends up failing
  // at the digit check below.
  std::string s(strings::strip(text, std::nullopt, strings::Side::Both));
  bool negative = false;
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  // A 0x, 0o or 0b prefix, in either case, is consumed only when it matches base or base is 0. For
  // example, "0x1F" with base 16 or 0 gives 31, but with base 10 it fails on 'x'.
  if (i + 1 < s.size() && s[i] == '0') {
    char p = static_cast<char>(s[i + 1] | 0x20);
    if ((p == 'x' && (base == 16 || base == 0)) || (p == 'o' && (base == 8 || base == 0)) || (p == 'b' && (base == 2 || base == 0))) {
      base = p == 'x' ? 16 : p == 'o' ? 8 : 2;
      i += 2;
      // One underscore may follow the prefix, as Python allows in "0x_ff".
      if (i < s.size() && s[i] == '_') ++i;
    }
  }
  if (base == 0) base = 10;
  // A sign or prefix with nothing after it is not a number.
  if (i >= s.size()) return std::nullopt;
  std::int64_t value = 0;
  bool fits = true;
  std::string digits = negative ? "-" : "";
  // Starting as if after an underscore rejects a leading underscore, and the same flag rejects
  // doubled and trailing ones.
  bool last_underscore = true;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {
      if (last_underscore) return std::nullopt;
      last_underscore = true;
      continue;
    }
    // Letters map to 10 through 35 in either case and everything else to 99, so a single
    // comparison with base rejects every non-digit.
    int digit = (c >= '0' && c <= '9') ? c - '0' : (c | 0x20) >= 'a' && (c | 0x20) <= 'z' ? (c | 0x20) - 'a' + 10 : 99;
    if (digit >= base) return std::nullopt;
    digits += c;
    // Once the value leaves int64, accumulation stops, while digits still collects the text for
    // integer_from_digits.
    fits = fits && !__builtin_mul_overflow(value, base, &value) && !__builtin_add_overflow(value, digit, &value);
    last_underscore = false;
  }
  if (last_underscore) return std::nullopt;
  if (!fits) return integer_from_digits(digits, static_cast<int>(base));
  // The magnitude is negated only at the end, after the whole text was read.
  return Value::integer(negative ? -value : value);
}

std::optional<double> parse_python_float(std::string_view text) {
  std::string s(strings::strip(text, std::nullopt, strings::Side::Both));
  std::string cleaned;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '_') {
      // An underscore must sit between two digits: "1_000.5" gives 1000.5, while "_1", "1_" and
      // "1_.5" fail.
      if (i == 0 || i + 1 >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i - 1])) ||
          !std::isdigit(static_cast<unsigned char>(s[i + 1]))) {
        return std::nullopt;
      }
      continue;
    }
    cleaned += s[i];
  }
  if (cleaned.empty()) return std::nullopt;
  std::string lowered = strings::lower(cleaned);
  std::string_view body = lowered;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  // Infinity and NaN words, in any case and with an optional sign, are passed to strtod, which
  // reads them.
  if (body == "inf" || body == "infinity" || body == "nan") return std::strtod(lowered.c_str(), nullptr);
  // Anything else may hold only digits, '.', 'e' and signs. This refuses hex floats and other
  // spellings strtod would accept but Python does not.
  if (body.find_first_not_of("0123456789.e+-") != std::string_view::npos) return std::nullopt;
  char* end = nullptr;
  double value = std::strtod(cleaned.c_str(), &end);
  // strtod must consume the whole cleaned text, so "1e" and "1.2.3" fail.
  if (end != cleaned.c_str() + cleaned.size()) return std::nullopt;
  return value;
}

// Jinja2's int: Python's int(), then int(float()) for text like "4.2";
// the default only where both raise TypeError or ValueError (an infinity
// raises OverflowError).
Value f_int(Interpreter&, const Value& input, const CallArgs& args) {
  BoundArguments a("int", args, {"default", "base"});
  // default defaults to integer 0 and base to 10. base is read even for inputs that never use it,
  // so a bad base fails first.
  Value fallback = a.get_or(0, Value::integer(0));
  std::int64_t base = as_integer(a.get(1), 10, "base");
  require_defined(input);
  // Bools become plain integers, while integers and BigInts come back as they are.
  if (input.is_bool()) return Value::integer(input.as_int());
  if (is_integral(input)) return input;
  // A NaN float gives the default. Other floats go to integer_from_double.
  if (input.is_float()) return std::isnan(input.as_float()) ? fallback : integer_from_double(input.as_float());
  if (input.is_string()) {
    // Text is tried first as an integer in base, then as a float passed to integer_from_double, so
    // "4.2" works. A text that parses to NaN gives the default.
    if (auto v = parse_python_int(input.as_string(), base)) return *v;
    if (auto f = parse_python_float(input.as_string()); f && !std::isnan(*f)) return integer_from_double(*f);
  }
  // Other kinds, and text that is neither, return the default exactly as it was given, whatever
  // its type.
  return fallback;
}

Value f_float(Interpreter&, const Value& input, const CallArgs& args) {
  BoundArguments a("float", args, {"default"});
  require_defined(input);
  // Numbers, ints included, become floats through as_float. Text is parsed as Python's float()
  // would parse it.
  if (input.is_number()) return Value::number(input.as_float());
  if (input.is_string()) {
    if (auto f = parse_python_float(input.as_string())) return Value::number(*f);
  }
  // Anything else, or text that does not parse, gives the default, which is 0.0 when none is
  // given.
  return a.get_or(0, Value::number(0.0));
}

// Python's float() of a filter's input.
double python_float(const Value& input) {
  if (input.is_number()) return input.as_float();
  if (!input.is_string()) {
    // The messages match Python's float() for a wrong type and for bad text.
    fail(ErrorKind::Type, "float() argument must be a string or a real number, not '" + type_name(input) + "'");
  }
  auto parsed = parse_python_float(input.as_string());
  if (!parsed) fail(ErrorKind::Value, "could not convert string to float: " + to_repr(input));
  return *parsed;
}

Value f_filesizeformat(Interpreter&, const Value& input, const CallArgs& args) {
  BoundArguments a("filesizeformat", args, {"binary"});
  bool binary = a.get(0) && truthy(*a.get(0));
  require_defined(input);
  double bytes = python_float(input);
  double base = binary ? 1024 : 1000;
  static const char* decimal[] = {"kB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
  static const char* binary_units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB", "ZiB", "YiB"};
  // Exactly 1 is singular, and other values below base print through float_integer_text followed
  // by "Bytes", negatives included.
  if (bytes == 1) return Value::string("1 Byte");
  if (bytes < base) return Value::string(float_integer_text(bytes) + " Bytes");
  int i = 0;
  while (i < 7 && !(bytes < std::pow(base, i + 2))) ++i;
  // base * bytes / base ** (i + 2) equals bytes / base ** (i + 1), printed with one decimal, so
  // the example gives "1.5 MB".
  return Value::string(format_with_directive(Value::number(base * bytes / std::pow(base, i + 2)), ".1f") + ' ' +
                       (binary ? binary_units[i] : decimal[i]));
}

// Python's round(): correctly rounded to `digits` decimals, ties to even.
double python_round(double value, std::int64_t digits) {
  if (!std::isfinite(value)) return value;
  if (digits > 300) return value;
  if (digits < -308) return std::copysign(0.0, value);  // 10 ** -digits is beyond a double
  // A negative precision divides by 10 ** -digits and rounds with nearbyint, which breaks ties to
  // even under the default rounding mode. round(250.0, -2) gives 200.0.
  if (digits < 0) {
    double factor = std::pow(10.0, static_cast<double>(-digits));
    double r = std::nearbyint(value / factor) * factor;
    return r;
  }
  char buf[512];
  // A non-negative precision prints with %.*f, which rounds the exact binary value. Thus 2.675 to
  // 2 digits prints "2.67", since that double lies just below 2.675, and strtod reads the text
  // back.
  std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(digits), value);
  return std::strtod(buf, nullptr);
}

// Python's round() of an integer: to a multiple of 10 ** -digits, ties to
// even (which is the same on both sides of zero, so magnitudes suffice).
Value round_integer(const Value& value, std::int64_t digits) {
  // A non-negative precision leaves integers as they are, apart from bools, which become plain
  // integers.
  if (digits >= 0) return value.is_bool() ? Value::integer(value.as_int()) : value;
  mpz_class magnitude = abs(to_mpz(value));
  // 10 ** n exceeds every integer we hold once n is this large.
  if (digits < -static_cast<std::int64_t>(kMaxIntegerBits)) return Value::integer(0);
  mpz_class factor, quotient, remainder;
  mpz_ui_pow_ui(factor.get_mpz_t(), 10, static_cast<unsigned long>(-digits));
  // This splits |value| into a quotient and remainder by 10 ** -digits. A remainder above half
  // rounds up, and exactly half rounds up only when that makes the quotient even.
  mpz_tdiv_qr(quotient.get_mpz_t(), remainder.get_mpz_t(), magnitude.get_mpz_t(), factor.get_mpz_t());
  int half = cmp(2 * remainder, factor);
  // For example, 250 to -2 gives quotient 2 with remainder 50, a tie with an even quotient, so
  // 200. 350 gives 400, and 1234 gives 1200.
  if (half > 0 || (half == 0 && mpz_odd_p(quotient.get_mpz_t()))) ++quotient;
  mpz_class rounded = quotient * factor;
  // The sign of the input is put back on the rounded magnitude.
  return integer_from_mpz(to_mpz(value) < 0 ? mpz_class(-rounded) : rounded);
}

Value f_round(Interpreter&, const Value& input, const CallArgs& args) {
  BoundArguments a("round", args, {"precision", "method"});
  std::string method = a.get(1) ? to_str(*a.get(1)) : "common";
  // The method is checked before the input, so a bad method fails even on a bad value.
  if (method != "common" && method != "ceil" && method != "floor") fail(ErrorKind::Runtime, "method must be common, ceil or floor");
  if (method != "common") require_defined(input);  // floor and ceil multiply it first
  if (!input.is_number()) fail(ErrorKind::Type, "type " + type_name(input) + " doesn't define __round__ method");
  if (method == "common") {
    // round()'s ndigits is an index; floor and ceil only multiply by 10 ** precision.
    std::int64_t precision = index_argument(a.get(0), 0, "precision");
    // Integer inputs round exactly through round_integer and stay integers. Floats go through
    // python_round.
    if (!input.is_float()) return round_integer(input, precision);
    return Value::number(python_round(input.as_float(), precision));
  }
  const Value* precision = a.get(0);
  // For floor and ceil, a float precision is the exponent as it is, e.g. 1.5 scales by 10 ** 1.5.
  // Any other precision goes through as_integer.
  double exponent = precision && precision->is_float() ? precision->as_float() : static_cast<double>(as_integer(precision, 0, "precision"));
  double factor = std::pow(10.0, exponent);
  double scaled = input.as_float() * factor;
  // Python's math.floor and math.ceil return integers: no infinities, and no
  // negative zero once divided back.
  if (std::isinf(scaled)) fail(ErrorKind::Overflow, "cannot convert float infinity to integer");
  if (std::isnan(scaled)) fail(ErrorKind::Value, "cannot convert float NaN to integer");
  double whole = (method == "ceil" ? std::ceil(scaled) : std::floor(scaled)) + 0.0;
  // The result is divided back as a float. For example, 2.57 with floor and precision 1 scales to
  // 25.7, floors to 25 and gives 2.5.
  return Value::number(whole / factor);
}

// ------------------------------------------------------------ defaults and tests of presence

Value f_default(Interpreter&, const Value& input, const CallArgs& args) {
  BoundArguments a("default", args, {"default_value", "boolean"});
  bool boolean = a.get(1) && truthy(*a.get(1));
  // The default replaces undefined input, and with boolean it also replaces any falsy input such
  // as none, 0 or "". Without a default value it is the empty string.
  if (input.is_undefined() || (boolean && !truthy(input))) return a.get_or(0, Value::string(""));
  return input;
}

// ------------------------------------------------------------ sequences

Value f_length(Interpreter&, const Value& input, const CallArgs& args) {
  BoundArguments a("length", args, {});
  return Value::integer(python_len(input));
}

Value f_list(Interpreter& interpreter, const Value& input, const CallArgs& args) {
  BoundArguments a("list", args, {});
  // iterate builds the whole sequence. For a string it yields one string per character, which
  // f_reverse also relies on.
  return Value::list(interpreter.iterate(input));
}

Value f_first(Interpreter& interpreter, const Value& input, const CallArgs& args) {
  BoundArguments a("first", args, {});
  if (input.kind() == ValueKind::Iterator) {
    Iterator& it = input.as_iterator();
    // An Iterator is consumed: the item at position is returned and position advances, so a second
    // |first on the same value gives the next item.
    if (it.position < it.items.size()) return it.items[it.position++];
    // Past the stored items, a pending error from lazy_generator is raised once and cleared, and
    // later calls see an empty sequence.
    if (it.pending_error) std::rethrow_exception(std::exchange(it.pending_error, nullptr));
    return Value::undefined_with_hint("No first item, sequence was empty.");
  }
  std::vector<Value> items = interpreter.iterate(input);
  // Empty input gives an undefined value carrying a hint, rather than failing.
  if (items.empty()) return Value::undefined_with_hint("No first item, sequence was empty.");
  return items.front();
}

Value f_last(Interpreter& interpreter, const Value& input, const CallArgs& args) {
  BoundArguments a("last", args, {});
  // Only kinds Python's reversed() accepts here get through, so Iterators, numbers and none fail.
  if (!input.is_string() && !input.is_list() && !input.is_dict() && !input.is_undefined()) {
    fail(ErrorKind::Type, "'" + type_name(input) + "' object is not reversible");
  }
  std::vector<Value> items = interpreter.iterate(input);
  if (items.empty()) return Value::undefined_with_hint("No last item, sequence was empty.");
  return items.back();
}

Value f_reverse(Interpreter& interpreter, const Value& input, const CallArgs& args) {
  BoundArguments a("reverse", args, {});
  if (!is_iterable(input)) fail(ErrorKind::Runtime, "argument must be iterable");
  // A string is rebuilt from its characters in reverse order and keeps its safe flag.
  if (input.is_string()) {
    std::vector<Value> chars = interpreter.iterate(input);
    std::string out;
    for (auto it = chars.rbegin(); it != chars.rend(); ++it) out += it->as_string();
    return Value::string(std::move(out), input.is_safe());
  }
  std::vector<Value> items = interpreter.iterate(input);
  std::reverse(items.begin(), items.end());
  // Lists and dicts give an Iterator, as Python's reversed() does. Every other iterable, Iterators
  // included, gives a list.
  if (input.is_list() || input.is_dict()) return generator(std::move(items));
  return Value::list(std::move(items));
}

Value f_join(Interpreter& interpreter, const Value& input, const CallArgs& args) {
  BoundArguments a("join", args, {"d", "attribute"});
  // attribute defaults to none, so the getter returns each item itself.
  AttributeGetter getter(a.get_or(1, Value::none()));
  if (interpreter.context().autoescape) {
    std::vector<Value> items = interpreter.iterate(input);
    for (Value& item : items) item = getter(interpreter, item);
    // Under autoescape, markup_join gets the separator value itself rather than its str().
    return markup_join(items, a.get_or(0, Value::string("")));
  }
  std::string separator = a.get(0) ? to_str(*a.get(0)) : "";
  std::string out;
  bool first = true;
  for (const Value& item : interpreter.iterate(input)) {
    if (!first) out += separator;
    first = false;
    append_str(out, getter(interpreter, item));
  }
  return Value::string(std::move(out));
}

Value f_items(Interpreter&, const Value& input, const CallArgs& args) {
  BoundArguments a("items", args, {});
  // Undefined gives an empty Iterator. A mapping gives (key, value) tuples in entry order.
  if (input.is_undefined()) return generator({});
  if (!input.is_dict()) fail(ErrorKind::Type, "Can only get item pairs from a mapping.");
  std::vector<Value> pairs;
  for (const auto& [k, v] : input.as_dict().entries()) pairs.push_back(Value::tuple({k, v}));
  return generator(std::move(pairs));
}

Value f_dictsort(Interpreter&, const Value& input, const CallArgs& args) {
  BoundArguments a("dictsort", args, {"case_sensitive", "by", "reverse"});
  // case_sensitive defaults to false, so string keys or values are compared lowercased.
  bool case_sensitive = a.get(0) && truthy(*a.get(0));
  std::string by = a.get(1) ? to_str(*a.get(1)) : "key";
  bool reverse = a.get(2) && truthy(*a.get(2));
  if (by != "key" && by != "value") fail(ErrorKind::Runtime, "You can only sort by either \"key\" or \"value\"");
  std::vector<std::pair<Value, Value>> entries = dict_for(input, "items").entries();
  std::size_t pos = by == "key" ? 0 : 1;
  // key_of recomputes the lowercased key at each comparison, so sorting costs a lowercase per
  // comparison.
  auto key_of = [&](const std::pair<Value, Value>& e) { return lowercase_if_string(pos == 0 ? e.first : e.second, case_sensitive); };
  // reverse swaps the operands instead of reversing afterwards, so stable_sort keeps equal keys in
  // dict order in both directions.
  std::stable_sort(entries.begin(), entries.end(), [&](const auto& x, const auto& y) {
    return reverse ? three_way_compare(key_of(y), key_of(x)) < 0 : three_way_compare(key_of(x), key_of(y)) < 0;
  });
  std::vector<Value> out;
  out.reserve(entries.size());
  for (auto& [k, v] : entries) out.push_back(Value::tuple({k, v}));
  // The result is a list of (key, value) tuples, not a dict.
  return Value::list(std::move(out));
}

// Sort keys of `sort`: one or more comma-separated attribute paths.
Value f_sort(Interpreter& interpreter, const Value& input, const CallArgs& args) {
  BoundArguments a("sort", args, {"reverse", "case_sensitive", "attribute"});
  bool reverse = a.get(0) && truthy(*a.get(0));
  bool case_sensitive = a.get(1) && truthy(*a.get(1));
  std::vector<AttributeGetter> getters;
  Value attribute = a.get_or(2, Value::none());
  if (attribute.is_string()) {
    // A string attribute splits on commas into several getters, so "age,name" sorts by age and
    // then by name. Spaces are not stripped from the parts.
    for (const std::string& part : strings::split(attribute.as_string(), ",", -1)) getters.emplace_back(Value::string(part));
  } else {
    // A none or non-string attribute gives one getter, which for none returns each item itself.
    getters.emplace_back(attribute);
  }
  std::vector<Value> items = interpreter.iterate(input);
  std::vector<std::pair<std::vector<Value>, std::size_t>> keyed;
  keyed.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::vector<Value> key;
    // Each item's keys are computed once, up front, and paired with its index.
    for (const auto& getter : getters) key.push_back(lowercase_if_string(getter(interpreter, items[i]), case_sensitive));
    keyed.emplace_back(std::move(key), i);
  }
  auto less = [](const std::vector<Value>& x, const std::vector<Value>& y) {
    // Keys compare as lists, element by element, so the first attribute decides before the next.
    return three_way_compare(Value::list(x), Value::list(y)) < 0;
  };
  std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& x, const auto& y) {
    // As in dictsort, reverse swaps the operands, so ties keep their input order.
    return reverse ? less(y.first, x.first) : less(x.first, y.first);
  });
  std::vector<Value> out;
  out.reserve(items.size());
  for (const auto& [key, index] : keyed) out.push_back(items[index]);
  return Value::list(std::move(out));
}

Value f_unique(Interpreter& interpreter, const Value& input, const CallArgs& args) {
  BoundArguments a("unique", args, {"case_sensitive", "attribute"});
  bool case_sensitive = a.get(0) && truthy(*a.get(0));
  AttributeGetter getter(a.get_or(1, Value::none()));
  // The work runs at once inside lazy_generator, so a failing lookup or unhashable key keeps the
  // items before it and raises when iteration reaches that point.
  return lazy_generator([&](std::vector<Value>& out) {
    std::vector<Value> seen;
    for (const Value& item : interpreter.iterate(input)) {
      Value key = lowercase_if_string(getter(interpreter, item), case_sensitive);
      // Keys must be hashable as Python's set requires, though seen is a plain list, so each item
      // is compared with every earlier distinct key.
      require_hashable(key);
      if (std::none_of(seen.begin(), seen.end(), [&](const Value& s) { return values_equal(s, key); })) {
        seen.push_back(key);
        // The first item with each key is kept, in input order, and the output holds the items
        // rather than their keys.
        out.push_back(item);
      }
    }
  });
}

Value min_or_max(Interpreter& interpreter, const Value& input, const CallArgs& args, const char* name, bool want_max) {
  BoundArguments a(name, args, {"case_sensitive", "attribute"});
  bool case_sensitive = a.get(0) && truthy(*a.get(0));
  AttributeGetter getter(a.get_or(1, Value::none()));
  std::vector<Value> items = interpreter.iterate(input);
  // Empty input gives an undefined value with a hint instead of failing.
  if (items.empty()) return Value::undefined_with_hint("No aggregated item, sequence was empty.");
  std::size_t best = 0;
  Value best_key = lowercase_if_string(getter(interpreter, items[0]), case_sensitive);
  for (std::size_t i = 1; i < items.size(); ++i) {
    Value key = lowercase_if_string(getter(interpreter, items[i]), case_sensitive);
    int c = three_way_compare(key, best_key);
    // Only a strictly greater or smaller key replaces the best one, so ties keep the earliest
    // item.
    if (want_max ? c > 0 : c < 0) {
      best = i;
      best_key = key;
    }
  }
  return items[best];
}

Value f_min(Interpreter& interpreter, const Value& input, const CallArgs& args) { return min_or_max(interpreter, input, args, "min", false); }
Value f_max(Interpreter& interpreter, const Value& input, const CallArgs& args) { return min_or_max(interpreter, input, args, "max", true); }

Value f_sum(Interpreter& interpreter, const Value& input, const CallArgs& args) {
  BoundArguments a("sum", args, {"attribute", "start"});
  AttributeGetter getter(a.get_or(0, Value::none()));
  // start defaults to integer 0. Each value is added to it with binary_operation, the template's +
  // operator.
  Value total = a.get_or(1, Value::integer(0));
  for (const Value& item : interpreter.iterate(input)) {
    Value v = getter(interpreter, item);
    // The running total is what gets checked, so a string start fails on the first item, while an
    // empty input returns it unchanged.
    if (total.is_string()) fail(ErrorKind::Type, "sum() can't sum strings [use ''.join(seq) instead]");
    total = binary_operation(BinaryOp::Add, total, v);
  }
  return total;
}

Value f_batch(Interpreter& interpreter, const Value& input, const CallArgs& args) {
  BoundArguments a("batch", args, {"linecount", "fill_with"}, 1);
  // Jinja2 ends a batch when its length equals the count, so a count of 0
  // gives one empty batch first and a negative count one batch of all.
  std::int64_t linecount = as_integer(a.get(0), 1, "linecount");
  // A none fill_with counts as absent, and then the last batch is not padded.
  const Value* fill = a.get(1) && !a.get(1)->is_none() ? a.get(1) : nullptr;
  // Only filling the last batch makes a batch as long as the count.
  if (fill && static_cast<std::uint64_t>(std::max<std::int64_t>(linecount, 0)) > interpreter.context().limits.max_range) {
    fail(ErrorKind::Limit, "batch size too large");
  }
  std::vector<Value> batches, current;
  for (Value& item : interpreter.iterate(input)) {
    // A batch is closed only when a new item arrives and the current one is full, so no empty
    // batch is left at the end.
    if (static_cast<std::int64_t>(current.size()) == linecount) batches.push_back(Value::list(std::exchange(current, {})));
    current.push_back(std::move(item));
  }
  if (!current.empty()) {
    // Only the last, partial batch is padded up to linecount. For example, 5 items in batches of 2
    // with fill "x" give [1, 2], [3, 4], [5, "x"].
    if (fill && linecount > static_cast<std::int64_t>(current.size())) current.resize(static_cast<std::size_t>(linecount), *fill);
    batches.push_back(Value::list(std::move(current)));
  }
  return generator(std::move(batches));
}

Value f_slice(Interpreter& interpreter, const Value& input, const CallArgs& args) {
  BoundArguments a("slice", args, {"slices", "fill_with"}, 1);
  std::int64_t slices = index_argument(a.get(0), 1, "slices");
  if (slices == 0) fail(ErrorKind::ZeroDivision, "integer division or modulo by zero");
  if (slices < 0) return generator({});  // Python's range(slices) is empty
  // The slice count is checked against max_range before the input is iterated.
  if (static_cast<std::uint64_t>(slices) > interpreter.context().limits.max_range) fail(ErrorKind::Limit, "too many slices");
  const Value* fill = a.get(1) && !a.get(1)->is_none() ? a.get(1) : nullptr;
  std::vector<Value> seq = interpreter.iterate(input);
  auto length = static_cast<std::int64_t>(seq.size());
  // The first with_extra slices get one extra item each. For 7 items in 3 slices, per_slice is 2
  // and with_extra is 1, so the slices span 0–3, 3–5 and 5–7.
  std::int64_t per_slice = length / slices, with_extra = length % slices, offset = 0;
  std::vector<Value> out;
  for (std::int64_t n = 0; n < slices; ++n) {
    std::int64_t start = offset + n * per_slice;
    if (n < with_extra) ++offset;
    std::int64_t end = offset + (n + 1) * per_slice;
    std::vector<Value> part(seq.begin() + start, seq.begin() + end);
    // With fill, every slice without an extra item gets one fill value, giving sizes 3, 3, 3 in
    // the example. When nothing is left over, every slice gets one.
    if (fill && n >= with_extra) part.push_back(*fill);
    out.push_back(Value::list(std::move(part)));
  }
  return generator(std::move(out));
}

Value f_groupby(Interpreter& interpreter, const Value& input, const CallArgs& args) {
  BoundArguments a("groupby", args, {"attribute", "default", "case_sensitive"}, 1);
  // An attribute is required, since BoundArguments demands at least one argument.
  AttributeGetter getter(*a.get(0));
  const Value* fallback = a.get(1) && !a.get(1)->is_none() ? a.get(1) : nullptr;
  bool case_sensitive = a.get(2) && truthy(*a.get(2));
  std::vector<Value> items = interpreter.iterate(input);
  std::vector<std::pair<Value, Value>> keyed;
  // A missing attribute takes the default. Keys are lowercased unless case_sensitive is set.
  for (const Value& item : items) keyed.emplace_back(lowercase_if_string(getter(interpreter, item, fallback), case_sensitive), item);
  // The stable sort keeps items with equal keys in input order within each group.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) { return three_way_compare(x.first, y.first) < 0; });
  std::vector<Value> groups;
  for (std::size_t i = 0; i < keyed.size();) {
    std::vector<Value> members;
    std::size_t j = i;
    // Each run of equal keys after sorting becomes one group.
    for (; j < keyed.size() && values_equal(keyed[j].first, keyed[i].first); ++j) members.push_back(keyed[j].second);
    // When keys were lowercased, the grouper is looked up again on the group's first member, so it
    // shows that item's original case.
    Value grouper = case_sensitive ? keyed[i].first : getter(interpreter, members.front(), fallback);
    Value group = Value::tuple({grouper, Value::list(std::move(members))});
    group.as_list().is_group = true;
    groups.push_back(std::move(group));
    i = j;
  }
  return Value::list(std::move(groups));
}

Value f_attr(Interpreter& interpreter, const Value& input, const CallArgs& args) {
  BoundArguments a("attr", args, {"name"}, 1);
  if (!a.get(0)->is_string()) fail(ErrorKind::Type, "attribute name must be string");
  std::string_view name = a.get(0)->as_string();
  // Python's getattr: a dict's attributes are its methods, not its keys.
  if (input.is_dict() && !has_method(input, name) && !(name.starts_with('_') && is_unsafe_attribute(input, name))) {
    return Value::undefined_with_hint("'dict object' has no attribute '" + std::string(name) + "'");
  }
  return interpreter.getattr(input, name);
}

Value f_random(Interpreter& interpreter, const Value& input, const CallArgs& args) {
  BoundArguments a("random", args, {});
  std::vector<Value> items = interpreter.iterate(input);
  if (items.empty()) return Value::undefined_with_hint("No random item, sequence was empty.");
  // Each thread has its own Mersenne Twister, seeded once from random_device, so threads share no
  // generator state.
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  // The index is uniform over 0 through size - 1. Empty input never gets here.
  return items[std::uniform_int_distribution<std::size_t>(0, items.size() - 1)(generator)];
}

// ------------------------------------------------------------ map / select

// Jinja2's map and select family produce nothing for a false input (none, an
// empty string, zero) without iterating it or looking at their arguments.

Value f_map(Interpreter& interpreter, const Value& input, const CallArgs& args) {
  if (!truthy(input)) return generator({});
  // With no positional argument, map works by attribute and accepts only the attribute and default
  // keywords.
  if (args.positional.empty()) {
    const Value* attribute = args.keyword_value("attribute");
    if (!attribute) fail(ErrorKind::Runtime, "map requires a filter argument");
    for (const auto& [k, v] : args.keyword) {
      if (k != "attribute" && k != "default") fail(ErrorKind::Runtime, "Unexpected keyword argument '" + k + "'");
    }
    const Value* fallback = args.keyword_value("default");
    // A none default counts as absent, so undefined lookups stay undefined.
    if (fallback && fallback->is_none()) fallback = nullptr;
    AttributeGetter getter(*attribute);
    Value fallback_copy = fallback ? *fallback : Value();
    return lazy_generator([&](std::vector<Value>& out) {
      for (const Value& item : interpreter.iterate(input)) out.push_back(getter(interpreter, item, fallback ? &fallback_copy : nullptr));
    });
  }
  // Otherwise the first positional argument names the filter, which is applied to each item with
  // the remaining positionals and all keywords.
  std::string name = to_str(args.positional.front());
  CallArgs rest;
  rest.positional.assign(args.positional.begin() + 1, args.positional.end());
  rest.keyword = args.keyword;
  return lazy_generator([&](std::vector<Value>& out) {
    // A failure from the named filter is kept by lazy_generator, so the items before it are still
    // produced.
    for (const Value& item : interpreter.iterate(input)) out.push_back(interpreter.apply_filter(name, item, rest));
  });
}

Value select_or_reject(Interpreter& interpreter, const Value& input, const CallArgs& args, bool select, bool by_attribute) {
  if (!truthy(input)) return generator({});
  std::size_t offset = 0;
  AttributeGetter getter;
  if (by_attribute) {
    // The attr variants take the attribute path as their first positional argument.
    if (args.positional.empty()) fail(ErrorKind::Runtime, "Missing parameter for attribute name");
    getter = AttributeGetter(args.positional[0]);
    offset = 1;
  }
  std::optional<std::string> test;
  CallArgs test_args;
  // The next positional argument names the test, and the ones after it are the test's arguments.
  // Keywords always go to the test.
  if (args.positional.size() > offset) {
    test = to_str(args.positional[offset]);
    test_args.positional.assign(args.positional.begin() + static_cast<std::ptrdiff_t>(offset) + 1, args.positional.end());
  }
  test_args.keyword = args.keyword;
  return lazy_generator([&](std::vector<Value>& out) {
    for (const Value& item : interpreter.iterate(input)) {
      // For select and reject the getter has no parts, so the subject is the item itself.
      Value subject = getter(interpreter, item);
      bool passed = test ? interpreter.apply_test(*test, subject, test_args) : truthy(subject);
      // Items whose result equals select are kept, so reject keeps the ones that fail or are
      // falsy.
      if (passed == select) out.push_back(item);
    }
  });
}

Value f_select(Interpreter& i, const Value& input, const CallArgs& args) { return select_or_reject(i, input, args, true, false); }
Value f_reject(Interpreter& i, const Value& input, const CallArgs& args) { return select_or_reject(i, input, args, false, false); }
Value f_selectattr(Interpreter& i, const Value& input, const CallArgs& args) { return select_or_reject(i, input, args, true, true); }
Value f_rejectattr(Interpreter& i, const Value& input, const CallArgs& args) { return select_or_reject(i, input, args, false, true); }

// ------------------------------------------------------------ tojson and xmlattr

// json.dumps with the keyword arguments chat hosts accept.
DumpOptions tojson_options(const CallArgs& args) {
  BoundArguments a("tojson", args, {"indent", "ensure_ascii", "separators", "sort_keys"});
  DumpOptions options;
  // A string indent is used as it is, and a number becomes that many spaces. Either way
  // item_separator becomes "," as in json.dumps, so lines carry no trailing space.
  if (const Value* indent = a.get(0); indent && !indent->is_none()) {
    if (indent->is_string()) {
      options.indent = indent->as_string();
    } else {
      options.indent = spaces(*indent, 0);
    }
    options.item_separator = ",";
  }
  // ensure_ascii is off unless a true value is passed.
  options.ensure_ascii = a.get(1) && truthy(*a.get(1));
  if (const Value* separators = a.get(2); separators && !separators->is_none()) {
    // separators must be a list of exactly two items, each converted with to_str, and it overrides
    // the item separator chosen by indent.
    if (!separators->is_list() || separators->as_list().items.size() != 2) {
      fail(ErrorKind::Value, "separators must be a pair of strings");
    }
    options.item_separator = to_str(separators->as_list().items[0]);
    options.key_separator = to_str(separators->as_list().items[1]);
  }
  options.sort_keys = a.get(3) && truthy(*a.get(3));
  return options;
}

Value f_tojson(Interpreter&, const Value& input, const CallArgs& args) { return Value::string(dumps(input, tojson_options(args))); }

void write_tojson(Interpreter&, const Value& input, const CallArgs& args, std::string& out) {
  // Appends the JSON straight into the output buffer instead of building a string Value first.
  append_dumps(out, input, tojson_options(args));
}

Value f_xmlattr(Interpreter& interpreter, const Value& input, const CallArgs& args) {
  BoundArguments a("xmlattr", args, {"autospace"});
  // autospace defaults to true and adds one leading space when any attribute was written.
  bool autospace = !a.get(0) || truthy(*a.get(0));
  std::string out;
  for (const auto& [k, v] : dict_for(input, "items").entries()) {
    // Attributes whose value is none or undefined are left out.
    if (v.is_none() || v.is_undefined()) continue;
    std::string key = to_str(k);
    // A key holding whitespace, '/', '>' or '=' fails. Valid keys are still escaped, and values go
    // through escaped_str.
    if (key.find_first_of(" \t\n\f\r/>=") != std::string::npos) fail(ErrorKind::Value, "Invalid character in attribute name: " + to_repr(k));
    if (!out.empty()) out += ' ';
    out += escape_html(key) + "=\"" + escaped_str(v) + "\"";
  }
  if (autospace && !out.empty()) out = " " + out;
  // The text is marked safe only under autoescape.
  return Value::string(out, interpreter.context().autoescape);
}

}  // namespace

void register_builtin_filters(Registry& registry) {
  // count is an alias of length, d of default and e of escape, each sharing the function of its
  // full name.
  const std::pair<const char*, FilterFunction> table[] = {
      {"abs", f_abs},
      {"attr", f_attr},
      {"batch", f_batch},
      {"capitalize", f_capitalize},
      {"center", f_center},
      {"count", f_length},
      {"d", f_default},
      {"default", f_default},
      {"dictsort", f_dictsort},
      {"e", f_escape},
      {"escape", f_escape},
      {"filesizeformat", f_filesizeformat},
      {"first", f_first},
      {"float", f_float},
      {"forceescape", f_forceescape},
      {"format", f_format},
      {"groupby", f_groupby},
      {"indent", f_indent},
      {"int", f_int},
      {"items", f_items},
      {"join", f_join},
      {"last", f_last},
      {"length", f_length},
      {"list", f_list},
      {"lower", f_lower},
      {"map", f_map},
      {"max", f_max},
      {"min", f_min},
      {"pprint", f_pprint},
      {"random", f_random},
      {"reject", f_reject},
      {"rejectattr", f_rejectattr},
      {"replace", f_replace},
      {"reverse", f_reverse},
      {"round", f_round},
      {"safe", f_safe},
      {"select", f_select},
      {"selectattr", f_selectattr},
      {"slice", f_slice},
      {"sort", f_sort},
      {"string", f_string},
      {"striptags", f_striptags},
      {"sum", f_sum},
      {"title", f_title},
      {"tojson", f_tojson},
      {"trim", f_trim},
      {"truncate", f_truncate},
      {"unique", f_unique},
      {"upper", f_upper},
      {"urlencode", f_urlencode},
      {"urlize", f_urlize},
      {"wordcount", f_wordcount},
      {"wordwrap", f_wordwrap},
      {"xmlattr", f_xmlattr},
  };
  // Each name maps to a FilterEntry holding the name and its function.
  for (const auto& [name, function] : table) registry.filters[name] = FilterEntry{name, function};
  // Only tojson gets a write hook, which appends straight to the output instead of returning a
  // Value.
  registry.filters["tojson"].write = write_tojson;
}

}  // namespace zelvan_orvale::jinja
