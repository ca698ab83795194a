// Test helper: what the library makes of a render configuration, so that the built-in
// templates can be rendered again by the reference engines from the very variables the
// pipeline built.
//
//   render_probe fmt3|fmt4|fmt5 CONFIG.json
//
// Prints one JSON object: {"engine", "variables", "template", "output"}, or {"error"} when
// the configuration is refused.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "zelvan_orvale/templating/options.hpp"
#include "zelvan_orvale/templating/render.hpp"

namespace {

using namespace zelvan_orvale;
using namespace zelvan_orvale::templating;

template <class Options>
nlohmann::ordered_json probe(const Result<Options>& options, Result<RenderInput> (*input_of)(const Options&),
                             Result<std::string> (*render)(const Options&)) {
  if (!options) return {{"error", options.error().display()}};
  Result<RenderInput> input = input_of(options.value());
  Result<std::string> output = render(options.value());
  if (!input) return {{"error", input.error().display()}};
  nlohmann::ordered_json result;
  result["engine"] = input.value().engine == TemplateEngine::Jinja ? "jinja" : "liquid";
  result["variables"] = input.value().variables;
  result["template"] = input.value().template_text;
  if (output) {
    result["output"] = output.value();
  } else {
    result["error"] = output.error().display();
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: render_probe fmt3|fmt4|fmt5 CONFIG.json\n";
    return 2;
  }
  const std::string generation = argv[1];
  std::ifstream file(argv[2], std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  Result<nlohmann::ordered_json> config = parse_json_config(text.str());
  if (!config) {
    std::cout << nlohmann::ordered_json{{"error", config.error().display()}}.dump() << "\n";
    return 0;
  }
  nlohmann::ordered_json result;
  if (generation == "fmt3") {
    result = probe<RenderFmt3Options>(read_render_fmt3_options(config.value()), render_input_fmt3, render_fmt3);
  } else if (generation == "fmt4") {
    result = probe<RenderFmt4Options>(read_render_fmt4_options(config.value()), render_input_fmt4, render_fmt4);
  } else if (generation == "fmt5") {
    result = probe<RenderFmt4Options>(read_render_fmt4_options(config.value()), render_input_fmt5, render_fmt5);
  } else {
    std::cerr << "render_probe: unknown generation " << generation << "\n";
    return 2;
  }
  std::cout << result.dump() << "\n";
  return 0;
}
