// `orvale template --engine jinja`: renders through ChatTemplate, in the
// environment chat hosts use (trim_blocks, lstrip_blocks, no trailing
// newline, loop controls, the generation block, raise_exception,
// strftime_now, tojson with keywords).
#include <cstdio>
#include <ctime>
#include <iostream>

#include "cli_support.hpp"
#include "template_command.hpp"
#include "zelvan_orvale/templating/chat_template.hpp"

namespace orvale_cli {
namespace {

using zelvan_orvale::templating::ChatTemplate;
using zelvan_orvale::templating::LocalTime;

LocalTime parse_now(const std::string& text) {
  LocalTime t;
  char tail = 0;
  int n = std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &t.year, &t.month, &t.day, &t.hour, &t.minute, &t.second, &tail);
  if (n != 6 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 || t.minute > 59 || t.second > 60) {
    throw UsageError("--now wants YYYY-MM-DDTHH:MM:SS, got " + text);
  }
  return t;
}

ChatTemplate::Clock clock_of(const TemplateRequest& request) {
  if (!request.now) return {};
  return ChatTemplate::fixed_clock(parse_now(*request.now));
}

// CPU time of this thread: time the machine spends on other work (a busy
// CI host, a parallel build) does not count.
double thread_cpu_microseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// Parses `iterations` times, then renders one parsed template `iterations`
// times, and reports the mean CPU time of each phase.
void run_benchmark(const ChatTemplate::Clock& clock, const TemplateRequest& request) {
  const int n = request.bench_iterations;
  double start = thread_cpu_microseconds();
  for (int i = 0; i < n; ++i) {
    auto parsed = ChatTemplate::parse(request.template_text, clock);
    (void)parsed;
  }
  double parse_total = thread_cpu_microseconds() - start;
  auto parsed = ChatTemplate::parse(request.template_text, clock);
  double render_total = 0;
  if (parsed) {
    start = thread_cpu_microseconds();
    for (int i = 0; i < n; ++i) {
      auto rendered = parsed.value().render(request.variables);
      (void)rendered;
    }
    render_total = thread_cpu_microseconds() - start;
  }
  std::fprintf(stderr, "parse_us %.3f\nrender_us %.3f\niterations %d\n", parse_total / n, render_total / n, n);
}

}  // namespace

int render_with_jinja(const TemplateRequest& request) {
  ChatTemplate::Clock clock = clock_of(request);
  if (request.bench_iterations > 0) run_benchmark(clock, request);
  auto parsed = ChatTemplate::parse(request.template_text, clock);
  if (!parsed) {
    std::cerr << "orvale template: " << request.template_path << ": " << parsed.error().describe() << "\n";
    return 1;
  }
  auto rendered = parsed.value().render(request.variables);
  if (!rendered) {
    std::cerr << "orvale template: " << request.template_path << ": " << rendered.error().describe() << "\n";
    return 1;
  }
  std::cout.write(rendered.value().data(), static_cast<std::streamsize>(rendered.value().size()));
  std::cout.flush();
  return std::cout ? 0 : 1;
}

}  // namespace orvale_cli
