// Render functions: the caller's records converted, one call of the core, and
// the prompt or the error handed back in a CRenderResult.
#include <string>
#include <string_view>
#include <utility>

#include "ffi/boundary.hpp"
#include "ffi/conversation.hpp"
#include "ffi/render_options.hpp"
#include "zelvan_orvale/templating/render.hpp"

namespace {

using namespace zelvan_orvale::ffi;
using zelvan_orvale::Result;
using zelvan_orvale::templating::RenderFmt3Options;
using zelvan_orvale::templating::RenderFmt4Options;

// The fields are result, error, generation_spans and its count; a failure sets only error.
CRenderResult* render_failure(std::string_view message) { return new CRenderResult{nullptr, copy_error(message), nullptr, 0}; }

CRenderResult* render_result(const Result<std::string>& rendered) {
  if (!rendered) return render_failure(rendered.error().display());
  const std::string& prompt = rendered.value();
  // A C reader would stop at an embedded NUL and silently lose the rest of the prompt, so such a
  // prompt is reported as an error instead.
  if (prompt.find('\0') != std::string::npos) return render_failure("result contained null bytes");
  return new CRenderResult{copy_text(prompt), nullptr, nullptr, 0};
}

template <class COptions, class Render>
CRenderResult* render(const COptions* options, Render&& render_core) noexcept {
  // Unlike the filter functions, a NULL argument here gives a failure record, not NULL.
  if (options == nullptr) return render_failure("null options pointer");
  return guarded(
      [&]() -> CRenderResult* {
        // InvalidRecord is caught here so its own text becomes the error. Other exceptions, such
        // as the UTF-8 runtime_error from template conversion, go on to guarded, which hands them
        // to render_failure.
        try {
          return render_result(render_core(to_render_options(*options)));
        } catch (const InvalidRecord& error) {  // from the conversion only
          return render_failure(error.what());
        }
      },
      render_failure);
}

}  // namespace

extern "C" {

// The converted options are the render's to take over.
CRenderResult* orvale_render_fmt3(const CRenderFmt3Options* options) noexcept {
  return render(options, [](RenderFmt3Options&& o) { return zelvan_orvale::templating::render_fmt3(std::move(o)); });
}

CRenderResult* orvale_render_fmt4(const CRenderFmt4Options* options) noexcept {
  return render(options, [](RenderFmt4Options&& o) { return zelvan_orvale::templating::render_fmt4(std::move(o)); });
}

// fmt5 reuses the fmt4 record and option types and differs only in the core function it calls.
CRenderResult* orvale_render_fmt5(const CRenderFmt4Options* options) noexcept {
  return render(options, [](RenderFmt4Options&& o) { return zelvan_orvale::templating::render_fmt5(std::move(o)); });
}

void orvale_render_result_free(CRenderResult* result) noexcept {
  if (result == nullptr) return;
  free_text(result->result);
  free_text(result->error);
  // No render function here sets generation_spans.
  free_records(result->generation_spans);
  delete result;
}

}  // extern "C"
