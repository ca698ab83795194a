// The variables a template gets, made from the render options and the
// template messages for the engine that renders them. One set of shape
// functions makes them through a small builder interface, instantiated for
// the Jinja engine's values, the Liquid engine's values and JSON values (what
// render_input_* returns and `orvale render --vars` prints):
//   Value none(); Value boolean(bool); Value number(std::size_t);
//   Value text(const std::string& lasting);  a text that outlives the values
//   Value made_text(std::string text);       a text made for them
//   Value json(const JsonObject& lasting);   a caller's JSON value, which outlives them
//   Value list(std::vector<Value> items);
//   Value object(key, value, ...);           lasting keys, each once
// The Jinja and Liquid values refer to the options and the template messages
// instead of copying their texts and JSON values: both must outlive them.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "jinja/jinja.hpp"
#include "jinja/json.hpp"
#include "liquid/json.hpp"
#include "liquid/value.hpp"
#include "templating/conversion.hpp"
#include "templating/json_build.hpp"
#include "zelvan_orvale/templating/options.hpp"

namespace zelvan_orvale::templating {

class JinjaValues {
 public:
  using Value = jinja::Value;

  Value none() const { return Value::none(); }
  Value boolean(bool value) const { return Value::boolean(value); }
  Value number(std::size_t value) const { return Value::integer(static_cast<std::int64_t>(value)); }
  Value text(const std::string& lasting) const { return Value::borrowed_string(&lasting); }
  Value made_text(std::string text) const { return Value::string(std::move(text)); }
  // A view that converts the JSON one level at a time, when the template looks into it.
  Value json(const JsonObject& lasting) const { return jinja::value_from_json(lasting, /*borrow=*/true); }
  Value list(std::vector<Value> items) const { return Value::list(std::move(items)); }
  template <class... Members>
  Value object(Members&&... members) const {
    jinja::Dict dict;
    dict.reserve(sizeof...(Members) / 2);
    add_members(dict, std::forward<Members>(members)...);
    return Value::dict(std::move(dict));
  }

 private:
  static void add_members(jinja::Dict&) {}
  template <class... Rest>
  static void add_members(jinja::Dict& dict, const std::string& key, Value value, Rest&&... rest) {
    dict.append_new(Value::borrowed_string(&key), std::move(value));
    add_members(dict, std::forward<Rest>(rest)...);
  }
};

// Counts the bytes of the texts it makes values of, which the output of a
// template is mostly made of.
class LiquidValues {
 public:
  using Value = liquid::Value;

  explicit LiquidValues(std::size_t& text_bytes) : text_bytes_(&text_bytes) {}

  Value none() const { return Value(); }
  Value boolean(bool value) const { return Value(value); }
  Value number(std::size_t value) const { return Value(static_cast<std::int64_t>(value)); }
  Value text(const std::string& lasting) const {
    *text_bytes_ += lasting.size();
    return Value::borrowed(lasting);
  }
  Value made_text(std::string text) const {
    *text_bytes_ += text.size();
    return Value(std::move(text));
  }
  // Caller values are no deeper than kMaxValueNesting, well within what the engine converts.
  Value json(const JsonObject& lasting) const { return liquid::value_from_json(lasting, /*borrow=*/true).value_or(Value()); }
  Value list(std::vector<Value> items) const { return Value(liquid::Array(std::move(items))); }
  template <class... Members>
  Value object(Members&&... members) const {
    auto hash = std::make_shared<liquid::Hash>();
    hash->reserve(sizeof...(Members) / 2);
    add_members(*hash, std::forward<Members>(members)...);
    return Value(std::shared_ptr<const liquid::Hash>(std::move(hash)));
  }

 private:
  static void add_members(liquid::Hash&) {}
  template <class... Rest>
  static void add_members(liquid::Hash& hash, const std::string& key, Value value, Rest&&... rest) {
    hash.set(key, std::move(value));
    add_members(hash, std::forward<Rest>(rest)...);
  }

  std::size_t* text_bytes_;
};

class JsonValues {
 public:
  using Value = nlohmann::ordered_json;

  Value none() const { return nullptr; }
  Value boolean(bool value) const { return value; }
  Value number(std::size_t value) const { return value; }
  Value text(const std::string& lasting) const { return lasting; }
  Value made_text(std::string text) const { return Value(std::move(text)); }
  Value json(const JsonObject& lasting) const { return lasting; }
  Value list(std::vector<Value> items) const {
    Value list(Value::value_t::array);
    list.get_ref<Value::array_t&>() = std::move(items);
    return list;
  }
  template <class... Members>
  Value object(Members&&... members) const {
    return object_with(std::forward<Members>(members)...);
  }
};

// The conversation as the values refer to it.
struct ConvertedConversation {
  std::vector<std::string> tool_schemas;  // Liquid templates: each tool's parameters as JSON text
  std::vector<TemplateMessage> messages;
  std::vector<Held<JsonObject>> documents;  // escaped
};

// The variables in the order the template sees them: the caller's own
// (additional_template_fields), then the library's; of two of one name the
// later counts, in the place of the first.
template <class Values>
using VariableList = std::vector<std::pair<std::string_view, typename Values::Value>>;

// Which variables to make: those of the names it accepts, or all when empty
// (a template that reads no others renders alike).
using VariableFilter = std::function<bool(std::string_view name)>;

// Each fails (throws InvalidUtf8Text, json_text.hpp) when a JSON text the
// Liquid shape holds would have a string that is not valid UTF-8: the texts
// of the tool calls and results in message order, then the documents'.
template <class Values>
VariableList<Values> fmt3_variables(const Values& values, const RenderFmt3Options& options,
                                    const ConvertedConversation& conversation, bool use_jinja, const VariableFilter& reads);
template <class Values>
VariableList<Values> fmt4_variables(const Values& values, const RenderFmt4Options& options,
                                    const ConvertedConversation& conversation, bool use_jinja, bool is_fmt5,
                                    const VariableFilter& reads);

// The parameter schemas of the tools as the Liquid templates hold them
// (throws InvalidUtf8Text, as above).
std::vector<std::string> tool_schema_texts(const std::vector<Tool>& tools);

}  // namespace zelvan_orvale::templating
