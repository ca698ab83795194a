/*
 * Reads whole inputs from a path or standard input, and takes option values off an ArgCursor. A
 * missing or malformed value becomes a UsageError, which main reports with exit status 2.
 */
#include "cli_support.hpp"

#include <charconv>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

namespace orvale_cli {

std::string read_file(const std::string& path) {
  if (path == "-") {
    std::ostringstream buffer;
    buffer << std::cin.rdbuf();
    return buffer.str();
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ArgCursor::value_of(std::string_view option) {
  if (done()) throw UsageError(std::string(option) + " needs a value");
  return std::string(next());
}

std::size_t ArgCursor::size_value_of(std::string_view option) {
  std::string text = value_of(option);
  std::size_t value = 0;
  // from_chars for an unsigned type accepts neither a sign nor leading spaces, and the end check
  // rejects trailing text. "12" gives 12, while "-1", "12k", "" and values beyond size_t's range
  // all throw.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) {
    throw UsageError(std::string(option) + " needs a non-negative integer, not '" + text + "'");
  }
  return value;
}

}  // namespace orvale_cli
