// Rendering and stream filtering from eight threads at once, each thread
// going through the same work in its own order: every built-in template on
// the conversations of the template cases, caller templates enough to
// overflow the cache of compiled ones, and filters of every set-up parsing
// outputs in pieces, chat-template handles of the C interface that every
// thread renders at once, with warnings going to a log handler that another
// thread keeps replacing. Each result must be what one thread alone gets. The threads
// start cold, so they also race to compile the built-in templates and the
// filter's patterns. scripts/test.sh runs this test under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "filter_cases.hpp"
#include "filter_test_support.hpp"
#include "zelvan_orvale/log.hpp"
#include "zelvan_orvale/orvale.h"
#include "zelvan_orvale/templating/render.hpp"

namespace zelvan_orvale {
namespace {

using namespace templating;
using json = nlohmann::ordered_json;

constexpr std::size_t kThreads = 8;
constexpr int kRounds = 2;  // the first from cold caches, the second warm

struct Job {
  std::string name;
  std::function<std::string()> run;
};

template <class Rendered>
std::string text_or_error(const Rendered& rendered) {
  return rendered ? rendered.value() : "error: " + rendered.error().display();
}

// ---- rendering

// Each generation's built-in templates: no id is its Liquid template.
struct Generation {
  std::string name;
  std::vector<std::optional<std::string>> template_ids;
};

const Generation kGenerations[] = {
    {"fmt3", {std::nullopt, "fmt3-v1", "fmt3-v2", "fmt3-v3"}},
    {"fmt4", {std::nullopt, "fmt4-v1", "fmt4-v2", "fmt4_hf"}},
    {"fmt5", {"fmt5", "fmt5-strict", "fmt5-no-escape"}},
};

// Options are read inside the job, so that reading runs on the threads too,
// and given up to the render, as the bindings give theirs. A template id
// picks a built-in Jinja template; without one the configuration's own
// choice stands.
std::string render(const std::string& generation, const json& config, const std::optional<std::string>& template_id) {
  auto choose = [&](auto& options) {
    if (!template_id) return;
    options.use_jinja = true;
    options.template_id = template_id;
  };
  if (generation == "fmt3") {
    RenderFmt3Options options = read_render_fmt3_options(config).value();
    choose(options);
    return text_or_error(render_fmt3(std::move(options)));
  }
  RenderFmt4Options options = read_render_fmt4_options(config).value();
  choose(options);
  return text_or_error(generation == "fmt5" ? render_fmt5(std::move(options)) : render_fmt4(std::move(options)));
}

// The cases of the built-in templates' own tests: a render configuration
// each, made of named parts and settings of its own.
struct TemplateCase {
  std::string name;
  std::string generation;
  json config;
};

std::vector<TemplateCase> template_cases() {
  std::ifstream in(ORVALE_TEMPLATE_CASES);
  json table = json::parse(in);
  std::vector<TemplateCase> cases;
  for (const json& entry : table["cases"]) {
    json config = json::object();
    for (const json& part : entry.value("use", json::array())) config.update(table["parts"][part.get<std::string>()]);
    config.update(entry["config"]);
    cases.push_back({entry["name"], entry["generation"], config});
  }
  return cases;
}

void add_render_jobs(std::vector<Job>& jobs, const std::vector<TemplateCase>& cases) {
  for (const TemplateCase& c : cases) {
    for (const Generation& generation : kGenerations) {
      if (generation.name != c.generation) continue;
      for (const auto& id : generation.template_ids) {
        jobs.push_back({c.generation + ": " + c.name + " [" + id.value_or("liquid") + "]",
                        [c, id] { return render(c.generation, c.config, id); }});
      }
    }
  }
}

// More distinct caller templates than the cache keeps, on the fmt4 cases in
// turn: entries are dropped while other threads render what they took from it.
void add_caller_template_jobs(std::vector<Job>& jobs, const std::vector<TemplateCase>& cases) {
  std::vector<json> configs;
  for (const TemplateCase& c : cases) {
    if (c.generation == "fmt4") configs.push_back(c.config);
  }
  for (std::size_t n = 0; n < 40; ++n) {
    std::string tag = std::to_string(n);
    json liquid = configs[n % configs.size()];
    liquid["template"] = "{% for m in messages %}" + tag + "{{ m.role }}: {{ m.content | size }}\n{% endfor %}";
    jobs.push_back({"caller Liquid template " + tag, [liquid] { return render("fmt4", liquid, {}); }});
    json jinja = configs[n % configs.size()];
    jinja["use_jinja"] = true;
    jinja["template_jinja"] = "{% for m in messages %}" + tag + "{{ m.role }}: {{ m.content|length }}\n{% endfor %}";
    jobs.push_back({"caller Jinja template " + tag, [jinja] { return render("fmt4", jinja, {}); }});
  }
}

// ---- chat templates through the C interface

using ChatTemplateHandle = std::unique_ptr<OrvaleChatTemplate, void (*)(OrvaleChatTemplate*)>;

std::string describe(CRenderResult* result) {
  std::string text = result->error ? std::string("error: ") + result->error : std::string(result->result);
  for (std::size_t i = 0; i < result->generation_spans_count; ++i) {
    text += " [" + std::to_string(result->generation_spans[i].start) + ", " + std::to_string(result->generation_spans[i].end) + ")";
  }
  orvale_render_result_free(result);
  return text;
}

// Two handles, one with a fixed clock and one reading the local time, each
// rendered on the conversations of the template cases by every thread.
void add_chat_template_jobs(std::vector<Job>& jobs, std::vector<ChatTemplateHandle>& handles,
                            const std::vector<TemplateCase>& cases) {
  const char* source =
      "{% macro say(m) %}{% generation %}{{ m | tojson }}{% endgeneration %}{% endmacro %}"
      "{% for m in messages %}<{{ m.role }}>{{ say(m) if loop.last else m.role }}\n{% endfor %}"
      "{{ strftime_now('%Y') }}";
  CLocalTime now{2025, 1, 15, 9, 30, 0};
  handles.emplace_back(orvale_chat_template_new(source, &now), orvale_chat_template_free);
  handles.emplace_back(orvale_chat_template_new(source, nullptr), orvale_chat_template_free);
  for (std::size_t n = 0; n < cases.size(); ++n) {
    std::string variables = json{{"messages", cases[n].config.value("messages", json::array())}}.dump();
    for (const ChatTemplateHandle& handle : handles) {
      const OrvaleChatTemplate* chat_template = handle.get();
      jobs.push_back({"chat template, case " + std::to_string(n), [chat_template, variables] {
                        return describe(orvale_chat_template_render_with_generation_spans(chat_template, variables.c_str()));
                      }});
    }
  }
}

// ---- filtering

thread_local int warnings_on_this_thread = 0;

void count_warning(log::Level, std::string_view, std::string_view) { ++warnings_on_this_thread; }

std::vector<std::string> pieces_of(const std::string& text, std::size_t size) {
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < text.size(); at += size) pieces.push_back(text.substr(at, size));
  return pieces;
}

// Whole, and in pieces that cut tokens, tags and characters. The warnings
// (invalid UTF-8, malformed tags) count as part of the result.
void add_filter_jobs(std::vector<Job>& jobs) {
  for (const testing::FilterSetup& setup : testing::filter_setups()) {
    for (std::size_t n = 0; n < testing::filter_outputs().size(); ++n) {
      std::string output = testing::filter_outputs()[n];
      for (std::size_t piece_size : {output.size(), std::size_t{3}, std::size_t{7}}) {
        jobs.push_back({setup.name + ", output " + std::to_string(n) + " in pieces of " + std::to_string(piece_size),
                        [&setup, output, piece_size] {
                          warnings_on_this_thread = 0;
                          auto total = testing::stream_total(setup.options, pieces_of(output, piece_size));
                          return testing::describe(total) + "\nwarnings: " + std::to_string(warnings_on_this_thread);
                        }});
      }
    }
  }
}

// ---- running

// results[thread][round][job]
using Results = std::vector<std::vector<std::vector<std::string>>>;

// Each thread starts at its own place in the list and wraps around.
Results run_on_threads(const std::vector<Job>& jobs) {
  Results results(kThreads, std::vector<std::vector<std::string>>(kRounds, std::vector<std::string>(jobs.size())));
  std::latch start(kThreads + 1);
  std::atomic<bool> done{false};
  std::thread replacing_handler([&] {
    start.arrive_and_wait();
    while (!done.load()) log::set_handler(count_warning, log::Level::Warn);
  });
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int round = 0; round < kRounds; ++round) {
        for (std::size_t k = 0; k < jobs.size(); ++k) {
          std::size_t i = (k + t * jobs.size() / kThreads) % jobs.size();
          results[t][round][i] = jobs[i].run();
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  done = true;
  replacing_handler.join();
  return results;
}

TEST(Threads, RenderingAndFilteringGetTheResultsOfOneThread) {
  log::set_handler(count_warning, log::Level::Warn);
  std::vector<TemplateCase> cases = template_cases();
  std::vector<Job> jobs;
  add_render_jobs(jobs, cases);
  add_caller_template_jobs(jobs, cases);
  std::vector<ChatTemplateHandle> chat_templates;
  add_chat_template_jobs(jobs, chat_templates, cases);
  std::size_t render_jobs = jobs.size();
  add_filter_jobs(jobs);

  Results seen = run_on_threads(jobs);
  std::vector<std::string> expected;
  for (const Job& job : jobs) expected.push_back(job.run());
  log::clear_handler();

  for (std::size_t i = 0; i < render_jobs; ++i) EXPECT_FALSE(expected[i].starts_with("error: ")) << jobs[i].name << "\n" << expected[i];
  for (std::size_t t = 0; t < kThreads; ++t) {
    for (int round = 0; round < kRounds; ++round) {
      for (std::size_t i = 0; i < jobs.size(); ++i) {
        ASSERT_EQ(seen[t][round][i], expected[i]) << jobs[i].name << " (thread " << t << ", round " << round << ")";
      }
    }
  }
}

}  // namespace
}  // namespace zelvan_orvale
