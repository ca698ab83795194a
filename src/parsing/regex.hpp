// The tool-call parsers' regular expressions: PCRE2 in UTF mode with Unicode
// \s, compiled and JIT-compiled once per process on first use and only read
// afterwards. Match data belongs to the caller, so filters on different
// threads share nothing mutable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

struct pcre2_real_code_8;
struct pcre2_real_match_data_8;

namespace zelvan_orvale::parsing {

class Regex {
 public:
  // A pattern that fails to compile is a programming error: the process stops
  // with `failure_message`.
  Regex(std::string_view pattern, const char* failure_message);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  const pcre2_real_code_8* code() const { return code_; }
  // The byte every match starts with, when the pattern fixes one.
  std::optional<char> first_byte() const { return first_byte_; }

 private:
  pcre2_real_code_8* code_ = nullptr;
  std::optional<char> first_byte_;
};

// Scratch space for matching; one per parser, never shared between threads.
class MatchData {
 public:
  MatchData();
  ~MatchData();
  MatchData(const MatchData&) = delete;
  MatchData& operator=(const MatchData&) = delete;
  pcre2_real_match_data_8* get() { return data_; }

 private:
  pcre2_real_match_data_8* data_ = nullptr;
};

struct RegexMatch {
  enum class Kind { None, Full, Partial };
  Kind kind = Kind::None;
  std::size_t start = 0;  // of the match, or of the partial match
  std::size_t end = 0;
  std::size_t group_start = 0;  // capture group 1, when the pattern has one
  std::size_t group_end = 0;

  bool found() const { return kind == Kind::Full; }
};

// Leftmost match at or after `from`. When there is none, a partial match tells
// where a match could still begin once more text arrives.
RegexMatch regex_search(const Regex& regex, std::string_view text, std::size_t from, MatchData& data);

// A search through pending text that grows between calls: positions already
// ruled out are not searched again.
class GrowingRegexSearch {
 public:
  explicit GrowingRegexSearch(const Regex& regex) : regex_(&regex) {}
  // `text` starts at stream offset `start`; searches from offset `from`.
  RegexMatch find(std::string_view text, std::uint64_t start, std::size_t from, MatchData& data);

 private:
  const Regex* regex_;
  std::uint64_t anchor_ = ~std::uint64_t{0};
  std::uint64_t resume_ = 0;  // no match begins in [anchor_, resume_)
};

// The patterns of the tool-call grammars. Five of them begin with \s* (marked
// below): they are compiled without it, and a match is extended back over the
// whitespace before it with extend_over_leading_whitespace, because PCRE2
// would otherwise retry the \s* at every position of a long whitespace run.
// The leaf close pattern is the value close pattern without the leading \s*.
const Regex& tool_call_id_regex();     // "tool_call(_id)?":\s*"
const Regex& tool_name_regex();        // "tool_name":\s*"
const Regex& param_regex();            // "parameters":\s*\{\s*"
const Regex& raw_param_regex();        // "parameters":\s*
const Regex& param_name_regex();       // \s* :\s*
const Regex& tool_call_open_regex();   // \s* <\s*zorl:tool_call\s+([^>]*)>
const Regex& tool_call_close_regex();  // \s* </\s*zorl:tool_call\s*>
const Regex& value_open_regex();       // \s* <\s*zorl:value\s+([^>]*)>
const Regex& value_close_regex();      // \s* </\s*zorl:value\s*>  (without \s*: the leaf close)

// Moves the start of a full match back over the Unicode whitespace before it,
// not before `from`.
RegexMatch extend_over_leading_whitespace(RegexMatch match, std::string_view text, std::size_t from);

}  // namespace zelvan_orvale::parsing
