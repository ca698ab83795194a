// Jinja2's urlize: the URLs and e-mail addresses in a text as HTML links.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvan_orvale::jinja {

struct UrlizeOptions {
  std::optional<std::int64_t> trim_url_limit;  // longer link texts are cut, with "..." (Python's slice)
  std::string rel;                            // the rel attribute, none when empty
  std::string target;                         // the target attribute, none when empty
  std::vector<std::string> extra_schemes;     // more prefixes that make a word a link
};

// `escaped_text` is the text already escaped as Markup escapes it; so is the
// result.
std::string urlize(std::string_view escaped_text, const UrlizeOptions& options);
// Whether Jinja2 accepts `scheme` among extra_schemes ("tel:", "ftp://").
bool is_uri_scheme(std::string_view scheme);

}  // namespace zelvan_orvale::jinja
