// The stream filter: feed it a model's output piece by piece, get back what
// each piece completed (answer and reasoning text, citations, tool calls,
// search queries). One filter serves one output and is used by one thread at
// a time; different filters are independent.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zelvan_orvale/parsing/options.hpp"
#include "zelvan_orvale/parsing/types.hpp"

namespace zelvan_orvale::parsing {

class FilterImpl;

class Filter {
 public:
  // A filter in its initial state, as built from default options.
  Filter();
  explicit Filter(const FilterOptions& options);
  ~Filter();
  Filter(Filter&&) noexcept;
  Filter& operator=(Filter&&) noexcept;

  // Appends decoded bytes of the output (any bytes are accepted) and returns
  // the deltas they completed; empty after the filter stopped.
  std::vector<FilterOutput> write_text(std::string_view bytes);

  // The end of the output: hands over what is still held back and stops.
  FilterAggregatedResult flush_partials();

  // Whole outputs: write everything, finish as flush_partials does, and
  // aggregate at once so tool calls come out fully accumulated.
  FilterAggregatedResult process_full(std::span<const std::string> pieces);
  FilterAggregatedResult process_full_text(std::string_view text);

  // For each piece in turn, whether writing it produced answer content.
  std::vector<bool> classify_content_chunks(std::span<const std::string> pieces);

  bool is_reasoning() const;
  FilterMode mode() const;
  bool stopped() const;

 private:
  std::unique_ptr<FilterImpl> impl_;
};

Filter new_filter(const FilterOptions& options);

// Folds deltas into one result: texts concatenated, citations and search
// queries in order, tool-call pieces merged by index.
FilterAggregatedResult aggregate(std::vector<FilterOutput> outputs);

}  // namespace zelvan_orvale::parsing
