// Helpers for tests of the C interface: owning wrappers for the records the
// library returns, and their conversion back into core records.
#pragma once

#include <memory>
#include <string>

#include "zelvan_orvale/orvale.h"
#include "zelvan_orvale/parsing/types.hpp"

namespace zelvan_orvale::testing {

struct FilterResultFree {
  void operator()(CFilterResult* result) const { orvale_aggregated_result_free(result); }
};
struct VisionResultFree {
  void operator()(CVisionResult* result) const { orvale_vision_generation_free(result); }
};
struct RenderResultFree {
  void operator()(CRenderResult* result) const { orvale_render_result_free(result); }
};
struct OptionsFree {
  void operator()(OrvaleFilterOptions* options) const { orvale_filter_options_free(options); }
};
struct FilterFree {
  void operator()(OrvaleFilter* filter) const { orvale_filter_free(filter); }
};

using FilterResultPtr = std::unique_ptr<CFilterResult, FilterResultFree>;
using VisionResultPtr = std::unique_ptr<CVisionResult, VisionResultFree>;
using RenderResultPtr = std::unique_ptr<CRenderResult, RenderResultFree>;
using OptionsPtr = std::unique_ptr<OrvaleFilterOptions, OptionsFree>;
using FilterPtr = std::unique_ptr<OrvaleFilter, FilterFree>;

inline std::string text_of(const char* text) { return text == nullptr ? "<null>" : text; }

// Reads every field back, so that a test can compare with the core's result.
// Empty arrays must be NULL with count 0; anything else fails the test.
parsing::FilterAggregatedResult to_core(const CFilterAggregatedResult& result);

}  // namespace zelvan_orvale::testing
