/*
 * Checks the vision parser: parse_vision_generation splits an answer into text segments and
 * [visual_element] blocks and reads each block's type, bbox, title, description and html fields.
 * It returns either a VisionGeneration or a VisionParseError. The helpers parsed, error_of and
 * only_element unwrap that variant, and they record a failure and return an empty value when the
 * other alternative comes back. Separate tests cover segment boundaries, field value rules,
 * parse_bbox on its own, error messages and lossy UTF-8 reading.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zelvan_orvale/parsing/vision.hpp"

namespace zelvan_orvale::parsing {

// Readable failure output.
void PrintTo(const VisionText& text, std::ostream* out) { *out << "text " << ::testing::PrintToString(text.text); }
// Prints only type, title and html, so bbox and description do not appear in failure messages.
void PrintTo(const VisionElement& element, std::ostream* out) {
  *out << "element type=" << ::testing::PrintToString(element.type) << " title=" << ::testing::PrintToString(element.title)
       << " html=" << ::testing::PrintToString(element.html);
}

namespace {

VisionGeneration parsed(std::string_view text) {
  VisionParseResult result = parse_vision_generation(text);
  if (auto* error = std::get_if<VisionParseError>(&result)) {
    ADD_FAILURE() << "unexpected error: " << error->message();
    return {};
  }
  // Moving out of the variant avoids copying the segments.
  return std::get<VisionGeneration>(std::move(result));
}

std::string error_of(std::string_view text) {
  VisionParseResult result = parse_vision_generation(text);
  if (auto* error = std::get_if<VisionParseError>(&result)) return error->message();
  ADD_FAILURE() << "parsed without error: " << text;
  return {};
}

VisionSegment text_segment(std::string text) { return VisionText{std::move(text)}; }

// Fails when there is not exactly one segment or that segment is text, and returns a default
// element, so the field checks that follow fail too.
VisionElement only_element(std::string_view text) {
  VisionGeneration generation = parsed(text);
  if (generation.segments.size() != 1 || !std::holds_alternative<VisionElement>(generation.segments[0])) {
    ADD_FAILURE() << "expected one element in: " << text;
    return {};
  }
  return std::get<VisionElement>(generation.segments[0]);
}

// The line feeds next to the markers belong to neither text segment: Hello and Bye come back
// without them.
TEST(VisionParser, TextAroundAnElement) {
  VisionGeneration generation = parsed(
      "Hello\n[visual_element]\ntype: figure\nbbox: 10, 20, 110, 220\ntitle: Chart\n[/visual_element]\nBye");
  VisionElement figure;
  figure.type = "figure";
  figure.bbox = VisionBBox{10, 20, 110, 220};
  figure.title = "Chart";
  EXPECT_EQ(generation.segments, (std::vector<VisionSegment>{text_segment("Hello"), figure, text_segment("Bye")}));
}

TEST(VisionParser, SegmentBoundaries) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<VisionSegment> segments;
  };
  // An element with no fields set, as an empty block yields.
  VisionElement empty_element;
  VisionElement table;
  table.type = "table";
  const std::vector<Case> cases = {
      {"empty input", "", {}},
      {"only line breaks", "\n\r\n\n", {}},
      {"text keeps inner breaks and outer blanks", "\n  a\n\nb \n", {text_segment("  a\n\nb ")}},
      {"stray closing marker is text", "a\n[/visual_element]\nb", {text_segment("a\n[/visual_element]\nb")}},
      {"marker letter case matters", "[Visual_Element]\ntype: x\n", {text_segment("[Visual_Element]\ntype: x")}},
      {"marker with more on its line is text", "[visual_element] x\n", {text_segment("[visual_element] x")}},
      {"blanks around markers are allowed", "  [visual_element] \ntype: table\n\t[/visual_element]\r\n", {table}},
      {"line breaks between elements make no segment",
       "[visual_element]\n[/visual_element]\n\r\n\n[visual_element]\ntype: table\n[/visual_element]",
       {empty_element, table}},
      {"opening marker inside an element is content",
       "[visual_element]\n[visual_element]\ntype: table\n[/visual_element]\nafter",
       {table, text_segment("after")}},
      {"element at the very end without a line feed", "x\n[visual_element]\ntype: table\n[/visual_element]",
       {text_segment("x"), table}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parsed(c.input).segments, c.segments) << c.name;
  }
}

TEST(VisionParser, FieldValues) {
  // A key must be lowercase with the colon right after it, so "Title:" and "title :" continue the
  // html value. A key's own value is trimmed, continuation lines keep their blanks, CRLF becomes
  // LF, and a repeated key keeps its last value.
  VisionElement element = only_element(
      "[visual_element]\n"
      "type:  figure \n"
      "description:\n"
      "html: <table>\n"
      "    <tr><td>1</td></tr>\r\n"
      "  </table>   \n"
      "Title: not a key, continues html\n"
      "title : not a key either\n"
      "title: first\n"
      "title: second\n"
      "[/visual_element]\n");
  EXPECT_EQ(element.type, "figure");
  // A block without a bbox line leaves bbox unset.
  EXPECT_FALSE(element.bbox);
  EXPECT_EQ(element.description, "");
  EXPECT_EQ(element.html,
            "<table>\n    <tr><td>1</td></tr>\n  </table>   \nTitle: not a key, continues html\ntitle : not a key either");
  EXPECT_EQ(element.title, "second");
}

TEST(VisionParser, LinesBeforeTheFirstKeyAreIgnored) {
  // Text before any key is dropped, and a key line may be indented and need not have a blank after
  // the colon.
  VisionElement element = only_element("[visual_element]\nloose words\n  type:chart\n[/visual_element]");
  EXPECT_EQ(element.type, "chart");
  EXPECT_FALSE(element.description || element.title || element.html);
}

TEST(VisionParser, BoundingBoxValues) {
  struct Case {
    std::string value;
    std::optional<VisionBBox> box;
  };
  const std::vector<Case> cases = {
      {"10, 20, 110, 220", VisionBBox{10, 20, 110, 220}},
      {"1,,2, 3 ,4,", VisionBBox{1, 2, 3, 4}},
      {"+1,-2,0,-0", VisionBBox{1, -2, 0, 0}},
      {"-2147483648, 2147483647, 0, 0", VisionBBox{-2147483648, 2147483647, 0, 0}},
      {"2147483648, 0, 0, 0", std::nullopt},
      {"1, 2, 3", std::nullopt},
      {"1, 2, 3, 4, 5", std::nullopt},
      {"[1, 2, 3, 4]", std::nullopt},
      {"1.5, 2, 3, 4", std::nullopt},
      {"+-1, 2, 3, 4", std::nullopt},
      {"- 1, 2, 3, 4", std::nullopt},
      {"1 2, 3, 4, 5", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_bbox(c.value), c.box) << c.value;
  }
}

TEST(VisionParser, Errors) {
  // Offsets count bytes up to the opening marker: "Hello\n" is six. In the third case the opening
  // marker line (17 bytes), the closing marker line (18) and "é\n" (3, since é takes two bytes)
  // make 38.
  EXPECT_EQ(error_of("Hello\n[visual_element]\ntype: x\n"), "unclosed [visual_element] starting at byte offset 6");
  // The bbox error quotes the value trimmed of its surrounding blanks.
  EXPECT_EQ(error_of("[visual_element]\nbbox:  1, 2, 3 \n[/visual_element]"), "invalid bbox value: 1, 2, 3");
  // A later unclosed element fails the whole answer, earlier elements notwithstanding.
  EXPECT_EQ(error_of("[visual_element]\n[/visual_element]\né\n[visual_element]\n"),
            "unclosed [visual_element] starting at byte offset 38");
}

TEST(VisionParser, InvalidUtf8IsReadAsReplacementCharacters) {
  // The byte 0xFF becomes U+FFFD, whose UTF-8 form is EF BF BD.
  EXPECT_EQ(parsed("a\xff" "b").segments, std::vector<VisionSegment>{text_segment("a\xEF\xBF\xBD" "b")});
}

}  // namespace
}  // namespace zelvan_orvale::parsing
