// Small helpers shared by the subcommands of the `orvale` tool.
#pragma once

#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orvale_cli {

// A usage mistake: reported with the subcommand's usage text, exit status 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads a whole file as bytes; "-" is standard input. Throws std::runtime_error.
std::string read_file(const std::string& path);

// Walks the arguments of a subcommand.
class ArgCursor {
 public:
  explicit ArgCursor(std::span<char* const> args) : args_(args) {}
  bool done() const { return pos_ >= args_.size(); }
  std::string_view peek() const { return args_[pos_]; }
  std::string_view next() { return args_[pos_++]; }
  // The value after an option such as "--chunk-size 4"; throws UsageError.
  std::string value_of(std::string_view option);
  std::size_t size_value_of(std::string_view option);

 private:
  std::span<char* const> args_;
  std::size_t pos_ = 0;
};

}  // namespace orvale_cli
