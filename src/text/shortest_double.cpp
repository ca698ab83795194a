#include "text/shortest_double.hpp"

#include <charconv>
#include <cmath>

#ifdef __EMSCRIPTEN__
#include <emscripten/emscripten.h>

// emscripten's C++ library has no std::to_chars for doubles; the JavaScript
// engine's own conversion chooses digits by the same rule (fewest, then
// closest). Its exponent may have one digit ("1.5e+1"): it gets two, as
// to_chars writes it. Takes |value|.
EM_JS(int, orvale_js_shortest_scientific, (double magnitude, char* out), {
  let text = magnitude.toExponential();
  const sign = text.indexOf("e") + 1;
  if (text.length - sign === 2) text = text.slice(0, sign + 1) + "0" + text.slice(sign + 1);
  for (let i = 0; i < text.length; i++) HEAPU8[out + i] = text.charCodeAt(i);
  return text.length;
});
#endif

namespace zelvan_orvale::text {

std::string_view shortest_scientific(double value, ScientificBuffer& buffer) {
#ifdef __EMSCRIPTEN__
  char* start = buffer.text;
  if (std::signbit(value)) *start++ = '-';
  int size = orvale_js_shortest_scientific(std::fabs(value), start);
  return std::string_view(buffer.text, static_cast<std::size_t>(start - buffer.text + size));
#else
  auto end = std::to_chars(buffer.text, buffer.text + sizeof buffer.text, value, std::chars_format::scientific).ptr;
  return std::string_view(buffer.text, static_cast<std::size_t>(end - buffer.text));
#endif
}

}  // namespace zelvan_orvale::text
