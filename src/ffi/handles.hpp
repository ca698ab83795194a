// What the C interface's opaque handles point to.
#pragma once

#include "zelvan_orvale/orvale.h"
#include "zelvan_orvale/parsing/filter.hpp"
#include "zelvan_orvale/parsing/options.hpp"

struct OrvaleFilterOptions {
  zelvan_orvale::parsing::FilterOptions options;
};

struct OrvaleFilter {
  zelvan_orvale::parsing::Filter filter;
};
