// The C form of an aggregated filter result, and its release.
#pragma once

#include <string>

#include "zelvan_orvale/orvale.h"
#include "zelvan_orvale/parsing/types.hpp"

namespace zelvan_orvale::ffi {

// Throws when a text of the result holds a NUL; nothing is leaked then.
CFilterResult* filter_result(const parsing::FilterAggregatedResult& result);
CFilterResult* filter_failure(const std::string& message);
void free_filter_result(const CFilterResult* result);

}  // namespace zelvan_orvale::ffi
