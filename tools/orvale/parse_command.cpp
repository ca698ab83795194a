#include <iostream>

#include "commands.hpp"

namespace orvale_cli {

int run_parse(std::span<char* const>) {
  std::cerr << "orvale parse: not built yet\n";
  return 3;
}

}  // namespace orvale_cli
