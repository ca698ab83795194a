// The caller's render option records as the core's render options: the core's
// defaults, with every field the record gives filled in.
#pragma once

#include "zelvan_orvale/orvale.h"
#include "zelvan_orvale/templating/options.hpp"

namespace zelvan_orvale::ffi {

// Throw InvalidRecord for an enumeration code outside its table, and
// std::runtime_error (an internal failure) for a template text that is not
// valid UTF-8: templates are compiled as given, never repaired.
templating::RenderFmt3Options to_render_options(const CRenderFmt3Options& options);
templating::RenderFmt4Options to_render_options(const CRenderFmt4Options& options);

}  // namespace zelvan_orvale::ffi
