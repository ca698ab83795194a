#pragma once

#include <string_view>

#include "zelvan_orvale/parsing/options.hpp"

namespace zelvan_orvale::wasm {

// The options a JSON list of steps builds (see filter_options.cpp), with
// citation indices in UTF-16 code units.
parsing::FilterOptions filter_options_from(std::string_view steps);

}  // namespace zelvan_orvale::wasm
