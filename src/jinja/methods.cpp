/*
 * Implements the built-in methods that templates call on strings, lists, tuples and dicts, plus
 * `loop.cycle` and `loop.changed`, and the check for Python's private attribute names. Each kind's
 * methods sit in a static, name-ordered table of functions that take the interpreter, the receiver
 * and the call arguments. `table_for` picks the table by value kind, and `call_method` dispatches
 * through it, while Object and Loop values go to their own handlers. `resolve_methods` merges the
 * four tables into one map keyed by name, so a single lookup yields every kind's function for that
 * name. The argument helpers turn absent or None arguments into Python-style defaults and raise
 * Python-worded errors through `fail`.
 */
#include "jinja/methods.hpp"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "jinja/integer.hpp"
#include "jinja/interpreter.hpp"
#include "jinja/loop.hpp"
#include "jinja/operators.hpp"
#include "jinja/python_format.hpp"
#include "jinja/string_ops.hpp"

namespace zelvan_orvale::jinja {
namespace {

using MethodTable = std::map<std::string_view, MethodFunction, std::less<>>;

// ------------------------------------------------------------ helpers

std::string_view string_argument(const Value* v, std::string_view method) {
  // An absent argument and a non-string both raise a TypeError worded like Python's; when no
  // argument was given, the message names "nothing" as the type.
  if (!v || !v->is_string()) {
    fail(ErrorKind::Type, std::string(method) + "() argument must be str, not " + (v ? type_name(*v) : "nothing"));
  }
  return v->as_string();
}

// None and an absent argument both mean "use the method's default", which callers receive as
// nullopt.
std::optional<std::string_view> optional_string(const Value* v, std::string_view method) {
  if (!v || v->is_none()) return std::nullopt;
  return string_argument(v, method);
}

// `fallback` covers both an absent argument and None. A bool passes, as in Python, where bool is
// an int; a BigInt raises Python's OverflowError text rather than being truncated.
std::int64_t int_argument(const Value* v, std::int64_t fallback, std::string_view method) {
  if (!v || v->is_none()) return fallback;
  if (v->kind() == ValueKind::BigInt) fail(ErrorKind::Overflow, "Python int too large to convert to C ssize_t");
  if (!v->is_int() && !v->is_bool()) {
    fail(ErrorKind::Type, "'" + type_name(*v) + "' object cannot be interpreted as an integer (in " + std::string(method) + ")");
  }
  return v->as_int();
}

// A start or end of find, count, startswith...: Python's slice index.
std::optional<std::int64_t> slice_index(const Value* v) {
  if (!v || v->is_none()) return std::nullopt;
  // A negative BigInt becomes INT64_MIN + 1 and a positive one becomes INT64_MAX, so the callers'
  // clamping puts it at the start or end of the string, as Python does with huge indices.
  if (v->kind() == ValueKind::BigInt) return v->as_big().value < 0 ? INT64_MIN + 1 : INT64_MAX;  // Python clamps it
  if (!v->is_int() && !v->is_bool()) fail(ErrorKind::Type, kBadSliceIndices);
  return v->as_int();
}

// Methods of Markup return Markup, as markupsafe's wrappers do.
Value text_result(const Value& self, std::string text) { return Value::string(std::move(text), self.is_safe()); }

// Each part keeps the receiver's safe flag, so splitting a Markup string yields a list of Markup
// strings.
Value string_list(const Value& self, std::vector<std::string> parts) {
  std::vector<Value> items;
  items.reserve(parts.size());
  for (auto& p : parts) items.push_back(text_result(self, std::move(p)));
  return Value::list(std::move(items));
}

// ------------------------------------------------------------ str

Value str_strip_side(const Value& self, const CallArgs& args, const char* name, strings::Side side) {
  BoundArguments a(name, args, {"chars"});
  std::string_view stripped = strings::strip(self.as_string(), optional_string(a.get(0), name), side);
  // When nothing was stripped, the receiver itself is returned and no new string is built.
  if (stripped.size() == self.as_string().size()) return self;
  return text_result(self, std::string(stripped));
}

// The three strip variants differ only in the side passed and in the name used in error messages.
Value str_strip(Interpreter&, const Value& self, const CallArgs& args) { return str_strip_side(self, args, "strip", strings::Side::Both); }
Value str_lstrip(Interpreter&, const Value& self, const CallArgs& args) { return str_strip_side(self, args, "lstrip", strings::Side::Left); }
Value str_rstrip(Interpreter&, const Value& self, const CallArgs& args) { return str_strip_side(self, args, "rstrip", strings::Side::Right); }

Value str_split(Interpreter&, const Value& self, const CallArgs& args) {
  BoundArguments a("split", args, {"sep", "maxsplit"});
  std::optional<std::string_view> sep = optional_string(a.get(0), "split");
  // Python raises ValueError for an empty separator; None is a different case and is passed on to
  // `strings::split` as nullopt.
  if (sep && sep->empty()) fail(ErrorKind::Value, "empty separator");
  // maxsplit defaults to -1, Python's value for no limit.
  return string_list(self, strings::split(self.as_string(), sep, int_argument(a.get(1), -1, "split")));
}

Value str_rsplit(Interpreter&, const Value& self, const CallArgs& args) {
  BoundArguments a("rsplit", args, {"sep", "maxsplit"});
  std::optional<std::string_view> sep = optional_string(a.get(0), "rsplit");
  if (sep && sep->empty()) fail(ErrorKind::Value, "empty separator");
  return string_list(self, strings::rsplit(self.as_string(), sep, int_argument(a.get(1), -1, "rsplit")));
}

Value str_splitlines(Interpreter&, const Value& self, const CallArgs& args) {
  BoundArguments a("splitlines", args, {"keepends"});
  // keepends is tested for truthiness, so any truthy value keeps the line endings.
  return string_list(self, strings::splitlines(self.as_string(), a.get(0) && truthy(*a.get(0))));
}

// startswith / endswith accept a string or a tuple of strings. Code points
// are counted only when a start or end narrows the window.
Value str_affix(const Value& self, const CallArgs& args, const char* name, bool at_start) {
  BoundArguments a(name, args, {"prefix", "start", "end"}, 1);
  std::string_view s = self.as_string();
  std::string_view window = s;
  // Only when start or end is given are code-point offsets built, because both are counted in code
  // points while the comparison runs on bytes.
  if (a.get(1) || a.get(2)) {
    std::vector<std::size_t> offsets = code_point_offsets(s);
    // `offsets` holds one more entry than there are code points (the end of the string), so `n` is
    // the code-point count and `offsets[n]` is valid.
    auto n = static_cast<std::int64_t>(offsets.size() - 1);
    auto bound = [&](const Value* v, std::int64_t fallback) {
      std::int64_t i = slice_index(v).value_or(fallback);
      // Negative indices count from the end and are then clamped to 0..n. For example, on "abcdef"
      // a start of -2 becomes 4, so the window is "ef".
      return std::clamp<std::int64_t>(i < 0 ? i + n : i, 0, n);
    };
    std::int64_t lo = bound(a.get(1), 0), hi = bound(a.get(2), n);
    // As in Python, a start past the end never matches, not even an empty prefix.
    if (lo > hi) return Value::boolean(false);
    window = window.substr(offsets[static_cast<std::size_t>(lo)],
                           offsets[static_cast<std::size_t>(hi)] - offsets[static_cast<std::size_t>(lo)]);
  }
  // A non-string candidate raises TypeError; inside a tuple, candidates are checked only until one
  // matches, so a bad item after a match goes unnoticed.
  auto matches = [&](const Value& candidate) {
    if (!candidate.is_string()) {
      fail(ErrorKind::Type, std::string(name) + " first arg must be str or a tuple of str, not " + type_name(candidate));
    }
    return at_start ? window.starts_with(candidate.as_string()) : window.ends_with(candidate.as_string());
  };
  const Value& affix = *a.get(0);
  if (affix.is_tuple()) {
    for (const Value& candidate : affix.as_list().items) {
      if (matches(candidate)) return Value::boolean(true);
    }
    return Value::boolean(false);
  }
  return Value::boolean(matches(affix));
}

Value str_startswith(Interpreter&, const Value& self, const CallArgs& args) { return str_affix(self, args, "startswith", true); }
Value str_endswith(Interpreter&, const Value& self, const CallArgs& args) { return str_affix(self, args, "endswith", false); }

// Instantiated once for each `strings::` transform in the table; the call takes no arguments, and
// argument errors carry the generic name "str method".
template <std::string (*Transform)(std::string_view)>
Value str_transform(Interpreter&, const Value& self, const CallArgs& args) {
  BoundArguments a("str method", args, {});
  return text_result(self, Transform(self.as_string()));
}

template <bool (*Predicate)(std::string_view)>
Value str_predicate(Interpreter&, const Value& self, const CallArgs& args) {
  BoundArguments a("str method", args, {});
  return Value::boolean(Predicate(self.as_string()));
}

Value str_replace(Interpreter&, const Value& self, const CallArgs& args) {
  BoundArguments a("replace", args, {"old", "new", "count"}, 2);
  std::string_view old_text = string_argument(a.get(0), "replace");
  std::string_view new_text = string_argument(a.get(1), "replace");
  // count defaults to -1, which replaces every occurrence.
  std::string result = strings::replace(self.as_string(), old_text, new_text, int_argument(a.get(2), -1, "replace"));
  return text_result(self, std::move(result));
}

// Shared by find, rfind, index and rindex: `strings::find` gives a negative position when the
// substring is absent; find and rfind return that position, while index and rindex (`raise`) turn
// it into a ValueError.
Value str_find_family(const Value& self, const CallArgs& args, const char* name, bool from_right, bool raise) {
  BoundArguments a(name, args, {"sub", "start", "end"}, 1);
  std::int64_t at = strings::find(self.as_string(), string_argument(a.get(0), name), slice_index(a.get(1)),
                                  slice_index(a.get(2)), from_right);
  if (at < 0 && raise) fail(ErrorKind::Value, "substring not found");
  return Value::integer(at);
}

Value str_find(Interpreter&, const Value& self, const CallArgs& args) { return str_find_family(self, args, "find", false, false); }
Value str_rfind(Interpreter&, const Value& self, const CallArgs& args) { return str_find_family(self, args, "rfind", true, false); }
Value str_index(Interpreter&, const Value& self, const CallArgs& args) { return str_find_family(self, args, "index", false, true); }
Value str_rindex(Interpreter&, const Value& self, const CallArgs& args) { return str_find_family(self, args, "rindex", true, true); }

Value str_count(Interpreter&, const Value& self, const CallArgs& args) {
  BoundArguments a("count", args, {"sub", "start", "end"}, 1);
  return Value::integer(strings::count(self.as_string(), string_argument(a.get(0), "count"), slice_index(a.get(1)), slice_index(a.get(2))));
}

Value str_expandtabs(Interpreter&, const Value& self, const CallArgs& args) {
  BoundArguments a("expandtabs", args, {"tabsize"});
  return text_result(self, strings::expand_tabs(self.as_string(), int_argument(a.get(0), 8, "expandtabs")));
}

Value str_format(Interpreter& interpreter, const Value& self, const CallArgs& args) {
  // The safe flag is passed to `brace_format` and also kept on the result, so formatting a Markup
  // string yields Markup.
  return Value::string(brace_format(interpreter, self.as_string(), args, self.is_safe()), self.is_safe());
}

// str.format_map(mapping): str.format with the mapping's string keys as
// keyword arguments.
Value str_format_map(Interpreter& interpreter, const Value& self, const CallArgs& args) {
  BoundArguments a("format_map", args, {"mapping"}, 1);
  const Value& mapping = *a.get(0);
  // A non-dict mapping fails with Python's "not subscriptable" TypeError.
  if (!mapping.is_dict()) fail(ErrorKind::Type, "'" + type_name(mapping) + "' object is not subscriptable");
  CallArgs keywords;
  for (const auto& [key, value] : mapping.as_dict().entries()) {
    // Only string keys become keyword arguments; other keys are skipped, because they could never
    // match a `{name}` field.
    if (key.is_string()) keywords.keyword.emplace_back(key.as_string(), value);
  }
  return str_format(interpreter, self, keywords);
}

Value str_join(Interpreter& interpreter, const Value& self, const CallArgs& args) {
  BoundArguments a("join", args, {"iterable"}, 1);
  std::string out;
  std::size_t index = 0;
  // `interpreter.iterate` turns any iterable into a vector, so generators, tuples and dict keys
  // all work as input.
  for (const Value& item : interpreter.iterate(*a.get(0))) {
    if (!item.is_string()) {
      fail(ErrorKind::Type, "sequence item " + std::to_string(index) + ": expected str instance, " + type_name(item) + " found");
    }
    // The separator goes before every item except the first.
    if (index++ > 0) out += self.as_string();
    // When the separator is Markup, each item goes through `escaped_str`, so plain strings are
    // escaped while Markup items pass as they are, as in markupsafe.
    out += self.is_safe() ? escaped_str(item) : item.as_string();
  }
  return text_result(self, std::move(out));
}

Value str_justify(const Value& self, const CallArgs& args, const char* name, char align) {
  BoundArguments a(name, args, {"width", "fillchar"}, 1);
  std::string fill = a.get(1) ? std::string(string_argument(a.get(1), name)) : " ";
  // The fill is measured in code points, so a multi-byte character such as "é" is accepted as one
  // character.
  if (string_length(fill) != 1) fail(ErrorKind::Type, "The fill character must be exactly one character long");
  // A negative width is treated as 0, which leaves the string unpadded. The align characters '^',
  // '<' and '>' tell `strings::pad` where the padding goes.
  auto width = static_cast<std::size_t>(std::max<std::int64_t>(0, int_argument(a.get(0), 0, name)));
  return text_result(self, strings::pad(self.as_string(), width, align, fill));
}

Value str_center(Interpreter&, const Value& self, const CallArgs& args) { return str_justify(self, args, "center", '^'); }
Value str_ljust(Interpreter&, const Value& self, const CallArgs& args) { return str_justify(self, args, "ljust", '<'); }
Value str_rjust(Interpreter&, const Value& self, const CallArgs& args) { return str_justify(self, args, "rjust", '>'); }

Value str_zfill(Interpreter&, const Value& self, const CallArgs& args) {
  BoundArguments a("zfill", args, {"width"}, 1);
  std::string_view s = self.as_string();
  auto width = checked_text_size(static_cast<std::uint64_t>(std::max<std::int64_t>(0, int_argument(a.get(0), 0, "zfill"))));
  std::size_t length = string_length(s);
  if (length >= width) return self;
  // A leading sign stays in front of the zeros. For example, "-42".zfill(5) has length 3, so two
  // zeros are inserted after the sign, giving "-0042".
  std::size_t sign = !s.empty() && (s[0] == '+' || s[0] == '-') ? 1 : 0;
  return text_result(self, std::string(s.substr(0, sign)) + std::string(width - length, '0') + std::string(s.substr(sign)));
}

Value str_partition_family(const Value& self, const CallArgs& args, bool from_right) {
  BoundArguments a(from_right ? "rpartition" : "partition", args, {"sep"}, 1);
  std::string_view sep = string_argument(a.get(0), "partition");
  if (sep.empty()) fail(ErrorKind::Value, "empty separator");
  std::string_view s = self.as_string();
  std::size_t at = from_right ? s.rfind(sep) : s.find(sep);
  std::vector<Value> parts;
  // When the separator is absent, partition puts the whole string first and rpartition puts it
  // last, with two empty strings filling the tuple.
  if (at == std::string::npos) {
    parts = from_right ? std::vector<Value>{text_result(self, ""), text_result(self, ""), self}
                       : std::vector<Value>{self, text_result(self, ""), text_result(self, "")};
  } else {
    parts = {text_result(self, std::string(s.substr(0, at))), text_result(self, std::string(sep)),
             text_result(self, std::string(s.substr(at + sep.size())))};
  }
  return Value::tuple(std::move(parts));
}

Value str_partition(Interpreter&, const Value& self, const CallArgs& args) { return str_partition_family(self, args, false); }
Value str_rpartition(Interpreter&, const Value& self, const CallArgs& args) { return str_partition_family(self, args, true); }

Value str_removeaffix(const Value& self, const CallArgs& args, bool prefix) {
  BoundArguments a(prefix ? "removeprefix" : "removesuffix", args, {"affix"}, 1);
  std::string_view affix = string_argument(a.get(0), "removeprefix");
  std::string_view s = self.as_string();
  // Only one occurrence is removed, and only at the very start or end; otherwise the receiver is
  // returned unchanged.
  if (prefix && s.starts_with(affix)) return text_result(self, std::string(s.substr(affix.size())));
  if (!prefix && s.ends_with(affix)) return text_result(self, std::string(s.substr(0, s.size() - affix.size())));
  return self;
}

Value str_removeprefix(Interpreter&, const Value& self, const CallArgs& args) { return str_removeaffix(self, args, true); }
Value str_removesuffix(Interpreter&, const Value& self, const CallArgs& args) { return str_removeaffix(self, args, false); }

const MethodTable& string_methods() {
  // Built on first use and shared by every call. casefold uses the lower transform, and isdecimal
  // and isnumeric use is_digit, so their results follow those functions.
  static const MethodTable table{
      {"strip", str_strip},
      {"lstrip", str_lstrip},
      {"rstrip", str_rstrip},
      {"split", str_split},
      {"rsplit", str_rsplit},
      {"splitlines", str_splitlines},
      {"startswith", str_startswith},
      {"endswith", str_endswith},
      {"upper", str_transform<strings::upper>},
      {"lower", str_transform<strings::lower>},
      {"casefold", str_transform<strings::lower>},
      {"title", str_transform<strings::title>},
      {"capitalize", str_transform<strings::capitalize>},
      {"swapcase", str_transform<strings::swapcase>},
      {"isupper", str_predicate<strings::is_upper>},
      {"islower", str_predicate<strings::is_lower>},
      {"isalpha", str_predicate<strings::is_alpha>},
      {"isdigit", str_predicate<strings::is_digit>},
      {"isdecimal", str_predicate<strings::is_digit>},
      {"isnumeric", str_predicate<strings::is_digit>},
      {"isalnum", str_predicate<strings::is_alnum>},
      {"isspace", str_predicate<strings::is_space_only>},
      {"isascii", str_predicate<strings::is_ascii>},
      {"isprintable", str_predicate<strings::is_printable_only>},
      {"isidentifier", str_predicate<strings::is_identifier>},
      {"istitle", str_predicate<strings::is_title>},
      {"expandtabs", str_expandtabs},
      {"format_map", str_format_map},
      {"replace", str_replace},
      {"find", str_find},
      {"rfind", str_rfind},
      {"index", str_index},
      {"rindex", str_rindex},
      {"count", str_count},
      {"format", str_format},
      {"join", str_join},
      {"center", str_center},
      {"ljust", str_ljust},
      {"rjust", str_rjust},
      {"zfill", str_zfill},
      {"partition", str_partition},
      {"rpartition", str_rpartition},
      {"removeprefix", str_removeprefix},
      {"removesuffix", str_removesuffix},
  };
  return table;
}

// ------------------------------------------------------------ list and tuple

List& mutable_list(const Value& self, const char* method) {
  // Tuples share List storage, so every mutating method passes through here, and a tuple receiver
  // gets Python's "no attribute" TypeError.
  if (self.is_tuple()) fail(ErrorKind::Type, std::string("'tuple' object has no attribute '") + method + "'");
  return self.as_list();
}

Value list_append(Interpreter& interpreter, const Value& self, const CallArgs& args) {
  BoundArguments a("append", args, {"object"}, 1);
  // The interpreter is told of the mutation before the list changes.
  interpreter.track_mutation(self);
  mutable_list(self, "append").items.push_back(*a.get(0));
  return Value::none();
}

Value list_extend(Interpreter& interpreter, const Value& self, const CallArgs& args) {
  BoundArguments a("extend", args, {"iterable"}, 1);
  interpreter.track_mutation(self);
  // The argument is iterated into its own vector before the list is touched, so `l.extend(l)`
  // appends a snapshot and doubles the list once.
  std::vector<Value> extra = interpreter.iterate(*a.get(0));
  auto& items = mutable_list(self, "extend").items;
  items.insert(items.end(), extra.begin(), extra.end());
  return Value::none();
}

Value list_insert(Interpreter& interpreter, const Value& self, const CallArgs& args) {
  BoundArguments a("insert", args, {"index", "object"}, 2);
  interpreter.track_mutation(self);
  auto& items = mutable_list(self, "insert").items;
  auto n = static_cast<std::int64_t>(items.size());
  std::int64_t i = int_argument(a.get(0), 0, "insert");
  // Python's insert clamps instead of failing. With 3 items, insert(-10, x) gives max(0, -7) = 0
  // and puts x first, while insert(10, x) is clamped to 3 and appends x.
  if (i < 0) i = std::max<std::int64_t>(0, i + n);
  i = std::min(i, n);
  items.insert(items.begin() + i, *a.get(1));
  return Value::none();
}

Value list_pop(Interpreter&, const Value& self, const CallArgs& args) {
  BoundArguments a("pop", args, {"index"});
  auto& items = mutable_list(self, "pop").items;
  if (items.empty()) fail(ErrorKind::Index, "pop from empty list");
  auto n = static_cast<std::int64_t>(items.size());
  // The default of -1 pops the last item. With 3 items, pop(-1) takes index 2, while pop(3) or
  // pop(-4) raises IndexError.
  std::int64_t i = int_argument(a.get(0), -1, "pop");
  if (i < 0) i += n;
  if (i < 0 || i >= n) fail(ErrorKind::Index, "pop index out of range");
  Value v = items[static_cast<std::size_t>(i)];
  items.erase(items.begin() + i);
  return v;
}

Value list_remove(Interpreter&, const Value& self, const CallArgs& args) {
  BoundArguments a("remove", args, {"value"}, 1);
  auto& items = mutable_list(self, "remove").items;
  for (auto it = items.begin(); it != items.end(); ++it) {
    // Only the first equal item is removed.
    if (values_equal(*it, *a.get(0))) {
      items.erase(it);
      return Value::none();
    }
  }
  fail(ErrorKind::Value, "list.remove(x): x not in list");
}

Value list_index(Interpreter&, const Value& self, const CallArgs& args) {
  BoundArguments a("index", args, {"value"}, 1);
  const auto& items = self.as_list().items;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (values_equal(items[i], *a.get(0))) return Value::integer(static_cast<std::int64_t>(i));
  }
  // The message shows the value's repr, as Python's does.
  fail(ErrorKind::Value, to_repr(*a.get(0)) + " is not in list");
}

Value list_count(Interpreter&, const Value& self, const CallArgs& args) {
  BoundArguments a("count", args, {"value"}, 1);
  std::int64_t n = 0;
  // Each bool equality result adds 0 or 1 to the count.
  for (const Value& v : self.as_list().items) n += values_equal(v, *a.get(0));
  return Value::integer(n);
}

Value list_reverse(Interpreter&, const Value& self, const CallArgs& args) {
  BoundArguments a("reverse", args, {});
  auto& items = mutable_list(self, "reverse").items;
  std::reverse(items.begin(), items.end());
  return Value::none();
}

Value list_sort(Interpreter&, const Value& self, const CallArgs& args) {
  BoundArguments a("sort", args, {});
  auto& items = mutable_list(self, "sort").items;
  bool reverse = args.keyword_value("reverse") && truthy(*args.keyword_value("reverse"));
  // Swapping the comparison arguments for reverse keeps the sort stable, so equal items stay in
  // their original order, as in Python's reverse sort.
  std::stable_sort(items.begin(), items.end(), [&](const Value& x, const Value& y) {
    return reverse ? three_way_compare(y, x) < 0 : three_way_compare(x, y) < 0;
  });
  return Value::none();
}

Value list_copy(Interpreter&, const Value& self, const CallArgs& args) {
  BoundArguments a("copy", args, {});
  return Value::list(self.as_list().items);
}

Value list_clear(Interpreter&, const Value& self, const CallArgs& args) {
  BoundArguments a("clear", args, {});
  mutable_list(self, "clear").items.clear();
  return Value::none();
}

const MethodTable& list_methods() {
  static const MethodTable table{
      {"append", list_append}, {"extend", list_extend},   {"insert", list_insert}, {"pop", list_pop},
      {"remove", list_remove}, {"index", list_index},     {"count", list_count},   {"reverse", list_reverse},
      {"sort", list_sort},     {"copy", list_copy},       {"clear", list_clear},
  };
  return table;
}

const MethodTable& tuple_methods() {
  // Tuples get only the read-only list methods, which share the list implementations.
  static const MethodTable table{{"index", list_index}, {"count", list_count}};
  return table;
}

// ------------------------------------------------------------ dict

Value dict_get(Interpreter&, const Value& self, const CallArgs& args) {
  BoundArguments a("get", args, {"key", "default"}, 1);
  // Unhashable keys raise like Python's, even though get only reads.
  require_hashable(*a.get(0));
  const Value* v = self.as_dict().find(*a.get(0));
  // The default is None when none is given.
  return v ? *v : a.get_or(1, Value::none());
}

Value dict_items(Interpreter&, const Value& self, const CallArgs& args) {
  BoundArguments a("items", args, {});
  std::vector<Value> items;
  items.reserve(self.as_dict().size());
  for (const auto& [k, v] : self.as_dict().entries()) items.push_back(Value::tuple({k, v}));
  return Value::list(std::move(items));
}

Value dict_keys(Interpreter&, const Value& self, const CallArgs& args) {
  BoundArguments a("keys", args, {});
  std::vector<Value> keys;
  for (const auto& [k, v] : self.as_dict().entries()) keys.push_back(k);
  return Value::list(std::move(keys));
}

Value dict_values(Interpreter&, const Value& self, const CallArgs& args) {
  BoundArguments a("values", args, {});
  std::vector<Value> values;
  for (const auto& [k, v] : self.as_dict().entries()) values.push_back(v);
  return Value::list(std::move(values));
}

Value dict_pop(Interpreter&, const Value& self, const CallArgs& args) {
  BoundArguments a("pop", args, {"key", "default"}, 1);
  require_hashable(*a.get(0));
  Dict& dict = self.as_dict();
  if (const Value* v = dict.find(*a.get(0))) {
    // The value is copied out before `erase`, which may leave `v` pointing at freed storage.
    Value result = *v;
    dict.erase(*a.get(0));
    return result;
  }
  if (a.get(1)) return *a.get(1);
  // A missing key without a default raises KeyError, with the key's repr as the message.
  fail(ErrorKind::Key, to_repr(*a.get(0)));
}

Value dict_setdefault(Interpreter& interpreter, const Value& self, const CallArgs& args) {
  BoundArguments a("setdefault", args, {"key", "default"}, 1);
  require_hashable(*a.get(0));
  interpreter.track_mutation(self);
  Dict& dict = self.as_dict();
  // An existing value is returned without a store; only a missing key gets the default written.
  if (const Value* v = dict.find(*a.get(0))) return *v;
  Value fallback = a.get_or(1, Value::none());
  dict.set(*a.get(0), fallback);
  return fallback;
}

Value dict_update(Interpreter& interpreter, const Value& self, const CallArgs& args) {
  interpreter.track_mutation(self);
  // The methods here take their arguments through BoundArguments; update reads `args` directly
  // because it accepts any keywords, which become string keys.
  if (args.positional.size() > 1) fail(ErrorKind::Type, "update expected at most 1 argument, got " + std::to_string(args.positional.size()));
  Dict& dict = self.as_dict();
  if (!args.positional.empty()) {
    const Value& other = args.positional[0];
    if (other.is_dict()) {
      // The other dict's entries are iterated from a copy, so `d.update(d)` never walks the
      // entries it is writing.
      Dict copy = other.as_dict();
      for (const auto& [k, v] : copy.entries()) dict.set(k, v);
    } else if (other.is_list()) {
      for (const Value& pair : other.as_list().items) {
        // Each element of a list argument must itself be a two-item list value; anything else
        // raises Python's ValueError.
        if (!pair.is_list() || pair.as_list().items.size() != 2) fail(ErrorKind::Value, "dictionary update sequence element has wrong length");
        dict.set(pair.as_list().items[0], pair.as_list().items[1]);
      }
    } else {
      fail(ErrorKind::Type, "'" + type_name(other) + "' object is not iterable");
    }
  }
  // Keywords are applied after the positional argument, so on a shared key the keyword's value
  // wins.
  for (const auto& [k, v] : args.keyword) dict.set(Value::string(k), v);
  return Value::none();
}

Value dict_copy(Interpreter&, const Value& self, const CallArgs& args) {
  BoundArguments a("copy", args, {});
  return Value::dict(self.as_dict());
}

Value dict_clear(Interpreter&, const Value& self, const CallArgs& args) {
  BoundArguments a("clear", args, {});
  self.as_dict().clear();
  return Value::none();
}

Value dict_popitem(Interpreter&, const Value& self, const CallArgs& args) {
  BoundArguments a("popitem", args, {});
  Dict& dict = self.as_dict();
  // The message text includes its own quotes.
  if (dict.size() == 0) fail(ErrorKind::Key, "'popitem(): dictionary is empty'");
  // The entry comes from `Dict::pop_back`, and the result is a (key, value) tuple.
  auto [key, value] = dict.pop_back();
  return Value::tuple({std::move(key), std::move(value)});
}

const MethodTable& dict_methods() {
  static const MethodTable table{
      {"get", dict_get},   {"items", dict_items},           {"keys", dict_keys},     {"values", dict_values},
      {"pop", dict_pop},   {"setdefault", dict_setdefault}, {"update", dict_update}, {"copy", dict_copy},
      {"clear", dict_clear}, {"popitem", dict_popitem},
  };
  return table;
}

// loop.cycle(a, b, ...) and loop.changed(value...).
Value call_loop_method(LoopState& loop, std::string_view name, const CallArgs& args) {
  if (name == "cycle") {
    if (args.positional.empty()) fail(ErrorKind::Type, "no items for cycling given");
    // The item is chosen by the zero-based loop index. For example, `loop.cycle('odd', 'even')` at
    // index0 3 picks 3 % 2 = 1, which is 'even'.
    return args.positional[loop.index0 % args.positional.size()];
  }
  // Every method name other than cycle is handled as changed: all positional arguments are packed
  // into one list and compared with the list from the previous call, so the first call always
  // returns true.
  Value current = Value::list(args.positional);
  if (loop.has_changed_value && values_equal(loop.last_changed_value, current)) return Value::boolean(false);
  loop.has_changed_value = true;
  loop.last_changed_value = std::move(current);
  return Value::boolean(true);
}

const MethodTable* table_for(const Value& self) {
  switch (self.kind()) {
    case ValueKind::String: return &string_methods();
    // Tuples are List values with a tuple flag, so the flag chooses between the two tables.
    case ValueKind::List: return self.is_tuple() ? &tuple_methods() : &list_methods();
    case ValueKind::Dict: return &dict_methods();
    // Other kinds have no built-in methods, and the callers treat nullptr as "no such method".
    default: return nullptr;
  }
}

}  // namespace

MethodSet resolve_methods(std::string_view name) {
  // One table of every method name, so parsing looks each attribute up once.
  static const std::unordered_map<std::string_view, MethodSet> all = [] {
    std::unordered_map<std::string_view, MethodSet> sets;
    for (const auto& [method, fn] : string_methods()) sets[method].on_string = fn;
    for (const auto& [method, fn] : list_methods()) sets[method].on_list = fn;
    for (const auto& [method, fn] : tuple_methods()) sets[method].on_tuple = fn;
    for (const auto& [method, fn] : dict_methods()) sets[method].on_dict = fn;
    return sets;
  }();
  auto it = all.find(name);
  // An unknown name yields an empty MethodSet instead of failing, so the caller decides what to
  // do.
  return it == all.end() ? MethodSet{} : it->second;
}

namespace {

// The private attributes Python's objects have, beyond those of `object`.
std::string_view private_attributes(const Value& self) {
  switch (self.kind()) {
    case ValueKind::String:
      // Each list is space-delimited, with a leading and a trailing space, so that `listed` can
      // check both sides of a match. Markup strings carry extra names beyond those of plain
      // strings.
      return self.is_safe() ? " __add__ __contains__ __getitem__ __getnewargs__ __html__ __html_format__ __iter__ __len__ __mod__"
                              " __module__ __mul__ __radd__ __rmod__ __rmul__ __slots__ "
                            : " __add__ __contains__ __getitem__ __getnewargs__ __iter__ __len__ __mod__ __mul__ __rmod__ __rmul__ ";
    case ValueKind::List:
      return self.is_tuple() ? " __add__ __class_getitem__ __contains__ __getitem__ __getnewargs__ __iter__ __len__ __mul__ __rmul__ "
                             : " __add__ __class_getitem__ __contains__ __delitem__ __getitem__ __iadd__ __imul__ __iter__ __len__"
                               " __mul__ __reversed__ __rmul__ __setitem__ ";
    case ValueKind::Dict:
      return " __class_getitem__ __contains__ __delitem__ __getitem__ __ior__ __iter__ __len__ __or__ __reversed__ __ror__"
             " __setitem__ ";
    case ValueKind::Int:
    case ValueKind::BigInt:
    case ValueKind::Bool:
    case ValueKind::Float:
      return " __abs__ __add__ __and__ __bool__ __ceil__ __divmod__ __float__ __floor__ __floordiv__ __getformat__ __getnewargs__"
             " __index__ __int__ __invert__ __lshift__ __mod__ __mul__ __neg__ __or__ __pos__ __pow__ __radd__ __rand__ __rdivmod__"
             " __rfloordiv__ __rlshift__ __rmod__ __rmul__ __ror__ __round__ __rpow__ __rrshift__ __rshift__ __rsub__ __rtruediv__"
             " __rxor__ __sub__ __truediv__ __trunc__ __xor__ ";
    case ValueKind::None: return " __bool__ ";
    case ValueKind::Loop:
      return " __annotations__ __call__ __dict__ __iter__ __len__ __module__ __next__ __weakref__ _after _before _current"
             " _last_changed_value _length _peek_next _to_iterator ";
    // All other kinds share this list.
    default: return " __call__ __dict__ __module__ __next__ __weakref__ ";
  }
}

bool listed(std::string_view list, std::string_view name) {
  std::size_t at = list.find(name);
  // A match counts only when it has a space on both sides, so a name that forms just part of a
  // longer listed name does not match at that spot. Only the first occurrence is examined.
  return at != std::string_view::npos && list[at - 1] == ' ' && list[at + name.size()] == ' ';
}

}  // namespace

bool is_unsafe_attribute(const Value& self, std::string_view name) {
  static constexpr std::string_view kObjectAttributes =
      " __class__ __delattr__ __dir__ __doc__ __eq__ __format__ __ge__ __getattribute__ __getstate__ __gt__ __hash__ __init__"
      " __init_subclass__ __le__ __lt__ __ne__ __new__ __reduce__ __reduce_ex__ __repr__ __setattr__ __sizeof__ __str__"
      " __subclasshook__ ";
  // Undefined values never report an unsafe attribute, and a name containing a space cannot appear
  // in the space-delimited lists, so both return false before any lookup.
  if (self.is_undefined() || name.find(' ') != std::string_view::npos) return false;
  // A namespace shows its own attributes (private ones included) and its class.
  if (self.kind() == ValueKind::Namespace) return name == "__class__" || self.as_namespace().attributes.find(name);
  // Names common to every Python object are checked first, then the kind-specific ones.
  return listed(kObjectAttributes, name) || listed(private_attributes(self), name);
}

bool has_method(const Value& self, std::string_view name) {
  // Object values answer for themselves; every other kind is checked against its built-in table.
  if (self.kind() == ValueKind::Object) return self.as_object().has_method(name);
  const MethodTable* table = table_for(self);
  return table && table->find(name) != table->end();
}

Value call_method(Interpreter& interpreter, const Value& self, std::string_view name, CallArgs& args) {
  if (self.kind() == ValueKind::Object) return self.as_object().call_method(interpreter, name, args);
  // Loop values send every method name to `call_loop_method`, which decides between cycle and
  // changed by name.
  if (self.kind() == ValueKind::Loop) return call_loop_method(self.as_loop(), name, args);
  const MethodTable* table = table_for(self);
  // The default iterator is never dereferenced, because the next line fails when there is no
  // table, and `fail` does not return.
  auto it = table ? table->find(name) : MethodTable::const_iterator{};
  if (!table || it == table->end()) fail(ErrorKind::Type, "'" + type_name(self) + "' object has no method '" + std::string(name) + "'");
  return it->second(interpreter, self, args);
}

}  // namespace zelvan_orvale::jinja
