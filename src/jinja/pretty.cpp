/*
 * Renders a value as Python's pprint.pformat does. pformat starts a Printer at indent 0, allowance
 * 0 and level 0. Printer::format always builds the one-line repr first, with dict keys sorted at
 * every level by sorted_repr. Only when that repr plus the indent plus the allowance exceeds 80
 * columns does it break a dict, list, tuple or unsafe string over several lines, recursing one
 * level deeper. The allowance counts the closing characters that will follow a value on its last
 * line, so a nested last item leaves room for its parents' brackets; all text accumulates in
 * Printer::out.
 */
#include "jinja/pretty.hpp"

#include <algorithm>
#include <vector>

#include "jinja/error.hpp"
#include "jinja/operators.hpp"
#include "jinja/string_ops.hpp"
#include "text/utf8.hpp"

namespace zelvan_orvale::jinja {
namespace {

// The column limit that the repr length plus indent plus allowance is tested against.
constexpr std::size_t kWidth = 80;

using Entry = std::pair<Value, Value>;

// Python's name for the class of a value, which orders keys that do not
// compare with each other ("<class 'int'>" before "<class 'str'>").
std::string class_text(const Value& v) { return "<class '" + type_name(v) + "'>"; }

// pprint's order of dict keys: by `<` where the keys compare, by class name
// where they do not.
bool key_less(const Value& a, const Value& b) {
  try {
    return three_way_compare(a, b) < 0;
  } catch (const TemplateException&) {
    return class_text(a) < class_text(b);
  }
}

std::vector<const Entry*> sorted_entries(const Dict& dict) {
  std::vector<const Entry*> entries;
  for (const Entry& e : dict.entries()) entries.push_back(&e);
  // stable_sort keeps insertion order among keys that compare equal. Pointers avoid copying
  // entries but stay valid only while the dict is unchanged.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry* a, const Entry* b) { return key_less(a->first, b->first); });
  return entries;
}

// repr() as pprint writes it: dict keys sorted at every level.
void append_sorted_repr(std::string& out, const Value& v) {
  if (v.is_dict()) {
    ValueWalk walk;
    out += '{';
    bool first = true;
    for (const Entry* e : sorted_entries(v.as_dict())) {
      if (!first) out += ", ";
      first = false;
      append_sorted_repr(out, e->first);
      out += ": ";
      append_sorted_repr(out, e->second);
    }
    out += '}';
    return;
  }
  if (v.is_list()) {
    ValueWalk walk;
    const auto& items = v.as_list().items;
    out += v.is_tuple() ? '(' : '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out += ", ";
      append_sorted_repr(out, items[i]);
    }
    // A one-item tuple needs its trailing comma, as in (1,).
    if (v.is_tuple() && items.size() == 1) out += ',';
    out += v.is_tuple() ? ')' : ']';
    return;
  }
  append_repr(out, v);
}

std::string sorted_repr(const Value& v) {
  std::string out;
  append_sorted_repr(out, v);
  return out;
}

std::string string_repr(std::string_view s) {
  std::string out;
  append_string_repr(out, s);
  return out;
}

class Printer {
 public:
  std::string out;

  void format(const Value& v, std::size_t indent, std::size_t allowance, int level) {
    // A repr that fits is emitted unchanged. Any other kind, and a safe string, is emitted as one
    // line even when too long.
    std::string rep = sorted_repr(v);
    // Example: at indent 4 with allowance 1, a 76-column repr gives 81 > 80 and is broken up.
    if (string_length(rep) + indent + allowance > kWidth) {
      ValueWalk walk;
      if (v.is_dict()) return format_dict(v.as_dict(), indent, allowance, level + 1);
      if (v.is_list()) return format_sequence(v, indent, allowance, level + 1);
      if (v.is_string() && !v.is_safe()) return format_string(v.as_string(), indent, allowance, level + 1);
    }
    out += rep;
  }

 private:
  void format_dict(const Dict& dict, std::size_t indent, std::size_t allowance, int level) {
    out += '{';
    std::vector<const Entry*> entries = sorted_entries(dict);
    // Items start one column right of the opening brace.
    indent += 1;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      bool last = i + 1 == entries.size();
      std::string key = sorted_repr(entries[i]->first);
      out += key;
      out += ": ";
      // Each value follows its key and ': ', so its indent adds the key's length plus 2. Only the
      // last value inherits the outer allowance plus one for the closing brace; the others reserve
      // 1 for the comma after them.
      format(entries[i]->second, indent + string_length(key) + 2, last ? allowance + 1 : 1, level);
      if (!last) newline(indent);
    }
    out += '}';
  }

  void format_sequence(const Value& v, std::size_t indent, std::size_t allowance, int level) {
    const auto& items = v.as_list().items;
    // The closing text is ']' for a list, ',)' for a one-item tuple and ')' otherwise. Its length
    // joins the allowance, so the last item leaves room for it.
    const char* end = !v.is_tuple() ? "]" : items.size() == 1 ? ",)" : ")";
    out += v.is_tuple() ? '(' : '[';
    allowance += std::string_view(end).size();
    indent += 1;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) newline(indent);
      // Only the last item carries the allowance; earlier ones reserve a single column for their
      // comma.
      format(items[i], indent, i + 1 == items.size() ? allowance : 1, level);
    }
    out += end;
  }

  // A long string as adjacent literals, cut after whitespace; at the top
  // level in parentheses.
  void format_string(std::string_view s, std::size_t indent, std::size_t allowance, int level) {
    if (s.empty()) {
      out += "''";
      return;
    }
    // At the top level the chunks sit inside parentheses, which take one column on each side.
    if (level == 1) {
      indent += 1;
      allowance += 1;
    }
    // Line endings are kept, so each line's ending stays inside its own chunk.
    std::vector<std::string> lines = strings::splitlines(s, true);
    std::vector<std::string> chunks;
    // The columns left after the indent, clamped to 0 so the unsigned subtraction cannot wrap.
    std::size_t width = kWidth > indent ? kWidth - indent : 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      bool last_line = i + 1 == lines.size();
      std::string rep = string_repr(lines[i]);
      // Only the last line must leave room for the allowance, since the closing characters follow
      // it.
      if (string_length(rep) <= (last_line ? sub(width, allowance) : width)) {
        chunks.push_back(std::move(rep));
        continue;
      }
      std::vector<std::string> parts = words_with_spaces(lines[i]);
      std::string current;
      // This greedily packs words. A word is added while the repr of the grown chunk fits;
      // otherwise the current chunk is flushed and the word starts the next one, so a word longer
      // than the limit still becomes a chunk of its own.
      for (std::size_t j = 0; j < parts.size(); ++j) {
        std::string candidate = current + parts[j];
        std::size_t limit = j + 1 == parts.size() && last_line ? sub(width, allowance) : width;
        if (string_length(string_repr(candidate)) > limit) {
          if (!current.empty()) chunks.push_back(string_repr(current));
          current = parts[j];
        } else {
          current = std::move(candidate);
        }
      }
      if (!current.empty()) chunks.push_back(string_repr(current));
    }
    // A string that yields a single chunk is written as one literal, without parentheses.
    if (chunks.size() == 1) {
      out += chunks.front();
      return;
    }
    if (level == 1) out += '(';
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      if (i > 0) {
        out += '\n';
        out.append(indent, ' ');
      }
      out += chunks[i];
    }
    if (level == 1) out += ')';
  }

  // Subtraction clamped at zero for the unsigned widths.
  static std::size_t sub(std::size_t a, std::size_t b) { return a > b ? a - b : 0; }

  // re.findall(r'\S*\s*', line) without its final empty match: each run of
  // non-space characters with the whitespace after it.
  static std::vector<std::string> words_with_spaces(const std::string& line) {
    std::vector<std::string> parts;
    std::size_t pos = 0;
    // Each part takes non-space code points, then whitespace, and stops at the first non-space
    // after whitespace. For example, 'ab  cd' gives 'ab  ' and 'cd', and a leading space forms a
    // part on its own.
    while (pos < line.size()) {
      std::size_t end = pos;
      bool in_space = false;
      while (end < line.size()) {
        std::size_t next = end;
        // text_at moves next past the whole code point, so end advances by its full byte length.
        bool space = strings::is_space(text_at(line, next));
        if (!space && in_space) break;
        in_space = in_space || space;
        end = next;
      }
      parts.push_back(line.substr(pos, end - pos));
      pos = end;
    }
    return parts;
  }

  // The code point at `pos`, moving past it; a byte that is not UTF-8 stands
  // for itself.
  static char32_t text_at(const std::string& s, std::size_t& pos) {
    // A byte that starts no valid sequence counts as one code point equal to its byte value, so
    // the scan always advances.
    if (text::valid_sequence_length(s, pos) == 0) return static_cast<unsigned char>(s[pos++]);
    return text::decode_at(s, pos);
  }

  void newline(std::size_t indent) {
    out += ",\n";
    out.append(indent, ' ');
  }
};

}  // namespace

std::string pformat(const Value& value) {
  Printer printer;
  // Level 0 marks the top value. format passes level 1 to format_string, which is the level that
  // gets parentheses.
  printer.format(value, 0, 0, 0);
  return printer.out;
}

}  // namespace zelvan_orvale::jinja
