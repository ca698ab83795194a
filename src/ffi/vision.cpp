// Vision answers as C records. Texts holding a NUL cannot occur in a C input,
// but are turned into empty strings all the same rather than cut short.
#include <string_view>
#include <variant>

#include "ffi/boundary.hpp"
#include "text/utf8.hpp"
#include "zelvan_orvale/orvale.h"
#include "zelvan_orvale/parsing/vision.hpp"

namespace {

using namespace zelvan_orvale::ffi;
using zelvan_orvale::parsing::VisionElement;
using zelvan_orvale::parsing::VisionGeneration;
using zelvan_orvale::parsing::VisionParseError;
using zelvan_orvale::parsing::VisionSegment;
using zelvan_orvale::parsing::VisionText;

// Unlike the copy_optional in the filter result code, this one uses copy_text_or_empty, so a NUL
// gives "" as the opening comment says. An absent value stays NULL.
const char* copy_optional(const std::optional<std::string>& text) {
  return text ? copy_text_or_empty(*text) : nullptr;
}

const CVisionElement* convert_element(const VisionElement& element) {
  // Value-initialised, so bbox and the optional texts stay NULL unless set below.
  auto* out = new CVisionElement{};
  out->type = copy_text_or_empty(element.type);
  if (element.bbox) {
    const auto& box = *element.bbox;
    // Coordinates are copied top-left x and y, then bottom-right x and y.
    out->bbox = new CVisionBBox{box.top_left_x, box.top_left_y, box.bottom_right_x, box.bottom_right_y};
  }
  out->description = copy_optional(element.description);
  out->title = copy_optional(element.title);
  out->html = copy_optional(element.html);
  return out;
}

void fill_segment(CVisionSegment& out, const VisionSegment& segment) {
  // A segment holds either text or an element; only the matching field and kind are set.
  if (const auto* text = std::get_if<VisionText>(&segment)) {
    out.kind = ORVALE_VISION_SEGMENT_TEXT;
    out.text = copy_text_or_empty(text->text);
  } else {
    out.kind = ORVALE_VISION_SEGMENT_ELEMENT;
    out.element = convert_element(std::get<VisionElement>(segment));
  }
}

const CVisionGeneration* convert_generation(const VisionGeneration& generation) {
  auto* out = new CVisionGeneration{};
  // Pointer and count are stored before the segments are filled, the same order the filter result
  // code uses.
  CVisionSegment* segments = new_records<CVisionSegment>(generation.segments.size());
  out->segments = segments;
  out->segments_count = generation.segments.size();
  for (size_t i = 0; i < generation.segments.size(); ++i) fill_segment(segments[i], generation.segments[i]);
  return out;
}

void free_element(const CVisionElement* element) {
  if (element == nullptr) return;
  free_text(element->type);
  delete element->bbox;
  free_text(element->description);
  free_text(element->title);
  free_text(element->html);
  delete element;
}

void free_generation(const CVisionGeneration* generation) {
  if (generation == nullptr) return;
  for (size_t i = 0; i < generation->segments_count; ++i) {
    // Both fields are freed for every segment, even though fill_segment sets only one of them.
    free_text(generation->segments[i].text);
    free_element(generation->segments[i].element);
  }
  free_records(generation->segments);
  delete generation;
}

CVisionResult* vision_failure(std::string_view message) { return new CVisionResult{nullptr, copy_error(message)}; }

CVisionResult* parse(std::string_view text) {
  // Invalid UTF-8 is refused before the parser ever sees the text.
  if (!zelvan_orvale::text::is_valid(text)) return vision_failure("text is not valid UTF-8");
  auto result = zelvan_orvale::parsing::parse_vision_generation(text);
  // The parser's own message becomes the error text.
  if (const auto* error = std::get_if<VisionParseError>(&result)) return vision_failure(error->message());
  return new CVisionResult{convert_generation(std::get<VisionGeneration>(result)), nullptr};
}

}  // namespace

extern "C" {

CVisionResult* orvale_parse_vision_generation(const char* text) noexcept {
  // A NULL text gives a failure record, not NULL.
  if (text == nullptr) return vision_failure("null text pointer");
  return guarded([text] { return parse(text); }, [](const std::string& message) { return vision_failure(message); });
}

void orvale_vision_generation_free(CVisionResult* result) noexcept {
  if (result == nullptr) return;
  free_generation(result->generation);
  // A result holds either a generation or an error; free_generation returns at once for a NULL
  // generation.
  free_text(result->error);
  delete result;
}

}  // extern "C"
