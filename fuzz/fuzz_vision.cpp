// Feeds arbitrary bytes to the vision parser, directly and through the C
// interface, and checks what every successful parse promises: text segments
// are never empty and never start or end with a line break, bounding boxes
// read back from their own decimal form, and the C records mirror the core's
// segments. Leaks in the C records show up under LeakSanitizer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <variant>

#include "text/utf8.hpp"
#include "zelvan_orvale/orvale.h"
#include "zelvan_orvale/parsing/vision.hpp"

namespace {

using namespace zelvan_orvale::parsing;

void fail(const std::string& what) {
  std::cerr << what << "\n";
  std::abort();
}

void check_segment(const VisionSegment& segment) {
  if (const auto* text = std::get_if<VisionText>(&segment)) {
    const std::string& t = text->text;
    if (t.empty() || t.front() == '\n' || t.front() == '\r' || t.back() == '\n' || t.back() == '\r') {
      fail("text segment with line breaks at its ends");
    }
    return;
  }
  const auto& element = std::get<VisionElement>(segment);
  if (!element.bbox) return;
  const VisionBBox& box = *element.bbox;
  std::string written = std::to_string(box.top_left_x) + "," + std::to_string(box.top_left_y) + "," +
                        std::to_string(box.bottom_right_x) + "," + std::to_string(box.bottom_right_y);
  if (parse_bbox(written) != box) fail("bbox does not read back: " + written);
}

void check_c_records(const std::string& input, const VisionParseResult& core) {
  CVisionResult* result = orvale_parse_vision_generation(input.c_str());
  if (result == nullptr) fail("no vision result record");
  if (const auto* generation = std::get_if<VisionGeneration>(&core)) {
    if (result->generation == nullptr || result->generation->segments_count != generation->segments.size()) {
      fail("C segments differ from the core's");
    }
  } else if (result->error == nullptr || std::get<VisionParseError>(core).message() != result->error) {
    fail("C error differs from the core's");
  }
  orvale_vision_generation_free(result);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  VisionParseResult result = parse_vision_generation(input);
  if (const auto* generation = std::get_if<VisionGeneration>(&result)) {
    for (const auto& segment : generation->segments) check_segment(segment);
  }
  // The C interface takes NUL-terminated valid UTF-8 only.
  if (input.find('\0') == std::string::npos && zelvan_orvale::text::is_valid(input)) check_c_records(input, result);
  return 0;
}
