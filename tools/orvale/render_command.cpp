// `orvale render`: renders the prompt of a configuration file, or shows what
// the template engine would get for it.
#include <iostream>
#include <string>
#include <utility>

#include "cli_support.hpp"
#include "commands.hpp"
#include "zelvan_orvale/templating/render.hpp"

namespace orvale_cli {
namespace {

namespace templating = zelvan_orvale::templating;
using json = nlohmann::ordered_json;

constexpr const char* kUsage =
    "usage: orvale render --fmt 3|4|5 [--vars | --template-text] CONFIG.json\n"
    "\n"
    "Renders the prompt that CONFIG.json describes (a JSON object of render options:\n"
    "messages, documents, available_tools, template choice and settings) and prints\n"
    "it exactly. On an error it prints the error and exits non-zero.\n"
    "  --fmt            the prompt generation: 3 (render_fmt3), 4 or 5 (render_fmt4/5)\n"
    "  --vars           print the template variables instead, as JSON, to render\n"
    "                   them with another engine\n"
    "  --template-text  print the text of the template that would be used\n";

enum class Output { Prompt, Variables, TemplateText };

// The parsed command line of render. help lets "--help" succeed without --fmt or a config path.
struct RenderRequest {
  std::string fmt;
  std::string config_path;
  Output output = Output::Prompt;
  bool help = false;
};

// Reads arguments in any order, then requires --fmt to be exactly "3", "4" or "5" and a config
// path to be given. A repeated --fmt or output flag keeps the last one given; a second path is a
// UsageError.
RenderRequest parse_arguments(std::span<char* const> args) {
  ArgCursor cursor(args);
  RenderRequest request;
  while (!cursor.done()) {
    std::string_view arg = cursor.next();
    if (arg == "--help" || arg == "-h") {
      request.help = true;
      return request;
    } else if (arg == "--fmt") {
      request.fmt = cursor.value_of(arg);
    } else if (arg == "--vars") {
      request.output = Output::Variables;
    } else if (arg == "--template-text") {
      request.output = Output::TemplateText;
    } else if (arg.starts_with("--") && arg != "-") {
      throw UsageError("unknown option " + std::string(arg) + "\n" + kUsage);
    } else if (request.config_path.empty()) {
      // A bare "-" becomes the config path, which read_file takes as standard input.
      request.config_path = arg;
    } else {
      throw UsageError("unexpected argument " + std::string(arg));
    }
  }
  if (request.fmt != "3" && request.fmt != "4" && request.fmt != "5") throw UsageError(std::string("--fmt is 3, 4 or 5\n") + kUsage);
  if (request.config_path.empty()) throw UsageError(std::string("needs CONFIG.json\n") + kUsage);
  return request;
}

// The functions of one prompt generation.
template <class Options>
struct Generation {
  // Function pointers for one generation: read turns the config into typed options, render
  // produces the prompt, and input gives the template text and variables that rendering would use.
  // Templating run on Options lets generations 4 and 5 share one options type.
  zelvan_orvale::Result<Options> (*read)(const json& config);
  zelvan_orvale::Result<std::string> (*render)(Options&& options);
  zelvan_orvale::Result<templating::RenderInput> (*input)(const Options& options);
};

// Config and render errors go to standard error with status 1, unlike usage errors, which are
// status 2.
int fail(const RenderRequest& request, const std::string& message) {
  std::cerr << "orvale render: " << request.config_path << ": " << message << "\n";
  return 1;
}

// Reads the options first; an invalid config stops here whatever output was asked for. Then it
// either renders the prompt or prepares the render input and prints its template text or its
// variables.
template <class Options>
int run(const RenderRequest& request, const json& config, const Generation<Options>& generation) {
  auto options = generation.read(config);
  if (!options) return fail(request, "Invalid config: " + options.error().detail());
  if (request.output == Output::Prompt) {
    // The options are moved into render because the prompt branch makes no further use of them.
    auto prompt = generation.render(std::move(options).value());
    if (!prompt) return fail(request, "Render error: " + prompt.error().display());
    // No newline is added, so the output is exactly the prompt.
    std::cout << prompt.value();
    return 0;
  }
  auto prepared = generation.input(options.value());
  if (!prepared) return fail(request, "Render error: " + prepared.error().display());
  if (request.output == Output::TemplateText) std::cout << prepared.value().template_text;
  else std::cout << prepared.value().variables.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
  return 0;
}

}  // namespace

int run_render(std::span<char* const> args) {
  RenderRequest request = parse_arguments(args);
  if (request.help) {
    std::cout << kUsage;
    return 0;
  }
  // A config file that cannot be opened throws from read_file and exits through main with status
  // 1. One that does not parse is reported here, also with status 1.
  auto config = templating::parse_json_config(read_file(request.config_path));
  if (!config) return fail(request, "Invalid config: " + config.error().detail());
  using templating::RenderFmt3Options;
  using templating::RenderFmt4Options;
  if (request.fmt == "3") {
    return run(request, config.value(),
               Generation<RenderFmt3Options>{templating::read_render_fmt3_options, templating::render_fmt3,
                                             templating::render_input_fmt3});
  }
  // Generations 4 and 5 read the same RenderFmt4Options and differ only in their render and input
  // functions.
  return run(request, config.value(),
             request.fmt == "4" ? Generation<RenderFmt4Options>{templating::read_render_fmt4_options, templating::render_fmt4,
                                                                templating::render_input_fmt4}
                                : Generation<RenderFmt4Options>{templating::read_render_fmt4_options, templating::render_fmt5,
                                                                templating::render_input_fmt5});
}

}  // namespace orvale_cli
