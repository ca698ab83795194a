#include "parsing/tool_call_parser.hpp"

namespace zelvan_orvale::parsing {
namespace {

// Holds the block's text until a parser for its grammar is plugged in.
class HoldingParser final : public ToolCallParser {
 public:
  std::size_t parse(std::string_view, std::uint64_t, std::vector<FilterOutput>&) override { return 0; }
};

}  // namespace

std::unique_ptr<ToolCallParser> make_tool_call_parser(const FilterConfig&) { return std::make_unique<HoldingParser>(); }

}  // namespace zelvan_orvale::parsing
