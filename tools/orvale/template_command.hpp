// What `orvale template` hands to an engine.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace orvale_cli {

struct TemplateRequest {
  std::string template_path;
  std::string template_text;
  nlohmann::ordered_json variables;   // the VARS.json object, keys in file order
  std::optional<std::string> now;     // --now YYYY-MM-DDTHH:MM:SS
  int bench_iterations = 0;           // --bench N
  bool strict = false;                // --error-mode strict (Liquid)
};

// Each prints exactly the rendered text to standard output and returns 0, or
// prints the error to standard error and returns non-zero. With
// bench_iterations > 0 it also prints mean parse and render times to stderr.
int render_with_jinja(const TemplateRequest& request);
int render_with_liquid(const TemplateRequest& request);

}  // namespace orvale_cli
