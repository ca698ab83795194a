// Render options and conversations read straight from Python objects into
// the core's records, with the reader the JSON configurations go through
// (templating/read_options.hpp): no JSON document is made on the way, except
// for the values the records hold as JSON (documents, tool schemas, template
// fields). Failures raise ValueError with the texts a configuration walked
// into JSON and then read would give, in the same order: first a value that
// has no JSON form (in the order of the dicts), then what the reader finds.
#pragma once

#include <vector>

#include <pybind11/pybind11.h>

#include "zelvan_orvale/templating/options.hpp"

namespace zelvan_orvale::python {

// ValueError "Invalid config: <path>: <reason>".
templating::RenderFmt3Options read_fmt3_config(pybind11::handle config);
templating::RenderFmt4Options read_fmt4_config(pybind11::handle config);

// ValueError "Invalid <name>: <path>: <reason>".
std::vector<templating::Message> read_message_list(pybind11::handle messages, const char* name);
std::vector<templating::JsonObject> read_document_list(pybind11::handle documents, const char* name);

}  // namespace zelvan_orvale::python
