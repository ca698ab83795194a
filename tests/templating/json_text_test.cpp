#include <gtest/gtest.h>

#include "templating/json_text.hpp"
#include "text/json_escape.hpp"

namespace zelvan_orvale::templating {
namespace {

TEST(HouseJson, SpacesGoOnlyAfterSeparatorsOutsideStrings) {
  EXPECT_EQ(add_spaces_to_json_encoding(R"({"a":"x,y:z","b":[1,2]})"), R"({"a": "x,y:z", "b": [1, 2]})");
  // An escaped quote does not end the string; an escaped backslash does not
  // escape the quote after it.
  EXPECT_EQ(add_spaces_to_json_encoding(R"({"a":"q\",x","b":"\\","c":1})"), R"({"a": "q\",x", "b": "\\", "c": 1})");
  EXPECT_EQ(add_spaces_to_json_encoding("[1, 2]"), "[1,  2]");  // whitespace already there stays
}

TEST(HouseJson, WritesValuesInTheHouseStyle) {
  auto value = nlohmann::ordered_json::parse(R"({"z": 1, "a": [1.0, 0.5, -3, true, null], "s": "é\u0001/\"", "e": {}})");
  EXPECT_EQ(to_house_json(value), "{\"z\": 1, \"a\": [1.0, 0.5, -3, true, null], \"s\": \"\xC3\xA9\\u0001/\\\"\", \"e\": {}}");
  EXPECT_EQ(to_house_json(nlohmann::ordered_json::array()), "[]");
  EXPECT_THROW(to_house_json(nlohmann::ordered_json("\xFF")), nlohmann::json::exception);
}

TEST(HouseJson, EscapesStringsAsJsonDoes) {
  EXPECT_EQ(text::json_escape_string("q\"b\\\n\x01\xC3\xA9\x7f\b\f\r\t"), "q\\\"b\\\\\\n\\u0001\xC3\xA9\x7f\\b\\f\\r\\t");
}

}  // namespace
}  // namespace zelvan_orvale::templating
