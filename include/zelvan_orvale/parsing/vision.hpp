// Parser of vision answers: plain text with embedded "[visual_element]" blocks
// of "key: value" lines, turned into text segments and described elements.
// A pure function of its input; safe to call from any number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zelvan_orvale::parsing {

struct VisionBBox {
  std::int32_t top_left_x = 0;
  std::int32_t top_left_y = 0;
  std::int32_t bottom_right_x = 0;
  std::int32_t bottom_right_y = 0;

  bool operator==(const VisionBBox&) const = default;
};

struct VisionElement {
  std::string type;  // empty when the block gives none
  std::optional<VisionBBox> bbox;
  std::optional<std::string> description;
  std::optional<std::string> title;
  std::optional<std::string> html;

  bool operator==(const VisionElement&) const = default;
};

struct VisionText {
  std::string text;

  bool operator==(const VisionText&) const = default;
};

using VisionSegment = std::variant<VisionText, VisionElement>;

struct VisionGeneration {
  std::vector<VisionSegment> segments;

  bool operator==(const VisionGeneration&) const = default;
};

struct VisionParseError {
  enum class Kind { Unclosed, InvalidBBox };
  Kind kind = Kind::Unclosed;
  std::size_t offset = 0;  // Unclosed: byte offset of the line that opened the element
  std::string bbox_value;  // InvalidBBox: the trimmed bbox value

  // The display text that both bindings report.
  std::string message() const;

  bool operator==(const VisionParseError&) const = default;
};

using VisionParseResult = std::variant<VisionGeneration, VisionParseError>;

// Parses a whole answer. Text is UTF-8; invalid bytes are read as U+FFFD.
VisionParseResult parse_vision_generation(std::string_view text);

// Appends `text`, without the line breaks at its ends, as a text segment
// unless nothing is left.
void push_text_segment(std::vector<VisionSegment>& segments, std::string_view text);

// "x1, y1, x2, y2" as four signed 32-bit decimals; empty parts are skipped.
std::optional<VisionBBox> parse_bbox(std::string_view value);

}  // namespace zelvan_orvale::parsing
