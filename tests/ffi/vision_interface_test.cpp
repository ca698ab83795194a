/*
 * Checks what orvale_parse_vision_generation returns for model text with [visual_element] blocks:
 * either a generation that lists text and element segments in input order, or an error message
 * with a null generation. Text between blocks becomes a text segment whose element is null, and
 * each block becomes an element segment whose text is null. Fields a block does not set stay null.
 * Each result is held in a VisionResultPtr from c_records.hpp.
 */
#include <gtest/gtest.h>

#include "c_records.hpp"

namespace zelvan_orvale::testing {
namespace {

TEST(CVision, SegmentsAndElements) {
  VisionResultPtr result(orvale_parse_vision_generation(
      "Hi\n[visual_element]\ntype: table\nbbox: 0, -5, 10, 10\nhtml: <b>x</b>\n[/visual_element]\n"
      "[visual_element]\n[/visual_element]\nBye"));
  ASSERT_TRUE(result);
  ASSERT_EQ(result->error, nullptr) << result->error;
  const CVisionGeneration& generation = *result->generation;
  // Four segments: "Hi", the table block, the empty block and "Bye"; the newlines around each
  // block are not part of the text segments.
  ASSERT_EQ(generation.segments_count, 4u);

  const CVisionSegment& hi = generation.segments[0];
  EXPECT_EQ(hi.kind, ORVALE_VISION_SEGMENT_TEXT);
  EXPECT_STREQ(hi.text, "Hi");
  EXPECT_EQ(hi.element, nullptr);

  const CVisionSegment& table = generation.segments[1];
  EXPECT_EQ(table.kind, ORVALE_VISION_SEGMENT_ELEMENT);
  EXPECT_EQ(table.text, nullptr);
  ASSERT_NE(table.element, nullptr);
  EXPECT_STREQ(table.element->type, "table");
  ASSERT_NE(table.element->bbox, nullptr);
  const CVisionBBox& box = *table.element->bbox;
  // The bbox line is read as four signed integers in order, so the -5 survives as a negative y.
  EXPECT_EQ((std::vector<int32_t>{box.top_left_x, box.top_left_y, box.bottom_right_x, box.bottom_right_y}),
            (std::vector<int32_t>{0, -5, 10, 10}));
  EXPECT_STREQ(table.element->html, "<b>x</b>");
  EXPECT_EQ(table.element->description, nullptr);
  EXPECT_EQ(table.element->title, nullptr);

  // An element without fields still has a type, the empty string.
  const CVisionElement* bare = generation.segments[2].element;
  ASSERT_NE(bare, nullptr);
  EXPECT_STREQ(bare->type, "");
  EXPECT_EQ(bare->bbox, nullptr);

  EXPECT_STREQ(generation.segments[3].text, "Bye");
}

TEST(CVision, EmptyAnswerHasNoSegmentArray) {
  VisionResultPtr result(orvale_parse_vision_generation("\n\n"));
  // Input of only newlines gives a generation with a null segment pointer and a count of zero, not
  // an error.
  ASSERT_TRUE(result && result->generation);
  EXPECT_EQ(result->generation->segments, nullptr);
  EXPECT_EQ(result->generation->segments_count, 0u);
}

TEST(CVision, Errors) {
  struct Case {
    const char* text;
    const char* error;
  };
  // In the unclosed case "ab\n" is three bytes, so the opening tag starts at byte offset 3.
  const Case cases[] = {
      {nullptr, "null text pointer"},
      {"ok\n\xff", "text is not valid UTF-8"},
      {"ab\n[visual_element]\n", "unclosed [visual_element] starting at byte offset 3"},
      {"[visual_element]\nbbox: 1, 2\n[/visual_element]", "invalid bbox value: 1, 2"},
  };
  for (const Case& c : cases) {
    VisionResultPtr result(orvale_parse_vision_generation(c.text));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->generation, nullptr);
    EXPECT_STREQ(result->error, c.error);
  }
  // Freeing a null generation must return without crashing.
  orvale_vision_generation_free(nullptr);
}

}  // namespace
}  // namespace zelvan_orvale::testing
