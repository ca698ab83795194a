/*
 * Reads the command line of `orvale template`, loads the template text and a JSON object of
 * variables, and hands the assembled TemplateRequest to the Jinja or Liquid renderer named by
 * --engine. Options may come in any order, and the first two bare arguments are the template and
 * the variables file. Help returns 0 at once. Usage mistakes and unreadable files throw, while
 * variables that are not valid JSON or not an object are reported here with status 2.
 */
#include <iostream>
#include <string>

#include "cli_support.hpp"
#include "commands.hpp"
#include "template_command.hpp"

namespace orvale_cli {
namespace {

constexpr const char* kUsage =
    "usage: orvale template --engine jinja|liquid [--now YYYY-MM-DDTHH:MM:SS]\n"
    "                       [--error-mode lax|strict] [--bench N] TEMPLATE VARS.json\n"
    "\n"
    "Renders TEMPLATE with the variables of the JSON object in VARS.json and prints\n"
    "exactly the rendered text. On an error it prints the error and exits non-zero.\n"
    "  --engine       jinja (Jinja2 semantics, chat-template settings) or liquid\n"
    "  --now          fixes the clock that strftime_now and 'now' see\n"
    "  --error-mode   Liquid parse mode: lax (default) or strict\n"
    "  --bench N      render N times and print mean parse and render times to stderr\n";

}  // namespace

int run_template(std::span<char* const> args) {
  ArgCursor cursor(args);
  TemplateRequest request;
  std::string engine;
  std::string vars_path;
  while (!cursor.done()) {
    std::string_view arg = cursor.next();
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--engine") {
      engine = cursor.value_of(arg);
    } else if (arg == "--now") {
      request.now = cursor.value_of(arg);
    } else if (arg == "--error-mode") {
      std::string mode = cursor.value_of(arg);
      if (mode != "lax" && mode != "strict") throw UsageError("--error-mode is lax or strict");
      request.strict = mode == "strict";
    } else if (arg == "--bench") {
      // --bench 0 is accepted and means no benchmark, because both renderers only benchmark when
      // the count is positive.
      request.bench_iterations = static_cast<int>(cursor.size_value_of(arg));
    } else if (arg.starts_with("--")) {
      throw UsageError("unknown option " + std::string(arg) + "\n" + kUsage);
    } else if (request.template_path.empty()) {
      request.template_path = arg;
    } else if (vars_path.empty()) {
      vars_path = arg;
    } else {
      throw UsageError(std::string("unexpected argument ") + std::string(arg));
    }
  }
  // Both paths are checked before any file is read, so a missing argument is reported without
  // touching either file.
  if (request.template_path.empty() || vars_path.empty()) throw UsageError(std::string("needs TEMPLATE and VARS.json\n") + kUsage);
  request.template_text = read_file(request.template_path);
  try {
    // JSON errors are caught here so they are reported against the variables file. A file that
    // cannot be opened still throws from read_file and exits with status 1.
    request.variables = nlohmann::ordered_json::parse(read_file(vars_path));
  } catch (const nlohmann::json::exception& e) {
    std::cerr << "orvale template: " << vars_path << ": " << e.what() << "\n";
    return 2;
  }
  if (!request.variables.is_object()) {
    std::cerr << "orvale template: " << vars_path << ": the variables must be a JSON object\n";
    return 2;
  }
  // The engine is checked only after both files are loaded, so a missing or unknown --engine
  // surfaces after any file or JSON error.
  if (engine == "jinja") return render_with_jinja(request);
  if (engine == "liquid") return render_with_liquid(request);
  throw UsageError("--engine is jinja or liquid");
}

}  // namespace orvale_cli
