// The hand-over between the filter engine and the parsers of tool-call
// blocks (text in mode ToolAction). A parser keeps its grammar state between
// calls; the engine keeps the bytes it did not consume.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "zelvan_orvale/parsing/options.hpp"
#include "zelvan_orvale/parsing/types.hpp"

namespace zelvan_orvale::parsing {

class ToolCallParser {
 public:
  virtual ~ToolCallParser() = default;

  // `text` is the pending text of the block: valid UTF-8, starting at stream
  // offset `start`, and it only grows at its end between calls (bytes leave
  // from the front as the parser consumes them). `final`: nothing more will
  // follow it in this block. Appends the deltas found and returns how many
  // leading bytes were dealt with.
  virtual std::size_t parse(std::string_view text, std::uint64_t start, bool final, std::vector<FilterOutput>& out) = 0;
};

// One step of a tool-call grammar on the text from its start: the bytes it
// dealt with, and whether parsing goes on with the rest.
struct ParseStep {
  std::size_t consumed = 0;
  bool proceed = false;
};
inline constexpr ParseStep kWaitForMore{0, false};

// Runs grammar steps over the text until one waits or the text is used up;
// returns the bytes consumed.
template <typename StepFn>
std::size_t run_grammar_steps(std::string_view text, std::uint64_t start, StepFn&& step) {
  std::size_t done = 0;
  while (done < text.size()) {
    ParseStep next = step(text.substr(done), start + done);
    done += next.consumed;
    if (!next.proceed) break;
  }
  return done;
}

// Deltas of one tool call; exactly one field carries something.
FilterOutput tool_call_id_delta(std::size_t index, std::string_view id);
FilterOutput tool_name_delta(std::size_t index, std::string_view name);
FilterOutput raw_param_delta(std::size_t index, std::string_view piece);
FilterOutput param_delta(std::size_t index, std::string_view name, std::string_view value_piece);

// The parser the options ask for: JSON, flat XML or nested XML.
std::unique_ptr<ToolCallParser> make_tool_call_parser(const FilterOptions& options);

}  // namespace zelvan_orvale::parsing
