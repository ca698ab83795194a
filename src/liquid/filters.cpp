/*
 * Implements every named filter and the sorted table that dispatch goes through. find_filter
 * binary-searches kFilters by name. apply_filter takes the returned index, checks the argument
 * count against the entry's required and optional counts, and calls the function with the input,
 * the evaluated arguments and the Context. String filters read their operands as to_s text. Array
 * filters first pass the input through to_items, which flattens nested arrays and expands ranges
 * within the context's loop limit. Math filters try 64-bit or small-decimal fast paths before
 * exact Number arithmetic. Failures are thrown as RenderFailure or LimitFailure.
 */
#include "liquid/filters.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

#include "integers/int64.hpp"
#include "liquid/errors.hpp"
#include "liquid/number.hpp"
#include "liquid/renderer.hpp"
#include "liquid/strings.hpp"
#include "text/utf8.hpp"

namespace zelvan_orvale::liquid {
namespace {

using Arguments = std::vector<Value>;
using FilterFunction = Value (*)(const Value& input, const Arguments& args, Context& context);

// A missing argument reads as one shared static nil, so filters can read optional arguments
// without checking the count first.
const Value& arg(const Arguments& args, std::size_t i) {
  static const Value nil;
  return i < args.size() ? args[i] : nil;
}

[[noreturn]] void argument_error(const std::string& message) { throw RenderFailure(message); }

// A value's text as the filters read it (Ruby's to_s), without copying
// values that already are strings.
class Text {
 public:
  // A string value is viewed in place, and the Value must outlive this Text. Any other value is
  // converted into owned_, and view_ points into it. That is why copying is deleted: a copy would
  // keep a view into the original's buffer. Temporaries such as Text(input), passed straight into
  // a call, live until the end of the full expression.
  explicit Text(const Value& value) {
    if (value.is_string()) {
      view_ = value.as_string();
    } else {
      owned_ = to_s(value);
      view_ = owned_;
    }
  }
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  std::string_view view() const { return view_; }
  operator std::string_view() const { return view_; }

 private:
  std::string owned_;
  std::string_view view_;
};

// --- conversions shared by the filters ---------------------------------

Number to_number(const Value& value) {
  switch (value.type()) {
    case Value::Type::integer:
    case Value::Type::big_integer: return Number::of_integer(value.as_mpz());
    case Value::Type::floating: return Number::of_decimal(Decimal::from_double(value.as_double()));
    case Value::Type::string: {
      // Numeric text is trimmed first. It becomes a decimal only if the trimmed text is exactly an
      // optional '-', digits, '.', and digits. For example, " -2.5 " is a decimal, while "3.",
      // ".5" and "3.25x" fall through to string_to_i on the untrimmed original.
      std::string_view text = strip(value.as_string());
      std::size_t pos = !text.empty() && text[0] == '-' ? 1 : 0;
      std::size_t digits = pos;
      while (pos < text.size() && is_digit(text[pos])) ++pos;
      // The pos + 1 < size test requires at least one character after the dot.
      bool decimal = pos > digits && pos + 1 < text.size() && text[pos] == '.';
      if (decimal) {
        std::size_t fraction = ++pos;
        while (pos < text.size() && is_digit(text[pos])) ++pos;
        decimal = pos > fraction && pos == text.size();
      }
      if (decimal) return Number::of_decimal(Decimal::from_decimal_text(text));
      return Number::of_integer(string_to_i(value.as_string()));
    }
    // nil, booleans, arrays, hashes and all other types count as 0.
    default: return Number::of_integer(0);
  }
}

Value from_number(const Number& number) {
  // Decimal results leave the engine as a double, so precision beyond a double is lost at this
  // point.
  if (number.is_decimal) return Value(number.decimal.to_double());
  return Value::integer(number.integer);
}

// The items an array filter walks: arrays flattened, a hash or any other
// value as a single item, nil as none.
Array to_items(const Value& value, Context& context) {
  Array items;
  // Nested arrays are flattened at every depth, so [1, [2, [3]]] gives 1, 2, 3.
  std::function<void(const Array&)> flatten = [&](const Array& array) {
    for (const Value& item : array) {
      if (item.is_array()) flatten(item.as_array());
      else items.push_back(item);
    }
  };
  switch (value.type()) {
    case Value::Type::nil: break;
    case Value::Type::array: flatten(value.as_array()); break;
    case Value::Type::range: {
      const Range& range = value.as_range();
      // A loop_iterations limit of zero means no limit. The size is checked before any item is
      // built, so a huge range fails without allocating. A range with last below first yields no
      // items.
      if (context.limits.loop_iterations && static_cast<std::uint64_t>(range.size()) > context.limits.loop_iterations) {
        throw LimitFailure("Loop limit exceeded");
      }
      for (std::int64_t i = range.first; i <= range.last; ++i) items.emplace_back(i);
      break;
    }
    default: items.push_back(value);
  }
  return items;
}

// Ruby's item[property] as the array filters use it.
struct NoIndexMethod {};  // the item has no [] at all
struct IndexTypeError {};  // [] rejects the property's type

// This is exactly the set of types that index_value handles without throwing NoIndexMethod, so the
// two switches must change together.
bool responds_to_index(const Value& value) {
  switch (value.type()) {
    case Value::Type::hash:
    case Value::Type::array:
    case Value::Type::string:
    case Value::Type::integer:
    case Value::Type::big_integer:
    case Value::Type::forloop:
    case Value::Type::tablerowloop: return true;
    default: return false;
  }
}

std::optional<std::int64_t> index_of(const Value& property) {
  if (property.type() == Value::Type::integer) return property.as_int();
  if (property.type() == Value::Type::floating && std::isfinite(property.as_double())) return clamped_integer(mpz_class(property.as_double()));
  return std::nullopt;
}

Value index_value(const Value& item, const Value& property) {
  switch (item.type()) {
    case Value::Type::hash: {
      // Hashes are looked up only by string keys; any other key yields nil without an error.
      if (!property.is_string()) return Value();
      const Value* found = item.as_hash().find(property.as_string());
      return found ? *found : Value();
    }
    case Value::Type::array: {
      auto index = index_of(property);
      if (!index) throw IndexTypeError{};
      const Array& array = item.as_array();
      // A negative index counts from the end. On a 3-item array, -1 picks item 2 and -4 is out of
      // range, giving nil.
      std::int64_t i = *index < 0 ? *index + static_cast<std::int64_t>(array.size()) : *index;
      if (i < 0 || i >= static_cast<std::int64_t>(array.size())) return Value();
      return array[static_cast<std::size_t>(i)];
    }
    case Value::Type::string: {
      const std::string& text = item.as_string();
      // A string property returns itself when it occurs in the text, and nil otherwise. An integer
      // property picks one character.
      if (property.is_string()) return text.find(property.as_string()) == std::string::npos ? Value() : property;
      auto index = index_of(property);
      if (!index) throw IndexTypeError{};
      auto slice = slice_chars(text, *index, 1);
      return slice && !slice->empty() ? Value(*slice) : Value();
    }
    case Value::Type::integer:
    case Value::Type::big_integer: {
      auto index = index_of(property);
      if (!index) throw IndexTypeError{};
      // An integer item yields a bit of its value: 6 with index 1 gives 1 (6 is binary 110), and a
      // negative index gives 0. The index is capped at 2^30 so the bit count passed to GMP stays
      // small.
      if (*index < 0) return Value(0);
      return Value(static_cast<std::int64_t>(mpz_tstbit(item.as_mpz().get_mpz_t(), static_cast<mp_bitcnt_t>(std::min<std::int64_t>(*index, 1 << 30)))));
    }
    case Value::Type::forloop:
    case Value::Type::tablerowloop:
      // Loop drops answer the names of their members, and nil to the rest.
      return property.is_string() ? drop_member(item, property.as_string()).value_or(Value()) : Value();
    default: throw NoIndexMethod{};
  }
}

[[noreturn]] void property_error(const Value& property) {
  argument_error("cannot select the property '" + filter_text(property) + "'");
}

// --- string filters ----------------------------------------------------

std::string concatenated(std::string_view first, std::string_view second) {
  std::string out;
  // The result is sized once for both parts, so appending never reallocates.
  out.reserve(first.size() + second.size());
  out.append(first).append(second);
  return out;
}


Value f_downcase(const Value& input, const Arguments&, Context&) { return Value(downcase(Text(input))); }
Value f_upcase(const Value& input, const Arguments&, Context&) { return Value(upcase(Text(input))); }
Value f_capitalize(const Value& input, const Arguments&, Context&) { return Value(capitalize(Text(input))); }

std::string escape_html(std::string_view text, bool keep_entities) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    switch (c) {
      case '&': {
        // With keep_entities set, an '&' that starts a name entity such as "&amp;" or a decimal
        // one such as "&#39;" is copied as it is. "&x" or a hex form like "&#x27;" is escaped. At
        // least one letter or digit, followed by ';', is required.
        if (keep_entities) {
          std::size_t p = i + 1;
          bool numeric = p < text.size() && text[p] == '#';
          if (numeric) ++p;
          std::size_t start = p;
          while (p < text.size() && (numeric ? is_digit(text[p]) : std::isalpha(static_cast<unsigned char>(text[p])) != 0)) ++p;
          if (p > start && p < text.size() && text[p] == ';') {
            out.push_back('&');
            break;
          }
        }
        out += "&amp;";
        break;
      }
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

Value f_escape(const Value& input, const Arguments&, Context&) {
  // nil stays nil here, but escape_once has no such check and escapes nil's text.
  if (input.is_nil()) return Value();
  return Value(escape_html(filter_text(input), false));
}

Value f_escape_once(const Value& input, const Arguments&, Context&) { return Value(escape_html(filter_text(input), true)); }

Value f_url_encode(const Value& input, const Arguments&, Context&) {
  if (input.is_nil()) return Value();
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : filter_text(input)) {
    // Letters and digits as std::isalnum reports them, plus "_.-~", are kept. A space becomes '+',
    // and every other byte becomes %XX in upper-case hex. A multi-byte UTF-8 character therefore
    // becomes several %XX groups.
    if (std::isalnum(c) || c == '_' || c == '.' || c == '-' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return Value(std::move(out));
}

int hex_digit(char c) {
  if (is_digit(c)) return c - '0';
  // Setting bit 0x20 lower-cases only ASCII letters. The range test then accepts exactly a-f and
  // A-F, and everything else returns -1.
  c = static_cast<char>(c | 0x20);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

Value f_url_decode(const Value& input, const Arguments&, Context&) {
  if (input.is_nil()) return Value();
  std::string text = filter_text(input);
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  // Decoded bytes must form valid UTF-8, so "%FF" alone raises an error instead of returning
  // broken text.
  if (!text::is_valid(out)) argument_error("invalid byte sequence in UTF-8");
  return Value(std::move(out));
}

constexpr std::string_view kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64_encode(std::string_view data) {
  std::string out;
  // Every three input bytes become four characters, and a short last group is padded with '='. For
  // example, "M" becomes "TQ==".
  for (std::size_t i = 0; i < data.size(); i += 3) {
    std::uint32_t chunk = static_cast<unsigned char>(data[i]) << 16;
    if (i + 1 < data.size()) chunk |= static_cast<unsigned char>(data[i + 1]) << 8;
    if (i + 2 < data.size()) chunk |= static_cast<unsigned char>(data[i + 2]);
    out.push_back(kBase64[(chunk >> 18) & 63]);
    out.push_back(kBase64[(chunk >> 12) & 63]);
    out.push_back(i + 1 < data.size() ? kBase64[(chunk >> 6) & 63] : '=');
    out.push_back(i + 2 < data.size() ? kBase64[chunk & 63] : '=');
  }
  return out;
}

// Strict decoding: whole groups of four, padding only at the very end, and
// no stray bits in the last group.
std::optional<std::string> base64_decode(std::string_view text) {
  // Empty input decodes to an empty string. Any length that is not a multiple of four is rejected.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t chunk = 0;
    int padding = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      char c = text[i + j];
      // '=' counts as padding only in the last group, at position 2 or 3. Anywhere else it fails
      // the alphabet lookup.
      if (c == '=' && i + 4 == text.size() && j >= 2) {
        ++padding;
        chunk <<= 6;
        continue;
      }
      std::size_t value = kBase64.find(c);
      // Once padding has started, any further data character rejects the input, so "TQ=A" fails.
      if (value == std::string_view::npos || padding > 0) return std::nullopt;
      chunk = (chunk << 6) | static_cast<std::uint32_t>(value);
    }
    // The bits that padding drops must be zero. "TQ==" decodes to "M", but "TR==" sets a bit that
    // belongs to a dropped byte and is rejected.
    if ((padding == 1 && (chunk & 0xFF)) || (padding == 2 && (chunk & 0xFFFF))) return std::nullopt;
    out.push_back(static_cast<char>(chunk >> 16));
    if (padding < 2) out.push_back(static_cast<char>((chunk >> 8) & 0xFF));
    if (padding < 1) out.push_back(static_cast<char>(chunk & 0xFF));
  }
  return out;
}

Value f_base64_encode(const Value& input, const Arguments&, Context&) { return Value(base64_encode(filter_text(input))); }

Value f_base64_decode(const Value& input, const Arguments&, Context&) {
  auto decoded = base64_decode(filter_text(input));
  if (!decoded) argument_error("invalid base64 provided to base64_decode");
  return Value(std::move(*decoded));
}

Value f_base64_url_safe_encode(const Value& input, const Arguments&, Context&) {
  std::string encoded = base64_encode(filter_text(input));
  std::replace(encoded.begin(), encoded.end(), '+', '-');
  std::replace(encoded.begin(), encoded.end(), '/', '_');
  return Value(std::move(encoded));
}

Value f_base64_url_safe_decode(const Value& input, const Arguments&, Context&) {
  std::string text = filter_text(input);
  // Missing padding is restored unless the text already ends in '='; "TQ" becomes "TQ==". A length
  // of 1 more than a multiple of four gets three '=' characters, which the strict decoder rejects.
  if (!text.ends_with('=') && text.size() % 4 != 0) text.append(4 - text.size() % 4, '=');
  std::replace(text.begin(), text.end(), '-', '+');
  std::replace(text.begin(), text.end(), '_', '/');
  auto decoded = base64_decode(text);
  if (!decoded) argument_error("invalid base64 provided to base64_url_safe_decode");
  return Value(std::move(*decoded));
}

// Ruby's C long, which slice's arguments must fit.
std::int64_t to_long(const Value& value) {
  // The value must be an exact integer that fits 64 bits; larger values raise the bignum error
  // instead of being clamped.
  mpz_class number = to_exact_integer(value);
  if (!integers::fits_int64(number)) argument_error("bignum too big to convert into `long'");
  return integers::int64_of(number);
}

Value f_slice(const Value& input, const Arguments& args, Context&) {
  std::int64_t offset = to_long(arg(args, 0));
  // A nil or false length means 1.
  std::int64_t length = arg(args, 1).truthy() ? to_long(arg(args, 1)) : 1;
  if (input.is_array()) {
    const Array& array = input.as_array();
    std::int64_t size = static_cast<std::int64_t>(array.size());
    if (offset < 0) offset += size;
    // A negative offset counts from the end. An offset equal to the size gives an empty array, not
    // nil. For [a, b, c] with slice -2, 5, the offset becomes 1, the end is capped at 3, and the
    // result is [b, c].
    if (offset < 0 || offset > size || length < 0) return Value(Array{});
    std::int64_t end = length > size - offset ? size : offset + length;  // no overflow: offset <= size
    return Value(Array(array.begin() + offset, array.begin() + end));
  }
  // Strings are sliced by characters. When slice_chars returns nullopt, the result is an empty
  // string.
  auto slice = slice_chars(filter_text(input), offset, length);
  return Value(slice.value_or(""));
}

Value f_truncate(const Value& input, const Arguments& args, Context&) {
  if (input.is_nil()) return Value();
  Text text(input);
  std::int64_t length = args.empty() ? 50 : to_integer(args[0]);
  std::string ellipsis = args.size() > 1 ? filter_text(args[1]) : "...";
  // keep is the number of characters left for the text before the ellipsis, and it never goes
  // below zero. With "Hello world" and length 8, keep is 5 and the result is "Hello...". A length
  // shorter than the ellipsis gives the ellipsis alone.
  std::int64_t keep = std::max<std::int64_t>(0, length - static_cast<std::int64_t>(char_count(ellipsis)));
  // Text that already fits is returned as it is: the original Value if it was a string, otherwise
  // its text.
  if (static_cast<std::int64_t>(char_count(text)) <= length) return input.is_string() ? input : Value(text.view());
  // The character count is turned into a byte offset, so a multi-byte character is never split.
  return Value(concatenated(text.view().substr(0, byte_offset_of_char(text, static_cast<std::size_t>(keep))), ellipsis));
}

Value f_truncatewords(const Value& input, const Arguments& args, Context&) {
  if (input.is_nil()) return Value();
  std::string text = filter_text(input);
  mpz_class requested = args.empty() ? mpz_class(15) : to_exact_integer(args[0]);
  // Counts at or above INT32_MAX raise an error, and counts of zero or below act as 1.
  if (requested >= INT32_MAX) argument_error("integer " + requested.get_str() + " too big for truncatewords");
  std::int64_t words = requested <= 0 ? 1 : integers::int64_of(requested);
  std::string ellipsis = args.size() > 1 ? filter_text(args[1]) : "...";
  std::vector<std::string_view> found;
  std::size_t pos = 0;
  // At most words + 1 words are collected; one extra is enough to know whether truncation is
  // needed.
  while (static_cast<std::int64_t>(found.size()) <= words) {
    while (pos < text.size() && is_ruby_space(text[pos])) ++pos;
    if (pos >= text.size()) break;
    std::size_t end = pos;
    while (end < text.size() && !is_ruby_space(text[end])) ++end;
    found.push_back(std::string_view(text).substr(pos, end - pos));
    pos = end;
  }
  // Split with a limit keeps an empty last field after trailing whitespace,
  // and that field counts as a word.
  if (!found.empty() && found.back().data() + found.back().size() < text.data() + text.size()) found.emplace_back();
  if (static_cast<std::int64_t>(found.size()) <= words) return Value(std::move(text));
  // Kept words are joined by single spaces, so the original runs of whitespace between them are
  // collapsed.
  std::string out;
  for (std::int64_t i = 0; i < words; ++i) {
    if (i > 0) out.push_back(' ');
    out.append(found[static_cast<std::size_t>(i)]);
  }
  return Value(out + ellipsis);
}

Value f_split(const Value& input, const Arguments& args, Context&) {
  Array parts;
  for (std::string& part : ruby_split(Text(input), Text(arg(args, 0)))) parts.emplace_back(std::move(part));
  return Value(std::move(parts));
}

Value f_strip(const Value& input, const Arguments&, Context&) { return Value(strip(Text(input).view())); }
Value f_lstrip(const Value& input, const Arguments&, Context&) { return Value(lstrip(Text(input).view())); }
Value f_rstrip(const Value& input, const Arguments&, Context&) { return Value(rstrip(Text(input).view())); }

std::string remove_html_blocks(std::string_view text) {
  // A block is removed from its opener to the first matching closer. An opener with no closer
  // stays in place and is handled later as an ordinary tag. The matching is case-sensitive.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kBlocks = {
      {{"<script", "</script>"}, {"<!--", "-->"}, {"<style", "</style>"}}};
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    bool removed = false;
    if (text[pos] == '<') {
      for (const auto& [open, close] : kBlocks) {
        if (!text.substr(pos).starts_with(open)) continue;
        std::size_t end = text.find(close, pos + open.size());
        if (end == std::string_view::npos) continue;
        pos = end + close.size();
        removed = true;
        break;
      }
    }
    if (!removed) out.push_back(text[pos++]);
  }
  return out;
}

Value f_strip_html(const Value& input, const Arguments&, Context&) {
  std::string text = remove_html_blocks(filter_text(input));
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Any '<' up to the next '>' is dropped. A '<' with no later '>' is kept as text.
    if (text[pos] == '<') {
      std::size_t close = text.find('>', pos + 1);
      if (close != std::string::npos) {
        pos = close + 1;
        continue;
      }
    }
    out.push_back(text[pos++]);
  }
  return Value(std::move(out));
}

std::string replace_newlines(std::string_view text, std::string_view replacement) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // "\r\n" is replaced once, as a single newline. A lone '\r' is kept.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += replacement;
      ++i;
    } else if (text[i] == '\n') {
      out += replacement;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

Value f_strip_newlines(const Value& input, const Arguments&, Context&) { return Value(replace_newlines(filter_text(input), "")); }
Value f_newline_to_br(const Value& input, const Arguments&, Context&) { return Value(replace_newlines(filter_text(input), "<br />\n")); }

Value f_replace(const Value& input, const Arguments& args, Context&) {
  return Value(replace_all(Text(input), Text(arg(args, 0)), Text(arg(args, 1))));
}
Value f_replace_first(const Value& input, const Arguments& args, Context&) {
  return Value(replace_first(Text(input), Text(arg(args, 0)), Text(arg(args, 1))));
}
Value f_replace_last(const Value& input, const Arguments& args, Context&) {
  return Value(replace_last(Text(input), Text(arg(args, 0)), Text(arg(args, 1))));
}
Value f_remove(const Value& input, const Arguments& args, Context&) { return Value(replace_all(Text(input), Text(arg(args, 0)), "")); }
Value f_remove_first(const Value& input, const Arguments& args, Context&) {
  return Value(replace_first(filter_text(input), filter_text(arg(args, 0)), ""));
}
Value f_remove_last(const Value& input, const Arguments& args, Context&) {
  return Value(replace_last(filter_text(input), filter_text(arg(args, 0)), ""));
}
Value f_append(const Value& input, const Arguments& args, Context&) { return Value(concatenated(Text(input), Text(arg(args, 0)))); }
Value f_prepend(const Value& input, const Arguments& args, Context&) { return Value(concatenated(Text(arg(args, 0)), Text(input))); }

// --- array filters -----------------------------------------------------

Value f_size(const Value& input, const Arguments&, Context&) {
  switch (input.type()) {
    // Strings are measured in characters, not bytes.
    case Value::Type::string: return Value(static_cast<std::int64_t>(char_count(input.as_string())));
    case Value::Type::array: return Value(static_cast<std::int64_t>(input.as_array().size()));
    case Value::Type::hash: return Value(static_cast<std::int64_t>(input.as_hash().size()));
    case Value::Type::range: return Value(input.as_range().size());
    // Integers report the storage size in bytes: 8 for any 64-bit value. For a big integer, the
    // byte count is rounded up to a multiple of 8, so 2^64 (9 bytes) reports 16.
    case Value::Type::integer: return Value(8);
    case Value::Type::big_integer: {
      std::int64_t bytes = static_cast<std::int64_t>(mpz_sizeinbase(mpz_class(abs(input.as_mpz())).get_mpz_t(), 256));
      return Value(std::max<std::int64_t>(8, (bytes + 7) / 8 * 8));
    }
    // nil, booleans, floats and every other type report 0.
    default: return Value(0);
  }
}

Value f_join(const Value& input, const Arguments& args, Context& context) {
  // The glue defaults to one space. Because items come from to_items, nested arrays are joined
  // flat and ranges are expanded.
  std::string glue = args.empty() ? " " : filter_text(args[0]);
  std::string out;
  bool first = true;
  for (const Value& item : to_items(input, context)) {
    if (!first) out += glue;
    first = false;
    append_to_s(out, item);
  }
  return Value(std::move(out));
}

int nil_safe_compare(const Value& a, const Value& b) {
  // spaceship's order is used when it gives one. Otherwise nil sorts after everything else, and
  // any other mismatch, such as a number against a string, raises an error.
  if (auto order = spaceship(a, b)) return *order;
  if (a.is_nil()) return 1;
  if (b.is_nil()) return -1;
  argument_error("cannot sort values of incompatible types");
}

int nil_safe_casecmp(const Value& a, const Value& b) {
  // nil sorts last, but two nils compare as 1 in either order. The merge below tolerates that
  // inconsistency.
  if (a.is_nil() || b.is_nil()) return a.is_nil() ? 1 : -1;
  std::string x = filter_text(a), y = filter_text(b);
  // Only ASCII letters are folded. Bytes are compared as unsigned values, and when one text is a
  // prefix of the other, the shorter one sorts first.
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
  for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
    int p = lower(static_cast<unsigned char>(x[i])), q = lower(static_cast<unsigned char>(y[i]));
    if (p != q) return p < q ? -1 : 1;
  }
  return x.size() < y.size() ? -1 : x.size() > y.size() ? 1 : 0;
}

// The reference sorts with the C library's merge sort: halves sorted in
// turn, then merged taking the left item unless it compares greater. Items
// that compare inconsistently (nil against nil) end up where it puts them.
template <class Item, class Compare>
void merge_sort(std::vector<Item>& items, std::size_t begin, std::size_t end, std::vector<Item>& scratch, const Compare& compare) {
  std::size_t count = end - begin;
  if (count <= 1) return;
  std::size_t middle = begin + count / 2;
  merge_sort(items, begin, middle, scratch, compare);
  merge_sort(items, middle, end, scratch, compare);
  // The scratch buffer is cleared only after both halves have been sorted, so one buffer sized for
  // the whole vector serves every level.
  scratch.clear();
  std::size_t left = begin, right = middle;
  while (left < middle && right < end) scratch.push_back(std::move(compare(items[left], items[right]) <= 0 ? items[left++] : items[right++]));
  while (left < middle) scratch.push_back(std::move(items[left++]));
  while (right < end) scratch.push_back(std::move(items[right++]));
  std::move(scratch.begin(), scratch.end(), items.begin() + static_cast<std::ptrdiff_t>(begin));
}

template <class Item, class Compare>
void merge_sort(std::vector<Item>& items, const Compare& compare) {
  std::vector<Item> scratch;
  scratch.reserve(items.size());
  merge_sort(items, 0, items.size(), scratch, compare);
}

Value sorted(const Value& input, const Arguments& args, Context& context, int (*compare)(const Value&, const Value&)) {
  Array items = to_items(input, context);
  // Empty input gives an empty array, even when a property is given.
  if (items.empty()) return Value(Array{});
  const Value& property = arg(args, 0);
  if (property.is_nil()) {
    merge_sort(items, compare);
    return Value(std::move(items));
  }
  // If any item lacks [] entirely, the whole result is nil rather than an error.
  if (!std::all_of(items.begin(), items.end(), responds_to_index)) return Value();
  if (items.size() == 1) return Value(std::move(items));  // nothing to compare, no property read
  try {
    std::vector<std::pair<Value, Value>> keyed;
    // Each key is read once per item and stored next to the item, so the comparator never reads
    // the property again.
    for (const Value& item : items) keyed.emplace_back(index_value(item, property), item);
    merge_sort(keyed, [&](const auto& a, const auto& b) { return compare(a.first, b.first); });
    Array out;
    for (auto& entry : keyed) out.push_back(std::move(entry.second));
    return Value(std::move(out));
  } catch (const IndexTypeError&) {
    // IndexTypeError means the property's type cannot index an item, for example a string property
    // on an array item. It becomes a render error.
    property_error(property);
  }
}

Value f_sort(const Value& input, const Arguments& args, Context& context) { return sorted(input, args, context, nil_safe_compare); }
Value f_sort_natural(const Value& input, const Arguments& args, Context& context) { return sorted(input, args, context, nil_safe_casecmp); }

// Runs `keep` on each item's property; nil when an item has no [] at all.
template <class Predicate>
Value select_items(const Array& items, const Value& property, Predicate keep) {
  // The result is all or nothing. One item without [] makes the whole result nil, and one item
  // whose [] rejects the property's type raises an error.
  Array out;
  try {
    for (const Value& item : items) {
      if (keep(item, index_value(item, property))) out.push_back(item);
    }
  } catch (const IndexTypeError&) {
    property_error(property);
  } catch (const NoIndexMethod&) {
    return Value();
  }
  return Value(std::move(out));
}

Value f_where(const Value& input, const Arguments& args, Context& context) {
  Array items = to_items(input, context);
  // Empty input returns an empty array before the property is read.
  if (items.empty()) return Value(Array{});
  const Value& property = arg(args, 0);
  const Value& target = arg(args, 1);
  // With no target given, items whose property is truthy are kept. Otherwise items whose property
  // is equal to the target are kept.
  if (target.is_nil()) return select_items(items, property, [](const Value&, const Value& v) { return v.truthy(); });
  return select_items(items, property, [&](const Value&, const Value& v) { return equal(v, target); });
}

Value unique(Array items, const std::function<Value(const Value&)>& key_of) {
  Array out;
  std::vector<Value> keys;
  for (Value& item : items) {
    Value key = key_of(item);
    // The first item for each key is kept, and later items whose key is eql to a seen key are
    // dropped. The search through seen keys is linear, so the whole pass is quadratic in the item
    // count.
    if (std::none_of(keys.begin(), keys.end(), [&](const Value& k) { return eql(k, key); })) {
      keys.push_back(key);
      out.push_back(std::move(item));
    }
  }
  return Value(std::move(out));
}

Value f_uniq(const Value& input, const Arguments& args, Context& context) {
  Array items = to_items(input, context);
  const Value& property = arg(args, 0);
  if (property.is_nil()) return unique(std::move(items), [](const Value& v) { return v; });
  if (items.size() <= 1) return Value(std::move(items));  // nothing to compare, no property read
  try {
    // The key is each item's property, so two items with the same property count as duplicates
    // even if they differ elsewhere.
    return unique(std::move(items), [&](const Value& v) { return index_value(v, property); });
  } catch (const IndexTypeError&) {
    property_error(property);
  } catch (const NoIndexMethod&) {
    return Value();
  }
}

Value f_compact(const Value& input, const Arguments& args, Context& context) {
  Array items = to_items(input, context);
  const Value& property = arg(args, 0);
  if (property.is_nil()) {
    // Without a property, only nil items are removed.
    std::erase_if(items, [](const Value& v) { return v.is_nil(); });
    return Value(std::move(items));
  }
  if (items.empty()) return Value(Array{});
  // With a property, items whose property value is nil are dropped.
  return select_items(items, property, [](const Value&, const Value& v) { return !v.is_nil(); });
}

Value f_reverse(const Value& input, const Arguments&, Context& context) {
  Array items = to_items(input, context);
  std::reverse(items.begin(), items.end());
  return Value(std::move(items));
}

Value f_map(const Value& input, const Arguments& args, Context& context) {
  const Value& property = arg(args, 0);
  Array out;
  try {
    for (const Value& item : to_items(input, context)) {
      // Asking for "to_liquid" yields each item itself. Items without [] become nil instead of
      // failing, unlike in where.
      if (property.is_string() && property.as_string() == "to_liquid") out.push_back(item);
      else if (responds_to_index(item)) out.push_back(index_value(item, property));
      else out.emplace_back();
    }
  } catch (const IndexTypeError&) {
    property_error(property);
  }
  return Value(std::move(out));
}

Value f_concat(const Value& input, const Arguments& args, Context& context) {
  const Value& other = arg(args, 0);
  // The argument must be an array. The input is flattened through to_items, but the argument's
  // items are appended as they are.
  if (!other.is_array()) argument_error("concat filter requires an array argument");
  Array items = to_items(input, context);
  items.insert(items.end(), other.as_array().begin(), other.as_array().end());
  return Value(std::move(items));
}

Value f_first(const Value& input, const Arguments&, Context&) {
  switch (input.type()) {
    case Value::Type::array: return input.as_array().empty() ? Value() : input.as_array().front();
    case Value::Type::hash:
      if (input.as_hash().empty()) return Value();
      // A hash yields its first entry as a [key, value] pair. last has no hash case and returns
      // nil for hashes.
      return Value(Array{Value(input.as_hash().entries().front().first), input.as_hash().entries().front().second});
    // A range yields its start bound, even when the range is empty.
    case Value::Type::range: return Value(input.as_range().first);
    default: return Value();
  }
}

Value f_last(const Value& input, const Arguments&, Context&) {
  switch (input.type()) {
    case Value::Type::array: return input.as_array().empty() ? Value() : input.as_array().back();
    case Value::Type::range: return Value(input.as_range().last);
    default: return Value();
  }
}

// --- math filters ------------------------------------------------------

// 64-bit integer arithmetic, or nullopt on overflow (and for division by
// zero, left to the exact path to report).
using FastOperation = std::optional<std::int64_t> (*)(std::int64_t, std::int64_t);

std::optional<std::int64_t> fast_add(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  return __builtin_add_overflow(a, b, &r) ? std::nullopt : std::optional(r);
}
std::optional<std::int64_t> fast_subtract(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  return __builtin_sub_overflow(a, b, &r) ? std::nullopt : std::optional(r);
}
std::optional<std::int64_t> fast_multiply(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  return __builtin_mul_overflow(a, b, &r) ? std::nullopt : std::optional(r);
}
std::optional<std::int64_t> fast_divide(std::int64_t a, std::int64_t b) {
  // A zero divisor and INT64_MIN / -1 are passed on to the exact path. The exact path reports
  // division by zero and handles the overflow.
  if (b == 0 || (b == -1 && a == INT64_MIN)) return std::nullopt;
  std::int64_t q = a / b;
  // C++ truncates toward zero, and this step adjusts the result to round down. For example, -7 / 2
  // gives a quotient of -3 with a nonzero remainder and opposite signs, so the result is -4.
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
std::optional<std::int64_t> fast_modulo(std::int64_t a, std::int64_t b) {
  // A divisor of -1 always gives 0. The early return avoids computing INT64_MIN % -1.
  if (b == 0 || b == -1) return b == -1 ? std::optional<std::int64_t>(0) : std::nullopt;
  std::int64_t r = a % b;
  // The result takes the sign of the divisor: -7 % 3 gives r = -1, and -1 + 3 = 2.
  return (r != 0 && ((r < 0) != (b < 0))) ? r + b : r;
}

std::optional<SmallDecimal> small_decimal_of(const Value& value) {
  if (value.type() == Value::Type::integer) return SmallDecimal{value.as_int(), 0};
  if (value.type() == Value::Type::floating) return liquid::small_decimal_of(value.as_double());
  return std::nullopt;
}

// Sums and products with a float operand, exactly as the decimal path gives
// them but without big-number arithmetic.
template <FastOperation Fast>
std::optional<double> small_float_operation(const Value& input, const Value& operand) {
  // This path is used only when at least one operand is a float. Both operands must be integers or
  // floats that convert to a SmallDecimal.
  if (input.type() != Value::Type::floating && operand.type() != Value::Type::floating) return std::nullopt;
  auto a = small_decimal_of(input);
  auto b = small_decimal_of(operand);
  if (!a || !b) return std::nullopt;
  if constexpr (Fast == fast_add) return small_add(*a, *b);
  if constexpr (Fast == fast_subtract) {
    // Subtraction adds the negated operand, and INT64_MIN has no negation, so that case goes to
    // the exact path.
    if (b->mantissa == INT64_MIN) return std::nullopt;
    return small_add(*a, SmallDecimal{-b->mantissa, b->exponent});
  }
  if constexpr (Fast == fast_multiply) return small_multiply(*a, *b);
  // Division and modulo never take this path; they go straight to exact arithmetic.
  return std::nullopt;
}

template <Number (*Operation)(const Number&, const Number&), FastOperation Fast>
Value arithmetic(const Value& input, const Arguments& args, Context&) {
  const Value& operand = arg(args, 0);
  // Two integers try 64-bit arithmetic first. On overflow they fall through to exact Number
  // arithmetic, which can produce big integers.
  if (input.type() == Value::Type::integer && operand.type() == Value::Type::integer) {
    if (auto result = Fast(input.as_int(), operand.as_int())) return Value(*result);
  } else if (auto result = small_float_operation<Fast>(input, operand)) {
    return Value(*result);
  }
  try {
    return from_number(Operation(to_number(input), to_number(arg(args, 0))));
  } catch (const ZeroDivision&) {
    argument_error("divided by 0");
  }
}

Value f_abs(const Value& input, const Arguments&, Context&) { return from_number(absolute(to_number(input))); }

// BigDecimal#round(n) gives an Integer for n <= 0 and a decimal (printed as a
// float) for n > 0; an Integer input stays an Integer.
Value f_round(const Value& input, const Arguments& args, Context&) {
  Number digits = args.empty() ? Number::of_integer(0) : to_number(args[0]);
  // The digits argument is truncated to an integer, and a non-finite decimal digit count counts as
  // 0.
  mpz_class whole = digits.is_decimal && !digits.decimal.is_finite() ? mpz_class(0) : truncate_of(digits);
  // Ruby's round takes its digits as a C int.
  if (!integers::fits_int64(whole)) argument_error("bignum too big to convert into `long'");
  if (whole > INT32_MAX) argument_error("integer " + whole.get_str() + " too big to convert to `int'");
  if (whole < INT32_MIN) argument_error("integer " + whole.get_str() + " too small to convert to `int'");
  // Beyond a million places every number rounds the same way.
  long places = whole > 1000000 ? 1000000 : whole < -1000000 ? -1000000 : whole.get_si();
  // A float input with 1 to 299 places tries small_round first. Whenever small_decimal_of or
  // small_round gives nothing, it falls back to the exact path.
  if (input.type() == Value::Type::floating && places > 0 && places < 300) {
    if (auto small = liquid::small_decimal_of(input.as_double())) {
      if (auto rounded = small_round(*small, static_cast<int>(places))) return Value(*rounded);
    }
  }
  Number result = round_to(to_number(input), places);
  // Rounding to zero or negative places turns a decimal result into an Integer. Integer inputs
  // stay Integers.
  if (result.is_decimal && places <= 0) return Value::integer(floor_of(result));
  return from_number(result);
}

// ceil and floor always return an Integer, whatever the input type.
Value f_ceil(const Value& input, const Arguments&, Context&) { return Value::integer(ceil_of(to_number(input))); }
Value f_floor(const Value& input, const Arguments&, Context&) { return Value::integer(floor_of(to_number(input))); }

Value f_at_least(const Value& input, const Arguments& args, Context&) {
  Number bound = to_number(arg(args, 0));
  Number value = to_number(input);
  // On a tie the input is returned, and the result keeps the chosen operand's type: 5 at_least 3.0
  // gives the integer 5.
  return from_number(compare(bound, value) > 0 ? bound : value);
}

Value f_at_most(const Value& input, const Arguments& args, Context&) {
  Number bound = to_number(arg(args, 0));
  Number value = to_number(input);
  return from_number(compare(bound, value) < 0 ? bound : value);
}

// --- other filters -----------------------------------------------------

Value f_default(const Value& input, const Arguments& args, Context&) {
  // With no arguments, the fallback is the empty string.
  Value fallback = args.empty() ? Value("") : args[0];
  bool allow_false = false;
  if (args.size() > 1 && args[1].is_hash()) {
    const Value* option = args[1].as_hash().find("allow_false");
    // allow_false comes only from a hash passed as the second argument.
    allow_false = option && option->truthy();
  }
  // Normally nil and false take the fallback; with allow_false set, only nil does. Empty values
  // such as "" or [] also take it whenever is_empty reports them as empty.
  bool missing = allow_false ? input.is_nil() : !input.truthy();
  return missing || is_empty(input).value_or(false) ? fallback : input;
}

Value f_date(const Value& input, const Arguments& args, Context& context) {
  std::string format = filter_text(arg(args, 0));
  // An empty format returns the input unchanged.
  if (format.empty()) return input;
  std::optional<Moment> moment;
  if (input.is_string()) {
    std::string text = downcase(input.as_string());
    if (text.empty()) return input;
    // The words are matched after lower-casing, so "NOW" and "Today" also give the context's
    // current time.
    if (text == "now" || text == "today") {
      moment = Moment{static_cast<std::int64_t>(context.now), 0, 0, true};
    } else if (std::all_of(text.begin(), text.end(), is_digit)) {
      mpz_class seconds = string_to_i(text);
      if (!integers::fits_int64(seconds)) return input;
      moment = Moment{integers::int64_of(seconds), 0, 0, true};
    } else {
      moment = parse_time(text, context.now);
    }
  } else if (input.type() == Value::Type::integer) {
    moment = Moment{input.as_int(), 0, 0, true};
  }
  // Floats and other non-integer, non-string inputs never get a moment, so they return unchanged.
  // The same holds for anything parse_time cannot read or that is_printable_time rejects.
  if (!moment || !is_printable_time(moment->seconds)) return input;
  return Value(format_time(*moment, format));
}

struct FilterEntry {
  std::string_view name;
  // Both counts exclude the input, but apply_filter's error message includes it.
  int required;  // arguments after the input
  int optional;
  FilterFunction function;
};

// The entries must stay sorted by name in byte order, because find_filter searches the table with
// lower_bound. The alias "h" is placed between "floor" and "join" for that reason.
constexpr FilterEntry kFilters[] = {
    {"abs", 0, 0, f_abs},
    {"append", 1, 0, f_append},
    {"at_least", 1, 0, f_at_least},
    {"at_most", 1, 0, f_at_most},
    {"base64_decode", 0, 0, f_base64_decode},
    {"base64_encode", 0, 0, f_base64_encode},
    {"base64_url_safe_decode", 0, 0, f_base64_url_safe_decode},
    {"base64_url_safe_encode", 0, 0, f_base64_url_safe_encode},
    {"capitalize", 0, 0, f_capitalize},
    {"ceil", 0, 0, f_ceil},
    {"compact", 0, 1, f_compact},
    {"concat", 1, 0, f_concat},
    {"date", 1, 0, f_date},
    {"default", 0, 2, f_default},
    {"divided_by", 1, 0, arithmetic<divide, fast_divide>},
    {"downcase", 0, 0, f_downcase},
    {"escape", 0, 0, f_escape},
    {"escape_once", 0, 0, f_escape_once},
    {"first", 0, 0, f_first},
    {"floor", 0, 0, f_floor},
    {"h", 0, 0, f_escape},
    {"join", 0, 1, f_join},
    {"last", 0, 0, f_last},
    {"lstrip", 0, 0, f_lstrip},
    {"map", 1, 0, f_map},
    {"minus", 1, 0, arithmetic<subtract, fast_subtract>},
    {"modulo", 1, 0, arithmetic<modulo, fast_modulo>},
    {"newline_to_br", 0, 0, f_newline_to_br},
    {"plus", 1, 0, arithmetic<add, fast_add>},
    {"prepend", 1, 0, f_prepend},
    {"remove", 1, 0, f_remove},
    {"remove_first", 1, 0, f_remove_first},
    {"remove_last", 1, 0, f_remove_last},
    {"replace", 1, 1, f_replace},
    {"replace_first", 1, 1, f_replace_first},
    {"replace_last", 2, 0, f_replace_last},
    {"reverse", 0, 0, f_reverse},
    {"round", 0, 1, f_round},
    {"rstrip", 0, 0, f_rstrip},
    {"size", 0, 0, f_size},
    {"slice", 1, 1, f_slice},
    {"sort", 0, 1, f_sort},
    {"sort_natural", 0, 1, f_sort_natural},
    {"split", 1, 0, f_split},
    {"strip", 0, 0, f_strip},
    {"strip_html", 0, 0, f_strip_html},
    {"strip_newlines", 0, 0, f_strip_newlines},
    {"times", 1, 0, arithmetic<multiply, fast_multiply>},
    {"truncate", 0, 2, f_truncate},
    {"truncatewords", 0, 2, f_truncatewords},
    {"uniq", 0, 1, f_uniq},
    {"upcase", 0, 0, f_upcase},
    {"url_decode", 0, 0, f_url_decode},
    {"url_encode", 0, 0, f_url_encode},
    {"where", 1, 1, f_where},
};

}  // namespace

std::string filter_text(const Value& value) { return to_s(value); }

mpz_class to_exact_integer(const Value& value) {
  std::optional<mpz_class> number;
  if (value.is_integer()) number = value.as_mpz();
  else number = strict_string_to_integer(filter_text(value));
  // Values that are not integers are parsed strictly from their text. Anything that does not parse
  // raises "invalid integer".
  if (!number) argument_error("invalid integer");
  return *number;
}

std::int64_t clamped_integer(const mpz_class& number) {
  // Lengths and offsets beyond this act as infinite; the margin keeps the
  // callers' own arithmetic from overflowing.
  constexpr std::int64_t kBound = std::int64_t{1} << 62;
  static const mpz_class bound = integers::mpz_from_int64(kBound);
  // Values beyond ±2^62 are clamped to ±2^62, so 10^30 gives 2^62.
  if (number > bound) return kBound;
  if (number < -bound) return -kBound;
  return integers::int64_of(number);
}

std::int64_t to_integer(const Value& value) { return clamped_integer(to_exact_integer(value)); }

int find_filter(std::string_view name) {
  auto it = std::lower_bound(std::begin(kFilters), std::end(kFilters), name, [](const FilterEntry& entry, std::string_view n) { return entry.name < n; });
  // An unknown name gives -1. apply_filter treats -1 as a filter that returns its input.
  return it != std::end(kFilters) && it->name == name ? static_cast<int>(it - std::begin(kFilters)) : -1;
}

Value apply_filter(int filter, const Value& input, const std::vector<Value>& arguments, Context& context) {
  if (filter < 0) return input;
  const FilterEntry& entry = kFilters[filter];
  int given = static_cast<int>(arguments.size());
  // The message counts the input as the first argument. append with no arguments gives "given 1,
  // expected 2", and replace with three gives "given 4, expected 2..3".
  if (given < entry.required || given > entry.required + entry.optional) {
    std::string expected = std::to_string(entry.required + 1);
    if (entry.optional) expected += ".." + std::to_string(entry.required + entry.optional + 1);
    argument_error("wrong number of arguments (given " + std::to_string(given + 1) + ", expected " + expected + ")");
  }
  return entry.function(input, arguments, context);
}

}  // namespace zelvan_orvale::liquid
