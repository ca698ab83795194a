/*
 * Splits a generated text into plain text segments and visual elements, each element being a block
 * of key lines between a "[visual_element]" line and a "[/visual_element]" line.
 * parse_vision_generation walks the input line by line, gathering outside lines into a text buffer
 * and element lines into an element buffer. At a closing marker, build_element reads the block's
 * fields through read_fields and checks the bbox with parse_bbox. The first invalid bbox, or an
 * element still open at the end, turns the whole result into a VisionParseError rather than a
 * partial generation.
 */
#include "zelvan_orvale/parsing/vision.hpp"

#include <array>
#include <charconv>
#include <utility>

#include "text/utf8.hpp"

namespace zelvan_orvale::parsing {
namespace {

constexpr std::string_view kOpenMarker = "[visual_element]";
constexpr std::string_view kCloseMarker = "[/visual_element]";

// The keys an element block understands, in the order the fields are stored.
enum FieldKey : std::size_t { kType, kBBox, kDescription, kTitle, kHtml, kFieldCount };
constexpr std::array<std::string_view, kFieldCount> kKeyNames = {"type", "bbox", "description", "title", "html"};

using ElementFields = std::array<std::optional<std::string>, kFieldCount>;

// End of the line starting at `start`, just past its line feed when it has one.
std::size_t line_end(std::string_view text, std::size_t start) {
  std::size_t feed = text.find('\n', start);
  return feed == std::string_view::npos ? text.size() : feed + 1;
}

struct KeyLine {
  FieldKey key;
  std::string_view value;
};

// A line such as "  title: Chart" opens a field; the key must stand right
// before the first colon, in lower case.
std::optional<KeyLine> key_line(std::string_view line) {
  // Leading blanks are skipped, but nothing is trimmed between the key and the colon, so "title :"
  // and "Title:" are not key lines. The value keeps its trailing blanks until build_element trims
  // it.
  std::string_view rest = text::trim_start(line);
  std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view name = rest.substr(0, colon);
  for (std::size_t key = 0; key < kFieldCount; ++key) {
    if (kKeyNames[key] == name) return KeyLine{static_cast<FieldKey>(key), text::trim_start(rest.substr(colon + 1))};
  }
  return std::nullopt;
}

// Lines that are not key lines continue the open field verbatim, so that
// multi-line values such as html keep their indentation.
ElementFields read_fields(std::string_view block) {
  ElementFields fields;
  std::optional<FieldKey> open;
  std::string value;
  // Lines before the first key line belong to no field and are dropped, and a key seen twice keeps
  // only its last value. Example: "html: <div>\n  <p>x</p>\n" gives html "<div>\n  <p>x</p>".
  for (std::size_t start = 0; start < block.size();) {
    std::size_t end = line_end(block, start);
    std::string_view line = block.substr(start, end - start);
    start = end;
    // Both LF and CRLF endings are stripped, so stored values never end in a CR.
    if (line.ends_with('\n')) {
      line.remove_suffix(1);
      if (line.ends_with('\r')) line.remove_suffix(1);
    }
    if (auto opened = key_line(line)) {
      if (open) fields[*open] = std::move(value);
      open = opened->key;
      value.assign(opened->value);
    } else if (open) {
      value.push_back('\n');
      value.append(line);
    }
  }
  if (open) fields[*open] = std::move(value);
  return fields;
}

std::optional<std::string> trimmed(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  return std::string(text::trim(*value));
}

std::variant<VisionElement, VisionParseError> build_element(std::string_view block) {
  ElementFields fields = read_fields(block);
  VisionElement element;
  if (fields[kType]) element.type = text::trim(*fields[kType]);
  if (fields[kBBox]) {
    element.bbox = parse_bbox(*fields[kBBox]);
    if (!element.bbox) {
      // The error carries the trimmed bbox text, which message() quotes.
      return VisionParseError{VisionParseError::Kind::InvalidBBox, 0, std::string(text::trim(*fields[kBBox]))};
    }
  }
  element.description = trimmed(fields[kDescription]);
  element.title = trimmed(fields[kTitle]);
  element.html = trimmed(fields[kHtml]);
  return element;
}

// An optional sign, then decimal digits only.
std::optional<std::int32_t> parse_int32(std::string_view digits) {
  // from_chars takes no leading '+', so it is stripped here, and "+-5" is refused because
  // from_chars would otherwise read the '-'. Out-of-range values, an empty string and trailing
  // characters such as "12px" all yield nullopt.
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
    if (digits.starts_with('-')) return std::nullopt;
  }
  std::int32_t value = 0;
  const char* end = digits.data() + digits.size();
  auto [stop, error] = std::from_chars(digits.data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace

std::string VisionParseError::message() const {
  switch (kind) {
    case Kind::Unclosed: return "unclosed [visual_element] starting at byte offset " + std::to_string(offset);
    case Kind::InvalidBBox: return "invalid bbox value: " + bbox_value;
  }
  return {};
}

void push_text_segment(std::vector<VisionSegment>& segments, std::string_view text) {
  // Only CR and LF are stripped at both ends, so spaces and tabs stay, and a text made only of
  // newlines adds no segment; for example "\n  hi \r\n" becomes "  hi ".
  std::size_t first = text.find_first_not_of("\r\n");
  if (first == std::string_view::npos) return;
  std::size_t last = text.find_last_not_of("\r\n");
  segments.emplace_back(VisionText{std::string(text.substr(first, last - first + 1))});
}

std::optional<VisionBBox> parse_bbox(std::string_view value) {
  std::array<std::int32_t, 4> numbers{};
  std::size_t count = 0;
  // Running up to value.size() inclusive reads the part after the last comma. Empty parts are
  // skipped, so "1,,2,3,4," still gives four numbers, and " 10, 20 ,30,40 " gives {10, 20, 30,
  // 40}. A fifth number, a non-number part or fewer than four numbers reject the whole value.
  for (std::size_t start = 0; start <= value.size();) {
    std::size_t comma = value.find(',', start);
    if (comma == std::string_view::npos) comma = value.size();
    std::string_view part = text::trim(value.substr(start, comma - start));
    start = comma + 1;
    if (part.empty()) continue;
    auto number = parse_int32(part);
    if (!number || count == numbers.size()) return std::nullopt;
    numbers[count++] = *number;
  }
  if (count != numbers.size()) return std::nullopt;
  return VisionBBox{numbers[0], numbers[1], numbers[2], numbers[3]};
}

VisionParseResult parse_vision_generation(std::string_view input) {
  std::string repaired;
  // Invalid UTF-8 is repaired lossily first; input then points into `repaired`, so reported
  // offsets refer to the repaired text.
  if (!text::is_valid(input)) {
    repaired = text::decode_lossy(input);
    input = repaired;
  }
  VisionGeneration generation;
  std::string text_buffer;
  std::optional<std::string> element_buffer;  // present while inside an element
  std::size_t element_offset = 0;
  for (std::size_t start = 0; start < input.size();) {
    std::size_t end = line_end(input, start);
    std::string_view line = input.substr(start, end - start);
    // Markers must stand alone on their line; surrounding blanks do not count.
    std::string_view marker = text::trim(line);
    // Inside an element, an opening marker line is plain block content, so elements do not nest.
    if (element_buffer) {
      if (marker == kCloseMarker) {
        auto element = build_element(*element_buffer);
        if (auto* error = std::get_if<VisionParseError>(&element)) return std::move(*error);
        generation.segments.emplace_back(std::get<VisionElement>(std::move(element)));
        element_buffer.reset();
      } else {
        element_buffer->append(line);
      }
    } else if (marker == kOpenMarker) {
      push_text_segment(generation.segments, text_buffer);
      text_buffer.clear();
      // The start of the marker line is kept for the Unclosed error.
      element_offset = start;
      element_buffer.emplace();
    } else {
      text_buffer.append(line);
    }
    start = end;
  }
  if (element_buffer) return VisionParseError{VisionParseError::Kind::Unclosed, element_offset, {}};
  push_text_segment(generation.segments, text_buffer);
  return generation;
}

}  // namespace zelvan_orvale::parsing
