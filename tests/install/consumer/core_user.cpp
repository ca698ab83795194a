// A C++ program on the installed core: prints the fmt4 prompt (the built-in
// Liquid template) and the fmt5 prompt (the built-in Jinja template) of the
// render configuration in argv[1], then what the fmt4 filter makes of the
// model output in argv[2], as JSON: what `orvale render --fmt 4`,
// `orvale render --fmt 5` and `orvale parse --preset fmt4` print.
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "zelvan_orvale/parsing/filter.hpp"
#include "zelvan_orvale/parsing/json.hpp"
#include "zelvan_orvale/templating/render.hpp"

namespace {

namespace parsing = zelvan_orvale::parsing;
namespace templating = zelvan_orvale::templating;

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool print_prompts(const std::string& config_text) {
  auto config = templating::parse_json_config(config_text);
  if (!config) return false;
  auto options = templating::read_render_fmt4_options(config.value());
  if (!options) return false;
  auto fmt4_prompt = templating::render_fmt4(options.value());
  auto fmt5_prompt = templating::render_fmt5(options.value());
  if (!fmt4_prompt || !fmt5_prompt) return false;
  std::cout << fmt4_prompt.value() << fmt5_prompt.value();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: core_user CONFIG.json OUTPUT.txt\n";
    return 2;
  }
  if (!print_prompts(read_file(argv[1]))) {
    std::cerr << "core_user: cannot render " << argv[1] << "\n";
    return 1;
  }
  parsing::Filter filter(parsing::FilterOptions().fmt4());
  std::vector<std::string> output{read_file(argv[2])};
  nlohmann::ordered_json result = filter.process_full(output);
  std::cout << result.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  return 0;
}
