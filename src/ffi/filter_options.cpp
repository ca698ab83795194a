// Options handle functions: each applies one builder operation to the
// handle's options in place. None can report a failure, so an exception
// escaping one ends the process (noexcept) instead of unwinding into C.
#include <string>
#include <vector>

#include "ffi/boundary.hpp"
#include "ffi/handles.hpp"

namespace {

using zelvan_orvale::ffi::LossyText;
using zelvan_orvale::parsing::FilterOptions;

template <class Change>
void change(OrvaleFilterOptions* handle, Change&& apply) noexcept {
  // A NULL handle turns every setter into a no-op.
  if (handle != nullptr) apply(handle->options);
}

// NULL elements are skipped rather than read.
std::vector<std::string> stop_list(const char* const* stops, size_t count) {
  // The list can be shorter than count because NULL elements are skipped. count is taken as given,
  // so the array must hold that many pointers.
  std::vector<std::string> list;
  list.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    if (stops[i] != nullptr) list.push_back(LossyText(stops[i]).str());
  }
  return list;
}

}  // namespace

extern "C" {

// The options start as a default-built FilterOptions, and each setter below changes them in place.
OrvaleFilterOptions* orvale_filter_options_new(void) noexcept { return new OrvaleFilterOptions{}; }

void orvale_filter_options_free(OrvaleFilterOptions* options) noexcept { delete options; }

void orvale_filter_options_fmt3(OrvaleFilterOptions* options) noexcept {
  // Like every setter here, this returns nothing and changes the handle in place;
  // orvale_filter_new reads the handle's options when it is called.
  change(options, [](FilterOptions& o) { o.fmt3(); });
}

void orvale_filter_options_fmt4(OrvaleFilterOptions* options) noexcept {
  change(options, [](FilterOptions& o) { o.fmt4(); });
}

void orvale_filter_options_fmt5(OrvaleFilterOptions* options) noexcept {
  change(options, [](FilterOptions& o) { o.fmt5(); });
}

void orvale_filter_options_handle_rag(OrvaleFilterOptions* options) noexcept {
  change(options, [](FilterOptions& o) { o.handle_rag(); });
}

void orvale_filter_options_handle_multi_hop(OrvaleFilterOptions* options) noexcept {
  change(options, [](FilterOptions& o) { o.handle_multi_hop(); });
}

void orvale_filter_options_handle_search_query(OrvaleFilterOptions* options) noexcept {
  change(options, [](FilterOptions& o) { o.handle_search_query(); });
}

void orvale_filter_options_with_chunk_size(OrvaleFilterOptions* options, size_t size) noexcept {
  // The size is passed on unchecked, so 0 or any other value reaches with_chunk_size as given.
  change(options, [size](FilterOptions& o) { o.with_chunk_size(size); });
}

void orvale_filter_options_with_left_trimmed(OrvaleFilterOptions* options) noexcept {
  change(options, [](FilterOptions& o) { o.with_left_trimmed(); });
}

void orvale_filter_options_with_right_trimmed(OrvaleFilterOptions* options) noexcept {
  change(options, [](FilterOptions& o) { o.with_right_trimmed(); });
}

void orvale_filter_options_stream_tool_actions(OrvaleFilterOptions* options) noexcept {
  change(options, [](FilterOptions& o) { o.with_stream_tool_actions(); });
}

void orvale_filter_options_stream_processed_params(OrvaleFilterOptions* options) noexcept {
  change(options, [](FilterOptions& o) { o.with_stream_processed_params(); });
}

void orvale_filter_options_stream_non_grounded_answer(OrvaleFilterOptions* options) noexcept {
  change(options, [](FilterOptions& o) { o.with_stream_non_grounded_answer(); });
}

void orvale_filter_options_zorl_decode_xml_text(OrvaleFilterOptions* options, bool enabled) noexcept {
  // The caller's flag goes through as given.
  change(options, [enabled](FilterOptions& o) { o.with_zorl_decode_xml_text(enabled); });
}

void orvale_filter_options_zorl_nested_xml(OrvaleFilterOptions* options, bool enabled) noexcept {
  change(options, [enabled](FilterOptions& o) { o.with_zorl_nested_xml(enabled); });
}

void orvale_filter_options_remove_token(OrvaleFilterOptions* options, const char* token) noexcept {
  // A NULL token is ignored before the handle is checked; either NULL makes the call a no-op.
  if (token == nullptr) return;
  change(options, [token](FilterOptions& o) { o.remove_token(LossyText(token).str()); });
}

void orvale_filter_options_with_inclusive_stops(OrvaleFilterOptions* options, const char* const* stops,
                                                size_t count) noexcept {
  // A NULL array changes nothing, while a non-NULL array with count 0 passes an empty list to
  // with_inclusive_stops.
  if (stops == nullptr) return;
  change(options, [&](FilterOptions& o) { o.with_inclusive_stops(stop_list(stops, count)); });
}

void orvale_filter_options_with_exclusive_stops(OrvaleFilterOptions* options, const char* const* stops,
                                                size_t count) noexcept {
  // Same rule as the inclusive stops: a NULL array leaves the options untouched.
  if (stops == nullptr) return;
  change(options, [&](FilterOptions& o) { o.with_exclusive_stops(stop_list(stops, count)); });
}

}  // extern "C"
