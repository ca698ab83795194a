/*
 * Checks to_house_json, which writes a JSON value as text with ", " and ": " separators, keys in
 * their stored order, floats in their shortest form that reads back, and JSON-style escapes. The
 * tests compare it with fixed strings, with the library's own dump over random doubles, and call
 * text::json_escape_string directly. Each test goes through the house helper, so success and
 * failure compare as one string.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "templating/json_text.hpp"
#include "text/json_escape.hpp"

namespace zelvan_orvale::templating {
namespace {

using json = nlohmann::ordered_json;

std::string house(const json& value) {
  // Returns the text on success, or "error: " followed by the error's display text.
  auto text = to_house_json(value);
  return text ? text.value() : "error: " + text.error().display();
}

TEST(HouseJson, WritesValuesInTheHouseStyle) {
  auto value = json::parse(R"({"z": 1, "a": [1.0, 0.5, -3, true, null], "s": "é\u0001/\"", "e": {}, "x": "a,b:c"})");
  EXPECT_EQ(house(value), "{\"z\": 1, \"a\": [1.0, 0.5, -3, true, null], \"s\": \"\xC3\xA9\\u0001/\\\"\", \"e\": {}, \"x\": \"a,b:c\"}");
  EXPECT_EQ(house(json::array()), "[]");
  // The extreme 64-bit integers, unsigned maximum and signed minimum, must come out digit for
  // digit.
  EXPECT_EQ(house(json::parse(R"(["\\", {"k": "\\\""}, 18446744073709551615, -9223372036854775808])")),
            R"(["\\", {"k": "\\\""}, 18446744073709551615, -9223372036854775808])");
  // Invalid UTF-8 is refused in a string value and in an object key alike.
  EXPECT_EQ(house(json("\xFF")), "error: JSON serialization error: a string is not valid UTF-8");
  EXPECT_EQ(house(json::object({{"\xFF", 1}})), "error: JSON serialization error: a string is not valid UTF-8");
}

// 1e14 still prints in full with ".0", while 1e15 and 1e-5 switch to exponent form with at least
// two exponent digits. NaN and infinity have no JSON form and become null.
TEST(HouseJson, FloatsTakeTheShortestDigitsThatReadBack) {
  const std::pair<double, const char*> cases[] = {
      {1.0, "1.0"},       {-0.0, "-0.0"},      {0.1, "0.1"},          {123456789.0, "123456789.0"},
      {1e14, "100000000000000.0"},             {1e15, "1e+15"},       {1.5e16, "1.5e+16"},
      {0.0001, "0.0001"}, {1e-5, "1e-05"},     {2.5e-7, "2.5e-07"},   {1e300, "1e+300"},
      {83929.81394, "83929.81394"},  // a writer that is not always shortest gives 83929.81393999999
      {std::numeric_limits<double>::quiet_NaN(), "null"},             {-INFINITY, "null"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(house(json(value)), text) << value;
}

// Every float reads back as itself and is never longer than the JSON
// library's own writing (whose digits are shortest almost always).
TEST(HouseJson, FloatsReadBackAndAreNeverLongerThanTheJsonLibrarys) {
  // The fixed seed makes every run test the same 200000 values.
  std::mt19937_64 random(7);
  std::uniform_int_distribution<int> exponent(-320, 307);
  std::uniform_real_distribution<double> mantissa(1.0, 10.0);
  for (int i = 0; i < 200000; ++i) {
    // A mantissa in [1, 10) times 10^-320 to 10^307 reaches from subnormals to near the top of the
    // range, with the sign alternating.
    double value = mantissa(random) * std::pow(10.0, exponent(random)) * (i % 2 ? -1 : 1);
    // Every third value is rounded to six decimals so that short decimal forms are tested too.
    // Values of 1e300 and above are skipped because value * 1e6 could overflow.
    if (i % 3 == 0 && std::fabs(value) < 1e300) value = std::round(value * 1e6) / 1e6;  // fewer digits
    std::string ours = house(json(value));
    std::string library = json(value).dump();
    // Reading the text back with strtod must give exactly the same double.
    ASSERT_EQ(std::strtod(ours.c_str(), nullptr), value) << ours;
    ASSERT_LE(ours.size(), library.size()) << ours << " vs " << library;
  }
}

TEST(HouseJson, EscapesStringsAsJsonDoes) {
  EXPECT_EQ(text::json_escape_string("q\"b\\\n\x01\xC3\xA9\x7f\b\f\r\t"), "q\\\"b\\\\\\n\\u0001\xC3\xA9\x7f\\b\\f\\r\\t");
  EXPECT_EQ(text::json_escape_string("plain text"), "plain text");
}

}  // namespace
}  // namespace zelvan_orvale::templating
