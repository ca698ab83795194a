// `orvale template --engine liquid`: renders with the library's Liquid engine.
#include <chrono>
#include <ctime>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "liquid/liquid.hpp"
#include "template_command.hpp"

namespace orvale_cli {
namespace {

namespace liquid = zelvan_orvale::liquid;

// --now YYYY-MM-DDTHH:MM:SS, read as UTC.
std::optional<std::time_t> parse_now(const std::string& text) {
  // Zero-initialised, so fields that get_time leaves unset stay 0. timegm then reads the fields as
  // UTC, where mktime would use the local zone.
  std::tm tm{};
  std::istringstream in(text);
  in >> std::get_time(&tm, "%Y-%m-%dT%H:%M:%S");
  // Text that does not match the format gives nullopt, which render_with_liquid reports with
  // status 2.
  if (in.fail()) return std::nullopt;
  return timegm(&tm);
}

// Converts a total duration to the mean per iteration in microseconds; the only caller passes a
// positive count.
double mean_microseconds(std::chrono::steady_clock::duration total, int iterations) {
  return std::chrono::duration<double, std::micro>(total).count() / iterations;
}

}  // namespace

int render_with_liquid(const TemplateRequest& request) {
  liquid::ParseOptions parse_options;
  parse_options.error_mode = request.strict ? liquid::ErrorMode::strict : liquid::ErrorMode::lax;
  liquid::RenderOptions render_options;
  if (request.now) {
    render_options.now = parse_now(*request.now);
    if (!render_options.now) {
      std::cerr << "orvale template: --now takes YYYY-MM-DDTHH:MM:SS\n";
      return 2;
    }
  }
  // Parse and render errors are printed as the engine's message alone, with status 1.
  auto parsed = liquid::Template::parse(request.template_text, parse_options);
  if (!parsed) {
    std::cerr << parsed.error().message << "\n";
    return 1;
  }
  auto rendered = parsed.value().render(request.variables, render_options);
  if (!rendered) {
    std::cerr << rendered.error().message << "\n";
    return 1;
  }
  // The benchmark runs only after the real render has succeeded, so a failing template is never
  // timed. It measures wall-clock time with steady_clock.
  if (request.bench_iterations > 0) {
    using clock = std::chrono::steady_clock;
    auto start = clock::now();
    // Each parse result is discarded; only the elapsed time is kept.
    for (int i = 0; i < request.bench_iterations; ++i) (void)liquid::Template::parse(request.template_text, parse_options);
    auto parse_total = clock::now() - start;
    // Variables are converted once, as any caller rendering repeatedly would.
    auto variables = liquid::Variables::from_json(request.variables);
    start = clock::now();
    for (int i = 0; i < request.bench_iterations; ++i) (void)parsed.value().render(variables, render_options);
    auto render_total = clock::now() - start;
    std::cerr << "parse_us " << mean_microseconds(parse_total, request.bench_iterations) << "\n"
              << "render_us " << mean_microseconds(render_total, request.bench_iterations) << "\n";
  }
  // The rendered text goes to standard output with no added newline, after any benchmark lines on
  // stderr.
  std::cout << rendered.value();
  return 0;
}

}  // namespace orvale_cli
