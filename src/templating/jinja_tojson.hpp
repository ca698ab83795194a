// The `tojson` filter of the library's Jinja environment: every template
// writes JSON in the house style, whatever the engine's own filter would do.
#pragma once

#include "jinja/jinja.hpp"

namespace zelvan_orvale::templating {

// The value as house-style JSON, marked safe. Undefined and none become null
// at any depth. Fails with "cannot serialize to JSON" (the writer's reason as
// the cause) for values JSON cannot hold.
jinja::Result<jinja::Value> house_tojson(const jinja::Value& value);

// Registers house_tojson as "tojson", replacing the engine's filter. It takes
// no arguments: a template that passes one fails with the engine's argument error.
void install_house_tojson(jinja::Environment& environment);

}  // namespace zelvan_orvale::templating
