// Filter handle functions: write and flush aggregate what the call completed
// and hand it over as C records.
#include <string>

#include "ffi/boundary.hpp"
#include "ffi/filter_result.hpp"
#include "ffi/handles.hpp"

namespace {

using zelvan_orvale::ffi::filter_failure;
using zelvan_orvale::ffi::filter_result;
using zelvan_orvale::ffi::guarded;
using zelvan_orvale::ffi::LossyText;
using zelvan_orvale::parsing::aggregate;
using zelvan_orvale::parsing::Filter;

}  // namespace

extern "C" {

OrvaleFilter* orvale_filter_new(const OrvaleFilterOptions* options) noexcept {
  // A NULL options handle gives a filter with default options. The allocation is unguarded, so
  // under noexcept a failed new ends the process.
  return options == nullptr ? new OrvaleFilter{Filter()} : new OrvaleFilter{Filter(options->options)};
}

void orvale_filter_free(OrvaleFilter* filter) noexcept { delete filter; }

CFilterResult* orvale_filter_write_decoded(OrvaleFilter* filter, const char* text) noexcept {
  // A NULL filter or text gives NULL, not a failure record, so callers must check for NULL before
  // reading the fields.
  if (filter == nullptr || text == nullptr) return nullptr;
  // The output of write_text is aggregated before conversion. guarded is given filter_failure to
  // build the record it hands back when conversion fails.
  return guarded([&] { return filter_result(aggregate(filter->filter.write_text(LossyText(text).view()))); },
                 filter_failure);
}

CFilterResult* orvale_filter_flush_partials(OrvaleFilter* filter) noexcept {
  if (filter == nullptr) return nullptr;
  // flush_partials already yields an aggregated result, so no aggregate step is needed.
  return guarded([&] { return filter_result(filter->filter.flush_partials()); }, filter_failure);
}

// Frees records from both write and flush, whether they hold a success or a failure; NULL returns
// at once.
void orvale_aggregated_result_free(CFilterResult* result) noexcept { zelvan_orvale::ffi::free_filter_result(result); }

}  // extern "C"
