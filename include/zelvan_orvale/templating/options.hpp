// The input of a render call: the whole conversation and every setting.
// RenderFmt3Options drives render_fmt3; RenderFmt4Options drives render_fmt4
// and render_fmt5.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zelvan_orvale/errors.hpp"
#include "zelvan_orvale/templating/types.hpp"

namespace zelvan_orvale::templating {

// Replacements applied to caller texts, in ascending byte order of their keys.
using SpecialTokenEscapes = std::map<std::string, std::string>;

struct RenderFmt3Options {
  std::vector<Message> messages;
  std::optional<std::string> template_id;  // a built-in Jinja template; read only with use_jinja
  // The Liquid template (JSON key "template"); the built-in fmt3 one when unset.
  std::optional<std::string> template_;
  std::string template_jinja;  // empty: the built-in default Jinja template
  bool use_jinja = false;
  std::optional<std::string> dev_instruction;
  std::vector<JsonObject> documents;
  std::vector<Tool> available_tools;
  std::optional<SafetyMode> safety_mode;
  std::optional<CitationQuality> citation_quality = CitationQuality::On;
  std::optional<ReasoningType> reasoning_type;
  bool skip_preamble = false;
  std::optional<std::string> response_prefix;
  std::optional<std::string> json_schema;
  bool json_mode = false;
  nlohmann::ordered_json additional_template_fields = nlohmann::ordered_json::object();
  SpecialTokenEscapes escaped_special_tokens;

  bool operator==(const RenderFmt3Options&) const = default;
};

struct RenderFmt4Options {
  std::vector<Message> messages;
  std::optional<std::string> template_id;
  // The Liquid template (JSON key "template"); the built-in fmt4 one when unset.
  std::optional<std::string> template_;
  std::string template_jinja;
  bool use_jinja = false;
  std::optional<std::string> dev_instruction;
  std::optional<std::string> platform_instruction;
  std::vector<JsonObject> documents;
  std::vector<Tool> available_tools;
  std::optional<Grounding> grounding = Grounding::Enabled;
  std::optional<ReasoningType> reasoning_type;
  std::optional<std::string> response_prefix;
  std::optional<std::string> json_schema;
  bool json_mode = false;
  nlohmann::ordered_json additional_template_fields = nlohmann::ordered_json::object();
  SpecialTokenEscapes escaped_special_tokens;
  // Set by render_fmt5 only (no JSON key): tool names reach Jinja templates unescaped.
  bool is_fmt5 = false;

  bool operator==(const RenderFmt4Options&) const = default;
};

// Deepest nesting accepted in a caller's JSON value (a document, a tool's
// parameter schema, a tool call's arguments, a template variable): deeper
// values are refused rather than walked.
inline constexpr std::size_t kMaxValueNesting = 256;
// Deepest nesting of a whole configuration (its values sit a few levels down).
inline constexpr std::size_t kMaxConfigNesting = kMaxValueNesting + 8;

// Reading from JSON values. Unknown and duplicate keys, missing required
// keys, values of the wrong type and unknown enumeration names fail with a
// Json error whose detail starts with the path of the offending value, for
// example "messages[2].content[0].type: invalid ContentType 'x', expected
// one of: ...".
Result<RenderFmt3Options> read_render_fmt3_options(const nlohmann::ordered_json& config);
Result<RenderFmt4Options> read_render_fmt4_options(const nlohmann::ordered_json& config);
Result<std::vector<Message>> read_messages(const nlohmann::ordered_json& messages);
Result<std::vector<JsonObject>> read_documents(const nlohmann::ordered_json& documents);

// JSON text as a value, refusing what the value form cannot tell apart or
// what cannot be walked safely: a key given twice in one object, nesting
// deeper than kMaxConfigNesting. A Json error names the path on failure.
Result<nlohmann::ordered_json> parse_json_config(std::string_view text);

}  // namespace zelvan_orvale::templating
