/*
 * Turns Liquid template source into a Document tree of nodes. Parser pulls tokens from a Tokenizer
 * through parse_body, which reads either template tokens ({% %}, {{ }} and text) or the lines of a
 * liquid tag. Each recognised tag is built by parse_known_tag, and block tags recurse through
 * parse_block_part until they meet a tag they do not own; that tag comes back as an EndTag for the
 * caller to accept (elsif, else, when) or reject. Output markup is parsed strictly first and,
 * outside strict mode, falls back to a lax reader built on the markup:: helpers. The Parser
 * members hold the current line, pending left-trim, nesting depth and a counter of unnamed cycles;
 * a `blank` flag threaded through every call lets blocks that print nothing drop their
 * whitespace-only text.
 */
#include "liquid/parser.hpp"

#include <algorithm>

#include "liquid/errors.hpp"
#include "liquid/expression.hpp"
#include "liquid/filters.hpp"
#include "liquid/lexer.hpp"
#include "liquid/markup.hpp"
#include "liquid/strings.hpp"

namespace zelvan_orvale::liquid {
namespace {

// A tag the current body does not own: an end tag, else, when, or unknown.
struct EndTag {
  // The tag word; in liquid-line mode a line with no word puts the whole line here and in markup,
  // so the error names that line.
  std::string name;
  // The text after the name, read by callers such as elsif and when to parse their own condition.
  std::string markup;
};

// Picks the message by tag name: "else" where the block takes none; any name starting with "end"
// as a wrong delimiter, e.g. "endfor" inside if gives "'endfor' is not a valid delimiter for if
// tags. use endif"; anything else as an unknown tag.
[[noreturn]] void raise_unknown_tag(const std::string& tag, std::string_view block_name, std::string_view delimiter) {
  if (tag == "else") throw SyntaxFailure(std::string(block_name) + " tag does not expect 'else' tag");
  if (tag.starts_with("end")) {
    throw SyntaxFailure("'" + tag + "' is not a valid delimiter for " + std::string(block_name) + " tags. use " + std::string(delimiter));
  }
  throw SyntaxFailure("Unknown tag '" + tag + "'");
}

// True for empty text as well, since all_of over an empty range holds.
bool is_blank_text(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return is_ruby_space(c); });
}

// {%-? name markup -?%}: the tag name ('#' or a word), the markup, and the
// newlines before the markup.
struct TagParts {
  std::string_view name;
  std::string_view markup;
  // Counted only between the opening (after an optional '-') and the name and between the name and
  // the markup; newlines inside the markup itself are not counted here.
  int newlines = 0;
};

// False when the token is shorter than "{%%}", does not end with "%}", or has no name; the caller
// reports that as an unterminated tag. Example: "{%- if x -%}" gives inner "- if x -", name "if"
// and markup "x " (the final '-' removed, the space before it kept).
bool split_tag(std::string_view token, TagParts& parts) {
  if (token.size() < 4 || !token.ends_with("%}")) return false;
  std::string_view inner = token.substr(2, token.size() - 4);
  // Skips the '-' of "{%-" so the name search starts after it.
  std::size_t pos = !inner.empty() && inner[0] == '-' ? 1 : 0;
  std::size_t name_start = markup::skip_spaces(inner, pos);
  std::size_t name_end = name_start;
  // '#' is a whole name by itself, so "{%#note%}" yields name "#" and markup "note".
  if (name_start < inner.size() && inner[name_start] == '#') {
    name_end = name_start + 1;
  } else {
    while (name_end < inner.size() && is_word_char(inner[name_end])) ++name_end;
  }
  if (name_end == name_start) return false;
  std::size_t markup_start = markup::skip_spaces(inner, name_end);
  std::string_view markup = inner.substr(markup_start);
  // Drops the '-' of "-%}" so it does not become part of the markup.
  if (markup.ends_with('-')) markup.remove_suffix(1);
  parts.name = inner.substr(name_start, name_end - name_start);
  parts.markup = markup;
  parts.newlines = static_cast<int>(std::count(inner.begin() + static_cast<long>(pos), inner.begin() + static_cast<long>(name_start), '\n') +
                                    std::count(inner.begin() + static_cast<long>(name_end), inner.begin() + static_cast<long>(markup_start), '\n'));
  return true;
}

// Empty text means a bare operand with no comparison; any unrecognised operator maps to unknown
// rather than failing, and its text survives in op_text.
ConditionOperator operator_of(std::string_view op) {
  if (op.empty()) return ConditionOperator::none;
  if (op == "==") return ConditionOperator::equal;
  if (op == "!=" || op == "<>") return ConditionOperator::not_equal;
  if (op == "<") return ConditionOperator::less;
  if (op == ">") return ConditionOperator::greater;
  if (op == "<=") return ConditionOperator::less_equal;
  if (op == ">=") return ConditionOperator::greater_equal;
  if (op == "contains") return ConditionOperator::contains;
  return ConditionOperator::unknown;
}

// The right operand is parsed only when an operator is present, so a bare operand leaves it unset.
Comparison make_comparison(std::string_view left, std::string_view op, std::string_view right) {
  Comparison c;
  c.left = parse_condition_operand(left);
  c.op = operator_of(op);
  c.op_text = op;
  if (c.op != ConditionOperator::none) c.right = parse_condition_operand(right);
  return c;
}

// A keyword argument "name: value" filling the whole argument text.
bool split_keyword_argument(std::string_view text, std::string_view& name, std::string_view& value) {
  // The name is a word character followed by word characters or '-', then optional spaces and ':';
  // the value must be exactly one quoted string or one fragment run covering the rest. Example:
  // "size: 3" gives name "size" and value "3". Any other text returns false and is treated as a
  // positional argument.
  if (text.empty() || !is_word_char(text[0])) return false;
  std::size_t end = 1;
  while (end < text.size() && (is_word_char(text[end]) || text[end] == '-')) ++end;
  std::size_t p = markup::skip_spaces(text, end);
  if (p >= text.size() || text[p] != ':') return false;
  p = markup::skip_spaces(text, p + 1);
  std::string_view rest = text.substr(p);
  bool whole = markup::match_quoted_string(rest, 0) == rest.size() || markup::match_fragment_run(rest, 0) == rest.size();
  // An empty value after the colon is rejected here even though `whole` was computed first.
  if (rest.empty() || !whole) return false;
  name = text.substr(0, end);
  value = rest;
  return true;
}

// The filter is resolved by name once here; each argument goes to the keyword or positional list,
// keeping its relative order within that list.
FilterCall make_filter(std::string_view name, const std::vector<std::string>& arguments) {
  FilterCall call;
  call.filter = find_filter(name);
  for (const std::string& argument : arguments) {
    std::string_view key, value;
    if (split_keyword_argument(argument, key, value)) {
      call.keyword_arguments.emplace_back(std::string(key), parse_expression(value));
    } else {
      call.arguments.push_back(parse_expression(argument));
    }
  }
  return call;
}

// Grammar: an expression, then any number of "| name" each with optional ": arg, arg...". Empty
// markup returns an Output with no expression and no filters.
Output parse_output_strict(std::string_view markup) {
  Output output;
  MarkupParser p(markup);
  if (p.look(TokenType::end_of_string)) return output;
  output.expression = parse_expression(p.expression());
  while (p.consume_if(TokenType::pipe)) {
    std::string name = p.consume(TokenType::id);
    std::vector<std::string> arguments;
    if (p.consume_if(TokenType::colon)) {
      arguments.push_back(p.argument());
      while (p.consume_if(TokenType::comma)) arguments.push_back(p.argument());
    }
    output.filters.push_back(make_filter(name, arguments));
  }
  // Requires that nothing trails the last filter.
  p.consume(TokenType::end_of_string);
  return output;
}

// The pieces of the filter section: runs of spaces, fragments and commas.
std::vector<std::string_view> filter_pieces(std::string_view s) {
  // A piece ends at the first character that is neither a space, a comma nor the start of a
  // fragment, and such a character is not part of any piece.
  std::vector<std::string_view> pieces;
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t p = pos;
    while (p < s.size()) {
      if (is_ruby_space(s[p]) || s[p] == ',') {
        ++p;
      } else if (std::size_t end = markup::match_fragment(s, p); end != markup::npos) {
        p = end;
      } else {
        break;
      }
    }
    // A character that starts nothing is skipped on its own, so pos always advances and the loop
    // ends.
    if (p == pos) {
      ++pos;
      continue;
    }
    pieces.push_back(s.substr(pos, p - pos));
    pos = p;
  }
  return pieces;
}

// Arguments in a lax filter piece: each after ':' or ',', with an optional
// "name:" in front.
std::vector<std::string> lax_filter_arguments(std::string_view s) {
  // Example: "foo: a: 1" finds ':' after foo, sees the word "a" followed by ':' and a fragment,
  // and yields "a: 1"; the argument text keeps the "name:" part so make_filter can split it as a
  // keyword argument.
  std::vector<std::string> arguments;
  std::size_t pos = 0;
  while (pos < s.size()) {
    if (s[pos] != ':' && s[pos] != ',') {
      ++pos;
      continue;
    }
    std::size_t start = markup::skip_spaces(s, pos + 1);
    std::size_t value_start = start;
    std::size_t word_end = start;
    while (word_end < s.size() && is_word_char(s[word_end])) ++word_end;
    if (word_end > start) {
      std::size_t p = markup::skip_spaces(s, word_end);
      if (p < s.size() && s[p] == ':') {
        std::size_t q = markup::skip_spaces(s, p + 1);
        if (markup::match_fragment(s, q) != markup::npos) value_start = q;
      }
    }
    std::size_t end = markup::match_fragment(s, value_start);
    // No fragment after the separator: move past it by one character and keep scanning.
    if (end == markup::npos) {
      ++pos;
      continue;
    }
    arguments.emplace_back(s.substr(start, end - start));
    pos = end;
  }
  return arguments;
}

// The expression is the first fragment found anywhere in the markup; text between it and the first
// '|' is ignored. No fragment gives an empty Output, and no '|' gives no filters.
Output parse_output_lax(std::string_view markup) {
  Output output;
  markup::Span name = markup::search_fragment(markup);
  if (!name.found()) return output;
  output.expression = parse_expression(name.in(markup));
  std::string_view rest = markup.substr(name.end);
  std::size_t pipe = rest.find('|');
  if (pipe == std::string_view::npos) return output;
  std::string_view filters = rest.substr(markup::skip_spaces(rest, pipe + 1));
  for (std::string_view piece : filter_pieces(filters)) {
    // A piece with no word character names no filter and is skipped; otherwise its first word is
    // the filter name and its ':'/',' arguments follow.
    auto word = std::find_if(piece.begin(), piece.end(), is_word_char);
    if (word == piece.end()) continue;
    auto word_end = std::find_if_not(word, piece.end(), is_word_char);
    output.filters.push_back(make_filter(std::string_view(word, static_cast<std::size_t>(word_end - word)), lax_filter_arguments(piece)));
  }
  return output;
}

// Holds the state for parsing one document; parse_document builds a fresh instance per call, and
// settings_ is only referenced, so the settings must outlive it.
class Parser {
 public:
  explicit Parser(const ParseSettings& settings) : settings_(settings) {}

  Document parse(std::string_view source) {
    Document document;
    Tokenizer tokens(source, 1, false);
    try {
      bool blank = true;
      while (auto end = parse_body(document.root, tokens, blank)) {
        if (end->name == "else" || end->name == "end") throw SyntaxFailure("Unexpected outer '" + end->name + "' tag");
        throw SyntaxFailure("Unknown tag '" + end->name + "'");
      }
    } catch (SyntaxFailure& failure) {
      // Failures raised without a line take the line the parser had reached; with_context has
      // already set one.
      if (!failure.line) failure.line = line_;
      throw;
    }
    return document;
  }

 private:
  // Parses tokens into `body` until a tag it does not know; returns that tag,
  // or nothing at the end of the tokens. Clears `blank` when the body prints.
  std::optional<EndTag> parse_body(Block& body, Tokenizer& tokens, bool& blank) {
    // line_ is resynced to the tokenizer each time a body starts, including bodies of nested
    // liquid tags.
    line_ = tokens.line();
    return tokens.for_liquid_tag() ? parse_liquid_lines(body, tokens, blank) : parse_template_tokens(body, tokens, blank);
  }

  std::optional<EndTag> parse_template_tokens(Block& body, Tokenizer& tokens, bool& blank) {
    while (auto token = tokens.shift()) {
      // Empty tokens are skipped without touching trim or line state.
      if (token->empty()) continue;
      if (token->starts_with("{%")) {
        // Trimming runs before the tag is validated, so even an unterminated "{%-" strips the
        // preceding text.
        handle_whitespace_control(*token, body);
        TagParts tag;
        if (!split_tag(*token, tag)) {
          throw SyntaxFailure("Tag '" + std::string(*token) + "' was not properly terminated with regexp: /\\%\\}/");
        }
        // Advancing by the leading newlines makes the tag's node record the line where its markup
        // starts.
        line_ += tag.newlines;
        if (tag.name == "liquid") {
          // The line count stays where the tag's own lines left it until the
          // next token has been read, as the reference counts.
          parse_liquid_tag(body, tag.markup, blank);
          continue;
        }
        if (!parse_known_tag(body, tag.name, tag.markup, tokens, blank)) {
          return EndTag{std::string(tag.name), std::string(tag.markup)};
        }
      } else if (token->starts_with("{{")) {
        handle_whitespace_control(*token, body);
        // Output nodes always print, so they clear blank.
        body.nodes.push_back(Node{line_, parse_variable_token(*token)});
        blank = false;
      } else {
        // Only the first text token after a "-%}" or "-}}" loses its leading whitespace; the flag
        // is cleared by any text token.
        std::string_view text = trim_next_ ? lstrip(*token) : *token;
        trim_next_ = false;
        // Text that ends up empty adds no node but still counts as blank.
        if (!text.empty()) body.nodes.push_back(Node{line_, std::string(text)});
        blank = blank && is_blank_text(text);
      }
      // Resyncs with the tokenizer after each token, since tag parsing and block bodies may have
      // consumed more lines.
      line_ = tokens.line();
    }
    return std::nullopt;
  }

  // Each token is one line of a liquid tag; whitespace-only lines are skipped. The name is found
  // as in split_tag but without a '-' marker, and the markup runs to the end of the line.
  std::optional<EndTag> parse_liquid_lines(Block& body, Tokenizer& tokens, bool& blank) {
    while (auto token = tokens.shift()) {
      if (!is_blank_text(*token)) {
        std::size_t name_start = markup::skip_spaces(*token, 0);
        std::size_t name_end = name_start;
        if (name_start < token->size() && (*token)[name_start] == '#') name_end = name_start + 1;
        else while (name_end < token->size() && is_word_char((*token)[name_end])) ++name_end;
        if (name_end == name_start) return EndTag{std::string(*token), std::string(*token)};
        std::string_view name = token->substr(name_start, name_end - name_start);
        std::string_view markup = token->substr(markup::skip_spaces(*token, name_end));
        if (!parse_known_tag(body, name, markup, tokens, blank)) return EndTag{std::string(name), std::string(markup)};
      }
      line_ = tokens.line();
    }
    return std::nullopt;
  }

  // Parses the tag's lines straight into the enclosing body, not into a nested block, with a
  // line-mode tokenizer starting at the current line. Any tag the lines cannot own is an error,
  // e.g. "endif" gives "'endif' is not a valid delimiter for liquid tags. use %}".
  void parse_liquid_tag(Block& body, std::string_view markup, bool& blank) {
    Tokenizer lines(markup, line_, true);
    if (auto end = parse_body(body, lines, blank)) raise_unknown_tag(end->name, "liquid", "%}");
  }

  // "{%-" or "{{-" right-strips the previous node only when it is a text node. A '-' third from
  // the end ("-%}", "-}}") sets trim_next_; every tag or output token overwrites the flag.
  void handle_whitespace_control(std::string_view token, Block& body) {
    if (token.size() > 2 && token[2] == '-' && !body.nodes.empty()) {
      if (auto* text = std::get_if<std::string>(&body.nodes.back().content)) {
        text->resize(rstrip(*text).size());
      }
    }
    trim_next_ = token.size() >= 3 && token[token.size() - 3] == '-';
  }

  // Removes the braces and both whitespace-control dashes, e.g. "{{- x -}}" leaves " x " for
  // parse_output.
  Output parse_variable_token(std::string_view token) {
    if (token.size() < 4 || !token.ends_with("}}")) {
      throw SyntaxFailure("Variable '" + std::string(token) + "' was not properly terminated with regexp: /\\}\\}/");
    }
    std::string_view markup = token.substr(2, token.size() - 4);
    if (markup.starts_with('-')) markup.remove_prefix(1);
    if (markup.ends_with('-')) markup.remove_suffix(1);
    return parse_output(markup);
  }

  // Used by {{ }}, echo and assign alike. Outside strict mode a strict failure silently falls back
  // to the lax reader; in strict mode the error is rethrown with the markup shown wrapped in "{{"
  // and "}}", whichever tag it came from.
  Output parse_output(std::string_view markup) {
    if (!settings_.strict) {
      try {
        return parse_output_strict(markup);
      } catch (const SyntaxFailure&) {
        return parse_output_lax(markup);
      }
    }
    try {
      return parse_output_strict(markup);
    } catch (SyntaxFailure& failure) {
      throw with_context(failure, "{{" + std::string(markup) + "}}");
    }
  }

  // Appends ` in "markup"` to the message and pins the failure to the current line.
  SyntaxFailure with_context(const SyntaxFailure& failure, std::string_view markup) const {
    SyntaxFailure annotated(std::string(failure.what()) + " in \"" + std::string(markup) + "\"");
    annotated.line = line_;
    return annotated;
  }

  // Parses a registered tag into a node of `body`; false when `name` is not one.
  bool parse_known_tag(Block& body, std::string_view name, std::string_view markup, Tokenizer& tokens, bool& blank) {
    // The line is captured before parsing because block tags move line_ forward while reading
    // their bodies.
    int line = line_;
    // Stays false for tags whose parser does not set it (cycle, counters, break, continue, echo,
    // include, render), so those make the enclosing body non-blank; block parsers set it from
    // their bodies.
    bool tag_blank = false;
    // The node starts with empty text content, replaced by whichever tag matched below.
    Node node{line, std::string()};
    if (name == "assign") node.content = parse_assign(markup);
    else if (name == "capture") node.content = parse_capture(markup, tokens);
    else if (name == "if") node.content = parse_if(markup, tokens, false, tag_blank);
    else if (name == "unless") node.content = parse_if(markup, tokens, true, tag_blank);
    else if (name == "case") node.content = parse_case(markup, tokens, tag_blank);
    else if (name == "for") node.content = parse_for(markup, tokens, tag_blank);
    else if (name == "tablerow") node.content = parse_tablerow(markup, tokens, tag_blank);
    else if (name == "cycle") node.content = parse_cycle(markup);
    else if (name == "increment" || name == "decrement") node.content = CounterNode{std::string(strip(markup)), name == "increment"};
    else if (name == "break") node.content = InterruptNode{Interrupt::break_loop};
    else if (name == "continue") node.content = InterruptNode{Interrupt::continue_loop};
    else if (name == "echo") node.content = parse_output(markup);
    else if (name == "raw") node.content = parse_raw(markup, tokens, tag_blank);
    else if (name == "comment") node.content = parse_comment(tokens);
    else if (name == "#") node.content = parse_inline_comment(markup);
    else if (name == "ifchanged") node.content = parse_ifchanged(tokens, tag_blank);
    else if (name == "include" || name == "render") node.content = parse_partial(name, markup);
    else return false;
    // Assignments and comments never print; block tags print when their bodies do.
    if (name == "assign" || name == "capture" || name == "comment" || name == "#") tag_blank = true;
    blank = blank && tag_blank;
    // Whitespace-only text never prints in a block that prints nothing else.
    if (tag_blank) remove_blank_text(node);
    body.nodes.push_back(std::move(node));
    return true;
  }

  // Parses into `body` up to the next tag of the enclosing block; nothing
  // when that is the block's end tag. Counts nesting depth.
  std::optional<EndTag> parse_block_part(Block& body, Tokenizer& tokens, std::string_view block_name, bool& blank) {
    // Depth counts every open block across nested calls; this throws RenderFailure, which parse's
    // SyntaxFailure handler does not catch, so no line is attached.
    if (depth_ >= settings_.max_depth) throw RenderFailure("Nesting too deep");
    ++depth_;
    // Each part gets its own blank flag, folded into the caller's so a block is blank only when
    // all its parts are.
    bool body_blank = true;
    std::optional<EndTag> end = parse_body(body, tokens, body_blank);
    --depth_;
    blank = blank && body_blank;
    if (!end) throw SyntaxFailure("'" + std::string(block_name) + "' tag was never closed");
    // Only the exact "end" + block name closes the block; any other tag, such as "elsif" or
    // "when", is handed back for the caller to judge.
    if (end->name == "end" + std::string(block_name)) return std::nullopt;
    return end;
  }

  // Removes every text node; it is called only for blocks already known to be blank, whose text is
  // whitespace-only.
  static void strip_blank_text(Block& block) {
    std::erase_if(block.nodes, [](const Node& node) { return std::holds_alternative<std::string>(node.content); });
  }

  static void remove_blank_text(Node& node) {
    if (auto* n = std::get_if<IfNode>(&node.content)) {
      for (auto& branch : n->branches) strip_blank_text(branch.body);
    } else if (auto* c = std::get_if<CaseNode>(&node.content)) {
      // Several when values share one body, so the same block may be stripped more than once; the
      // second pass removes nothing.
      for (auto& branch : c->branches) strip_blank_text(const_cast<Block&>(*branch.body));
    } else if (auto* f = std::get_if<ForNode>(&node.content)) {
      strip_blank_text(f->body);
      if (f->else_body) strip_blank_text(*f->else_body);
    }
  }

  AssignNode parse_assign(std::string_view markup) {
    std::string_view target, source;
    if (!markup::match_assign(markup, target, source)) {
      throw SyntaxFailure("Syntax Error in 'assign' - Valid syntax: assign [var] = [source]");
    }
    // The source is parsed as output markup, so filters are allowed after the assigned value.
    return AssignNode{std::string(target), parse_output(source)};
  }

  CaptureNode parse_capture(std::string_view markup, Tokenizer& tokens) {
    markup::Span target = markup::search_variable_signature(markup);
    // The target is the first variable signature found in the markup.
    if (!target.found()) throw SyntaxFailure("Syntax Error in 'capture' - Valid syntax: capture [var]");
    CaptureNode node{std::string(target.in(markup)), {}};
    bool blank = true;
    while (auto end = parse_block_part(node.body, tokens, "capture", blank)) raise_unknown_tag(end->name, "capture", "endcapture");
    return node;
  }

  // Strict mode rethrows with the stripped markup as context; otherwise the lax reader is used
  // directly, without trying strict first.
  Condition parse_condition(std::string_view markup) {
    if (settings_.strict) {
      try {
        return parse_condition_strict(markup);
      } catch (SyntaxFailure& failure) {
        throw with_context(failure, strip(markup));
      }
    }
    return parse_condition_lax(markup);
  }

  // Reads operand [comparison operand] [and|or] repeatedly; the join is stored on the comparison
  // before the word, linking it to the next one, and the last comparison keeps the default join.
  static Condition parse_condition_strict(std::string_view markup) {
    MarkupParser p(markup);
    Condition condition;
    while (true) {
      std::string left = p.expression();
      Comparison c;
      c.left = parse_condition_operand(left);
      if (auto op = p.consume_if(TokenType::comparison)) {
        c.op = operator_of(*op);
        c.op_text = *op;
        c.right = parse_condition_operand(p.expression());
      }
      bool more = false;
      if (p.consume_id("and")) c.join = Comparison::Join::and_, more = true;
      else if (p.consume_id("or")) c.join = Comparison::Join::or_, more = true;
      condition.chain.push_back(std::move(c));
      if (!more) break;
    }
    p.consume(TokenType::end_of_string);
    return condition;
  }

  // Example: pieces "a == 1", "and", "b", "or", "c" are read as c, then b with join or, then "a ==
  // 1" with join and; reversing gives the source order, with each join on the comparison to its
  // left as in the strict reader.
  static Condition parse_condition_lax(std::string_view markup) {
    const char* error = "Syntax Error in tag 'if' - Valid syntax: if [expression]";
    std::vector<std::string_view> pieces = markup::split_condition(markup);
    // Pieces alternate operand, word, operand...; read from the right.
    std::vector<Comparison> reversed;
    markup::Comparison parts;
    if (pieces.empty() || !markup::match_comparison(pieces.back(), parts)) throw SyntaxFailure(error);
    pieces.pop_back();
    reversed.push_back(make_comparison(parts.left, parts.op, parts.right));
    while (!pieces.empty()) {
      std::string_view word = strip(pieces.back());
      pieces.pop_back();
      if (pieces.empty() || !markup::match_comparison(pieces.back(), parts)) throw SyntaxFailure(error);
      pieces.pop_back();
      // The word is checked only after its left operand is consumed, so a wrong word and a
      // malformed operand give the same message.
      if (word != "and" && word != "or") throw SyntaxFailure(error);
      Comparison c = make_comparison(parts.left, parts.op, parts.right);
      c.join = word == "and" ? Comparison::Join::and_ : Comparison::Join::or_;
      reversed.push_back(std::move(c));
    }
    Condition condition;
    condition.chain.assign(std::make_move_iterator(reversed.rbegin()), std::make_move_iterator(reversed.rend()));
    return condition;
  }

  // Each elsif or else starts a new branch; else has no condition. Only the first branch is
  // negated for unless, and blank holds only when every branch body is blank.
  IfNode parse_if(std::string_view markup, Tokenizer& tokens, bool negate, bool& blank) {
    const char* name = negate ? "unless" : "if";
    IfNode node;
    node.negate_first = negate;
    node.branches.push_back({parse_condition(markup), {}});
    blank = true;
    while (auto end = parse_block_part(node.branches.back().body, tokens, name, blank)) {
      if (end->name == "elsif") node.branches.push_back({parse_condition(end->markup), {}});
      else if (end->name == "else") node.branches.push_back({std::nullopt, {}});
      else raise_unknown_tag(end->name, name, negate ? "endunless" : "endif");
    }
    return node;
  }

  CaseNode parse_case(std::string_view markup, Tokenizer& tokens, bool& blank) {
    markup::Span subject = markup::search_fragment(markup);
    if (!subject.found()) throw SyntaxFailure("Syntax Error in 'case' - Valid syntax: case [condition]");
    CaseNode node;
    node.subject = parse_expression(subject.in(markup));
    blank = true;
    // Tags and text before the first when are parsed into this block and dropped, though their
    // blankness still counts.
    Block ignored;  // text before the first when never prints
    std::shared_ptr<Block> current;
    std::optional<EndTag> end;
    // Each when or else opens a fresh body that receives the tokens up to the next tag of the
    // case.
    while ((end = parse_block_part(current ? *current : ignored, tokens, "case", blank))) {
      current = std::make_shared<Block>();
      if (end->name == "when") add_when_branches(node, end->markup, current);
      else if (end->name == "else") add_else_branch(node, end->markup, current);
      else raise_unknown_tag(end->name, "case", "endcase");
    }
    return node;
  }

  // Example: "1, 2 or 3" adds three branches that all point at the same body. A value list that
  // cannot start with a fragment throws.
  static void add_when_branches(CaseNode& node, std::string_view markup, const std::shared_ptr<Block>& body) {
    std::optional<std::string_view> rest = markup;
    while (rest) {
      markup::Span value = markup::search_fragment(*rest);
      if (!value.found()) {
        throw SyntaxFailure("Syntax Error in tag 'case' - Valid when condition: {% when [condition] [or condition2...] %}");
      }
      node.branches.push_back({parse_condition_operand(value.in(*rest)), body});
      rest = next_when_value(*rest, value.end);
    }
  }

  // What follows a when value: " or value..." or ", value..." gives the rest.
  static std::optional<std::string_view> next_when_value(std::string_view s, std::size_t pos) {
    std::size_t p = pos;
    std::size_t spaces = markup::skip_spaces(s, p);
    // "or" needs whitespace on both sides and a fragment after it; a comma needs neither.
    if (spaces > p && s.substr(spaces, 2) == "or") {
      std::size_t after = markup::skip_spaces(s, spaces + 2);
      if (after > spaces + 2 && markup::match_fragment(s, after) != markup::npos) return s.substr(after);
    }
    if (spaces < s.size() && s[spaces] == ',') {
      std::size_t after = markup::skip_spaces(s, spaces + 1);
      if (markup::match_fragment(s, after) != markup::npos) return s.substr(after);
    }
    // Anything else ends the list; trailing text after the last value is ignored.
    return std::nullopt;
  }

  static void add_else_branch(CaseNode& node, std::string_view markup, const std::shared_ptr<Block>& body) {
    if (!strip(markup).empty()) {
      throw SyntaxFailure("Syntax Error in tag 'case' - Valid else condition: {% else %} (no parameters) ");
    }
    // A null condition marks the else branch.
    node.branches.push_back({nullptr, body});
  }

  ForNode parse_for(std::string_view markup, Tokenizer& tokens, bool& blank) {
    ForNode node;
    if (settings_.strict) {
      try {
        parse_for_strict(markup, node);
      } catch (SyntaxFailure& failure) {
        throw with_context(failure, strip(markup));
      }
    } else {
      parse_for_lax(markup, node);
    }
    blank = true;
    if (auto end = parse_block_part(node.body, tokens, "for", blank)) {
      // Only else may split a for body; any other tag is an error.
      if (end->name != "else") raise_unknown_tag(end->name, "for", "endfor");
      node.else_body.emplace();
      if (auto second = parse_block_part(*node.else_body, tokens, "for", blank)) {
        if (second->name != "else") raise_unknown_tag(second->name, "for", "endfor");
        // A second else starts a fresh else block and ends the loop's parse.
        node.else_body.emplace();
      }
    }
    return node;
  }

  static void set_for_attribute(ForNode& node, std::string_view key, std::string_view value) {
    if (key == "offset") {
      // "offset: continue" sets the flag and clears the expression; any other value is parsed as
      // an expression. Keys other than offset and limit are ignored, and a later occurrence
      // overwrites an earlier one.
      node.offset_continue = value == "continue";
      node.offset = node.offset_continue ? nullptr : parse_expression(value);
    } else if (key == "limit") {
      node.limit = parse_expression(value);
    }
  }

  // The variable is word characters or '-', and "in" must have whitespace on both sides; e.g.
  // "item in products limit: 2" gives loop_name "item-products". "reversed" is recognised only
  // directly after the collection, but attributes are scanned across the whole markup.
  static void parse_for_lax(std::string_view markup, ForNode& node) {
    const char* error = "Syntax Error in 'for loop' - Valid syntax: for [item] in [collection]";
    std::size_t var_end = 0;
    while (var_end < markup.size() && (is_word_char(markup[var_end]) || markup[var_end] == '-')) ++var_end;
    if (var_end == 0) throw SyntaxFailure(error);
    std::size_t p = markup::skip_spaces(markup, var_end);
    if (p == var_end || markup.substr(p, 2) != "in") throw SyntaxFailure(error);
    std::size_t collection_start = markup::skip_spaces(markup, p + 2);
    if (collection_start == p + 2) throw SyntaxFailure(error);
    std::size_t collection_end = markup::match_fragment_run(markup, collection_start);
    if (collection_end == markup::npos) throw SyntaxFailure(error);
    std::string_view collection = markup.substr(collection_start, collection_end - collection_start);
    node.variable = markup.substr(0, var_end);
    node.loop_name = node.variable + "-" + std::string(collection);
    node.collection = parse_expression(collection);
    node.reversed = markup.substr(markup::skip_spaces(markup, collection_end)).starts_with("reversed");
    for (auto [key, value] : markup::scan_attributes(markup)) set_for_attribute(node, key, value);
  }

  static void parse_for_strict(std::string_view markup, ForNode& node) {
    MarkupParser p(markup);
    node.variable = p.consume(TokenType::id);
    if (!p.consume_id("in")) throw SyntaxFailure("For loops require an 'in' clause");
    std::string collection = p.expression();
    node.collection = parse_expression(collection);
    node.loop_name = node.variable + "-" + collection;
    node.reversed = p.consume_id("reversed");
    // An attribute is an id followed by a colon; consume() then takes that colon before the value
    // is read.
    while (p.look(TokenType::id) && p.look(TokenType::colon, 1)) {
      std::string attribute;
      if (p.consume_id("limit")) attribute = "limit";
      else if (p.consume_id("offset")) attribute = "offset";
      else throw SyntaxFailure("Invalid attribute in for loop. Valid attributes are limit and offset");
      p.consume();
      set_for_attribute(node, attribute, p.expression());
    }
    p.consume(TokenType::end_of_string);
  }

  TablerowNode parse_tablerow(std::string_view markup, Tokenizer& tokens, bool& blank) {
    TablerowNode node;
    bool matched = false;
    // Tries each position where a word starts (a word character not preceded by one) and takes the
    // first that reads "var in collection" with whitespace around "in".
    for (std::size_t pos = 0; pos < markup.size() && !matched; ++pos) {
      if (!is_word_char(markup[pos]) || (pos > 0 && is_word_char(markup[pos - 1]))) continue;
      std::size_t var_end = pos;
      while (var_end < markup.size() && is_word_char(markup[var_end])) ++var_end;
      std::size_t p = markup::skip_spaces(markup, var_end);
      if (p == var_end || markup.substr(p, 2) != "in") continue;
      std::size_t start = markup::skip_spaces(markup, p + 2);
      if (start == p + 2) continue;
      std::size_t end = markup::match_fragment_run(markup, start);
      if (end == markup::npos) continue;
      node.variable = markup.substr(pos, var_end - pos);
      node.collection = parse_expression(markup.substr(start, end - start));
      matched = true;
    }
    if (!matched) throw SyntaxFailure("Syntax Error in 'table_row loop' - Valid syntax: table_row [item] in [collection] cols=3");
    // A repeated attribute key replaces the earlier value but keeps the earlier position in the
    // list.
    for (const auto& [key, value] : markup::scan_attributes(markup)) {
      std::string_view name = key;
      auto existing = std::find_if(node.attributes.begin(), node.attributes.end(), [name](const auto& a) { return a.first == name; });
      if (existing != node.attributes.end()) existing->second = parse_expression(value);
      else node.attributes.emplace_back(std::string(key), parse_expression(value));
    }
    blank = true;
    while (auto end = parse_block_part(node.body, tokens, "tablerow", blank)) raise_unknown_tag(end->name, "tablerow", "endtablerow");
    return node;
  }

  CycleNode parse_cycle(std::string_view markup) {
    CycleNode node;
    // A named cycle takes its group from the name expression and leaves group_key unset.
    if (std::string_view name, rest; split_named_cycle(markup, name, rest)) {
      node.group = parse_expression(name);
      node.values = cycle_values(rest);
      return node;
    }
    // Without a name, the markup must begin with a fragment.
    if (markup::match_fragment(markup, 0) == markup::npos) {
      throw SyntaxFailure("Syntax Error in 'cycle' - Valid syntax: cycle [name :] var [, var2, var3 ...]");
    }
    node.values = cycle_values(markup);
    // Cycles listing the same literals share their position; any variable
    // makes a cycle its own.
    bool all_literal = std::all_of(node.values.begin(), node.values.end(), [](const ExpressionPtr& e) { return std::holds_alternative<Value>(e->node); });
    if (all_literal) {
      // The key is built from the inspected literals, so two cycles listing the same literals in
      // the same order get equal keys.
      node.group_key = "S:[";
      for (std::size_t i = 0; i < node.values.size(); ++i) {
        if (i > 0) node.group_key += ", ";
        append_inspect(node.group_key, std::get<Value>(node.values[i]->node));
      }
      node.group_key += "]";
    } else {
      // Gives "#1", "#2" and so on; the counter lives in the Parser, so keys are unique within one
      // document.
      node.group_key = "#" + std::to_string(++unnamed_cycles_);
    }
    return node;
  }

  static bool split_named_cycle(std::string_view markup, std::string_view& name, std::string_view& rest) {
    // The name is one fragment, tried as the regex engine would: a leading
    // quoted string alone first, then the run of fragments from longest down.
    std::vector<std::size_t> ends;
    // Example: "group: 1" collects run ends up to just past the ':'; the longest, 6, is followed
    // by "1", not ':', so end 5 is tried next and gives name "group" and rest "1". For "'odd': 1"
    // the leading quoted string ends at 5 and is tried first.
    if (std::size_t q = markup::match_quoted_string(markup, 0); q != markup::npos) ends.push_back(q);
    std::vector<std::size_t> run;
    for (std::size_t p = 0; p < markup.size();) {
      char c = markup[p];
      if (!is_ruby_space(c) && c != ',' && c != '|' && c != '\'' && c != '"') {
        ++p;
      } else if (std::size_t q = markup::match_quoted_string(markup, p); q != markup::npos) {
        p = q;
      } else {
        break;
      }
      run.push_back(p);
    }
    ends.insert(ends.end(), run.rbegin(), run.rend());
    for (std::size_t end : ends) {
      std::size_t p = markup::skip_spaces(markup, end);
      if (p < markup.size() && markup[p] == ':') {
        name = markup.substr(0, end);
        rest = markup.substr(markup::skip_spaces(markup, p + 1));
        return true;
      }
    }
    return false;
  }

  static std::vector<ExpressionPtr> cycle_values(std::string_view markup) {
    std::vector<ExpressionPtr> values;
    // Each comma-separated piece contributes its first fragment; pieces with none are dropped.
    std::vector<std::string> pieces = ruby_split(markup, ",");
    for (const std::string& piece : pieces) {
      markup::Span value = markup::search_fragment(piece);
      if (value.found()) values.push_back(parse_expression(value.in(piece)));
    }
    return values;
  }

  RawText parse_raw(std::string_view markup, Tokenizer& tokens, bool& blank) {
    // raw takes no markup beyond whitespace.
    if (!is_blank_text(markup)) throw SyntaxFailure("Syntax Error in 'raw' - Valid syntax: raw");
    RawText raw;
    while (auto token = tokens.shift()) {
      if (std::size_t before = raw_end_position(*token); before != markup::npos) {
        raw.text.append(token->substr(0, before));
        // Raw text is blank only when it is empty; whitespace inside raw still prints.
        blank = raw.text.empty();
        return raw;
      }
      raw.text.append(*token);
    }
    throw SyntaxFailure("'raw' tag was never closed");
  }

  // Where "{% endraw %}" starts when the token ends with it (the last "{%"
  // followed by a word and "%}" at the very end), else npos.
  static std::size_t raw_end_position(std::string_view token) {
    if (!token.ends_with("%}")) return markup::npos;
    // Walks "{%" openings from the last one backwards; an opening with no word after it is
    // skipped, and the first one that has a word decides the result. Example: "abc{% endraw %}"
    // returns 3, keeping "abc".
    for (std::size_t open = token.rfind("{%"); open != markup::npos; open = open == 0 ? markup::npos : token.rfind("{%", open - 1)) {
      std::size_t p = markup::skip_spaces(token, open + 2);
      std::size_t word_end = p;
      while (word_end < token.size() && is_word_char(token[word_end])) ++word_end;
      if (word_end == p || word_end > token.size() - 2) continue;
      // The word may give back characters to the markup that follows it.
      return token.substr(p, word_end - p) == "endraw" ? open : markup::npos;
    }
    return markup::npos;
  }

  // Every tag handed back other than endcomment is ignored and parsing continues; the returned
  // node holds nothing.
  CommentNode parse_comment(Tokenizer& tokens) {
    // The body is parsed (its tags must be well formed) and dropped; tags
    // unknown elsewhere are ignored here.
    Block body;
    bool blank = true;
    while (parse_block_part(body, tokens, "comment", blank)) {
    }
    return {};
  }

  static CommentNode parse_inline_comment(std::string_view markup) {
    // Every line after the first must begin, after leading spaces, with '#'; a line that reaches
    // the end of the markup passes.
    for (std::size_t pos = markup.find('\n'); pos != markup::npos; pos = markup.find('\n', pos + 1)) {
      std::size_t p = markup::skip_spaces(markup, pos + 1);
      if (p < markup.size() && markup[p] != '#') {
        throw SyntaxFailure("Syntax error in tag '#' - Each line of comments must be prefixed by the '#' character");
      }
    }
    return {};
  }

  IfchangedNode parse_ifchanged(Tokenizer& tokens, bool& blank) {
    IfchangedNode node;
    blank = true;
    while (auto end = parse_block_part(node.body, tokens, "ifchanged", blank)) raise_unknown_tag(end->name, "ifchanged", "endifchanged");
    return node;
  }

  // Only validates: render needs a quoted string somewhere in the markup, include needs any
  // fragment. The returned node keeps nothing from the markup.
  static PartialNode parse_partial(std::string_view name, std::string_view markup) {
    if (name == "render") {
      bool quoted = false;
      for (std::size_t pos = 0; pos < markup.size() && !quoted; ++pos) quoted = markup::match_quoted_string(markup, pos) != markup::npos;
      if (!quoted) throw SyntaxFailure("Syntax error in tag 'render' - Template name must be a quoted string");
    } else if (!markup::search_fragment(markup).found()) {
      throw SyntaxFailure("Error in tag 'include' - Valid syntax: include '[template]' (with|for) [object|collection]");
    }
    return {};
  }

  const ParseSettings& settings_;
  // The line the next node will record; moved by tag newlines and resynced from the tokenizer.
  int line_ = 1;
  // Set by a trailing '-' on the last tag or output token; strips leading whitespace from the next
  // text token only.
  bool trim_next_ = false;
  // Number of currently open blocks, checked against settings_.max_depth.
  int depth_ = 0;
  int unnamed_cycles_ = 0;
};

}  // namespace

// A fresh Parser per call, so line, depth and cycle numbering start over for each document.
Document parse_document(std::string_view source, const ParseSettings& settings) {
  return Parser(settings).parse(source);
}

}  // namespace zelvan_orvale::liquid
