// The training run of a profile-guided build of the jinja engine: parses each
// template of TEMPLATE_DIR and renders it with each conversation of
// CONVERSATIONS.json, the way a chat server does, so that the compiler sees
// which paths real rendering takes. Failed renders are part of the workload
// (templates reject some conversations on purpose).
//
//   jinja_training TEMPLATE_DIR CONVERSATIONS.json [RENDERS_PER_PAIR]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "jinja/jinja.hpp"

namespace {

namespace jinja = zelvan_orvale::jinja;
namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<fs::path> templates_in(const fs::path& dir) {
  std::vector<fs::path> paths;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() == ".jinja") paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

jinja::Environment chat_environment() {
  jinja::Settings settings;
  settings.trim_blocks = true;
  settings.lstrip_blocks = true;
  settings.clock = [] { return jinja::CivilTime{2026, 3, 14, 9, 26, 53}; };
  return jinja::Environment(settings);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s TEMPLATE_DIR CONVERSATIONS.json [RENDERS_PER_PAIR]\n", argv[0]);
    return 2;
  }
  const int renders = argc > 3 ? std::max(1, std::atoi(argv[3])) : 200;
  const auto conversations = nlohmann::ordered_json::parse(read_file(argv[2]));
  const jinja::Environment env = chat_environment();
  int pairs = 0, failures = 0;
  for (const fs::path& path : templates_in(argv[1])) {
    const std::string source = read_file(path);
    for (int i = 0; i < renders / 10; ++i) (void)env.parse(source);
    auto parsed = env.parse(source);
    if (!parsed) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), parsed.error().describe().c_str());
      return 1;
    }
    for (const auto& [name, variables] : conversations.items()) {
      ++pairs;
      for (int i = 0; i < renders; ++i) {
        if (!parsed.value().render(variables) && i == 0) ++failures;
      }
    }
  }
  std::printf("trained on %d template/conversation pairs (%d rejected by their template), %d renders each\n", pairs,
              failures, renders);
  return pairs > 0 ? 0 : 1;
}
