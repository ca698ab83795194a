// Filter results and vision answers as the JavaScript side hands them to
// callers: plain objects with camelCase keys.
#pragma once

#include <string>

#include "wasm/reply.hpp"
#include "zelvan_orvale/parsing/types.hpp"
#include "zelvan_orvale/parsing/vision.hpp"

namespace zelvan_orvale::wasm {

// Slot 0: the content, slot 1: the reasoning (each when present); slot 2:
// {"toolCalls", "citations", "searchQueries"} as JSON, present only when one
// of them is not empty (most writes carry text alone).
Reply* filter_reply(const parsing::FilterAggregatedResult& result);

// {"segments": [{"type": "text", "text"} | {"type": "element", "element": {...}}]}
std::string vision_json(const parsing::VisionGeneration& generation);

}  // namespace zelvan_orvale::wasm
