// JSON forms of the filter's records (field names as in the records).
#pragma once

#include <nlohmann/json.hpp>

#include "zelvan_orvale/parsing/types.hpp"

namespace zelvan_orvale::parsing {

void to_json(nlohmann::ordered_json& json, const Source& source);
void to_json(nlohmann::ordered_json& json, const FilterCitation& citation);
void to_json(nlohmann::ordered_json& json, const SearchQueryDelta& query);
void to_json(nlohmann::ordered_json& json, const FilterToolParameter& parameter);
void to_json(nlohmann::ordered_json& json, const AccumulatedToolCall& call);
void to_json(nlohmann::ordered_json& json, const FilterAggregatedResult& result);

}  // namespace zelvan_orvale::parsing
