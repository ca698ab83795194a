/*
 * Maps each filter mode to its enumerator name as a static string, so the result never needs
 * freeing.
 */
#include "zelvan_orvale/parsing/types.hpp"

namespace zelvan_orvale::parsing {

const char* filter_mode_name(FilterMode mode) {
  switch (mode) {
    case FilterMode::Plain: return "Plain";
    case FilterMode::Ignore: return "Ignore";
    case FilterMode::ToolAction: return "ToolAction";
    case FilterMode::Reasoning: return "Reasoning";
    case FilterMode::Answer: return "Answer";
    case FilterMode::GroundedAnswer: return "GroundedAnswer";
    case FilterMode::InclusiveStop: return "InclusiveStop";
    case FilterMode::ExclusiveStop: return "ExclusiveStop";
    case FilterMode::SearchQuery: return "SearchQuery";
    case FilterMode::SearchQuerySeparator: return "SearchQuerySeparator";
  }
  // Reached only for a value that matches no enumerator, such as an integer cast to FilterMode.
  return "Unknown";
}

}  // namespace zelvan_orvale::parsing
