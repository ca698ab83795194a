// The conversions behind the C interface, reached directly: failures that no
// C input can cause today must still come out as error records, and a
// conversion that fails halfway must not leak (the sanitizer build checks).
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "c_records.hpp"
#include "ffi/boundary.hpp"
#include "ffi/filter_result.hpp"

namespace zelvan_orvale::ffi {
namespace {

using namespace std::string_literals;
using parsing::AccumulatedToolCall;
using parsing::FilterAggregatedResult;
using parsing::FilterCitation;
using parsing::FilterToolParameter;
using parsing::Source;

std::string error_of(CFilterResult* record) {
  testing::FilterResultPtr result(record);
  EXPECT_EQ(result->result, nullptr);
  return testing::text_of(result->error);
}

CFilterResult* guarded_conversion(const FilterAggregatedResult& result) {
  return guarded([&] { return filter_result(result); }, filter_failure);
}

TEST(CBoundary, TextWithNulInAFilterResultIsAnInternalFailure) {
  FilterAggregatedResult in_content;
  in_content.content = "a\0b"s;
  // Fails on the last text, after everything before it was allocated.
  FilterAggregatedResult deep_inside;
  deep_inside.content = "fine";
  deep_inside.tool_calls = {AccumulatedToolCall{0, "id", "name", "{}", {FilterToolParameter{"p", "1"}}},
                            AccumulatedToolCall{1, "id", "name", "{}", {FilterToolParameter{"p", "\0"s}}}};
  deep_inside.citations = {FilterCitation{0, 1, "x", {Source{0, {1, 2}, {}}}, false}};
  for (const auto& result : {in_content, deep_inside}) {
    EXPECT_EQ(error_of(guarded_conversion(result)), "internal error: output text contained a NUL byte");
  }
}

TEST(CBoundary, ExceptionsBecomeErrorRecords) {
  EXPECT_EQ(error_of(guarded([]() -> CFilterResult* { throw std::runtime_error("boom"); }, filter_failure)),
            "internal error: boom");
  EXPECT_EQ(error_of(guarded([]() -> CFilterResult* { throw 42; }, filter_failure)), "internal error: unknown error");
}

TEST(CBoundary, TextsHoldingNul) {
  auto owned = [](const char* text) {
    std::string copy(text);
    free_text(text);
    return copy;
  };
  EXPECT_EQ(owned(copy_error("bad\0message"s)), "error message contained null bytes");
  EXPECT_EQ(owned(copy_text_or_empty("ti\0tle"s)), "");
  EXPECT_EQ(owned(copy_text_or_empty("title")), "title");
  EXPECT_EQ(internal_failure_text("a\0b"s), "internal error: error message contained null bytes");
}

}  // namespace
}  // namespace zelvan_orvale::ffi
