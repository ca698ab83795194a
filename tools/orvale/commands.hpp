// Entry points of the subcommands; each returns the process exit status.
#pragma once

#include <span>

namespace orvale_cli {

int run_parse(std::span<char* const> args);
int run_template(std::span<char* const> args);
int run_render(std::span<char* const> args);

}  // namespace orvale_cli
