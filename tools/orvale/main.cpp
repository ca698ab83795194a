/*
 * Sends the first argument to a subcommand and hands it the remaining arguments. The subcommand
 * returns its own status; help with no command is 0, and a missing or unknown command is 2. A
 * UsageError thrown anywhere below is 2 and any other exception is 1, each printed after the
 * command name.
 */
#include <cstring>
#include <exception>
#include <iostream>
#include <span>

#include "cli_support.hpp"
#include "commands.hpp"

namespace {

constexpr const char* kUsage =
    "usage: orvale <command> [options]\n"
    "\n"
    "commands:\n"
    "  parse      run a model output through the stream filter and print the result as JSON\n"
    "  render     render the prompt of a conversation (a JSON file of render options)\n"
    "  template   render a Jinja or Liquid template with variables from a JSON file\n"
    "\n"
    "Run 'orvale <command> --help' for the options of a command.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    std::cout << kUsage;
    // Giving no command at all is a usage error with status 2, while an explicit --help is
    // success.
    return argc < 2 ? 2 : 0;
  }
  std::span<char* const> rest(argv + 2, static_cast<std::size_t>(argc - 2));
  try {
    if (std::strcmp(argv[1], "parse") == 0) return orvale_cli::run_parse(rest);
    if (std::strcmp(argv[1], "template") == 0) return orvale_cli::run_template(rest);
    if (std::strcmp(argv[1], "render") == 0) return orvale_cli::run_render(rest);
    std::cerr << "orvale: unknown command '" << argv[1] << "'\n" << kUsage;
    return 2;
  } catch (const orvale_cli::UsageError& e) {
    std::cerr << "orvale " << argv[1] << ": " << e.what() << "\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "orvale " << argv[1] << ": " << e.what() << "\n";
    return 1;
  }
}
