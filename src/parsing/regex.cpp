// Compiles the tool-call patterns with PCRE2 in UTF mode with Unicode properties, and matches with
// soft partial matching, so a search over pending text that stops mid-token reports where a match
// could still begin. GrowingRegexSearch keeps two stream offsets per search, the anchor and the
// point before which no match starts, so repeated calls on growing text skip bytes already ruled
// out. It also skips the whole call when the pattern's fixed first byte is absent. Each pattern is
// a function returning a static Regex built on first call.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "parsing/regex.hpp"

#include <pcre2.h>

#include <cstdio>
#include <cstdlib>

#include "text/utf8.hpp"

namespace zelvan_orvale::parsing {

Regex::Regex(std::string_view pattern, const char* failure_message) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF | PCRE2_UCP | PCRE2_NO_UTF_CHECK,
                        &error, &offset, nullptr);
  if (code_ == nullptr) {
    std::fprintf(stderr, "%s\n", failure_message);
    std::abort();
  }
  // Without JIT support the interpreter gives the same answers, only slower.
  pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE | PCRE2_JIT_PARTIAL_SOFT);
  std::uint32_t first_type = 0;
  std::uint32_t first_unit = 0;
  // A first code type of 1 means every match starts with one fixed code unit; for other types,
  // such as a start-of-line anchor, first_byte_ stays empty and searches never use the shortcut.
  if (pcre2_pattern_info(code_, PCRE2_INFO_FIRSTCODETYPE, &first_type) == 0 && first_type == 1 &&
      pcre2_pattern_info(code_, PCRE2_INFO_FIRSTCODEUNIT, &first_unit) == 0) {
    first_byte_ = static_cast<char>(first_unit);
  }
}

Regex::~Regex() { pcre2_code_free(code_); }

MatchData::MatchData() : data_(pcre2_match_data_create(4, nullptr)) {
  if (data_ == nullptr) std::abort();  // allocation failure
}

MatchData::~MatchData() { pcre2_match_data_free(data_); }

RegexMatch regex_search(const Regex& regex, std::string_view text, std::size_t from, MatchData& data) {
  // The pending text is valid UTF-8 by construction, so PCRE2 need not check it.
  int rc = pcre2_match(regex.code(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from,
                       PCRE2_PARTIAL_SOFT | PCRE2_NO_UTF_CHECK, data.get(), nullptr);
  PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
  RegexMatch match;
  if (rc == PCRE2_ERROR_PARTIAL) {
    match.kind = RegexMatch::Kind::Partial;
    // On a partial match only the start is meaningful, and the match is taken to run to the end of
    // the text.
    match.start = ovector[0];
    match.end = text.size();
  } else if (rc > 0) {
    match.kind = RegexMatch::Kind::Full;
    match.start = ovector[0];
    match.end = ovector[1];
    // An optional group that did not take part, as in tool_call(_id)? without the suffix, leaves
    // group_start and group_end at 0.
    if (rc > 1 && ovector[2] != PCRE2_UNSET) {
      match.group_start = ovector[2];
      match.group_end = ovector[3];
    }
  }
  return match;
}

RegexMatch GrowingRegexSearch::find(std::string_view text, std::uint64_t start, std::size_t from, MatchData& data) {
  std::uint64_t anchor = start + from;
  // With anchor_ 10 and resume_ 25, a new anchor of 15 keeps resume_ 25, so the search begins at
  // 25; a new anchor of 5 resets resume_ to 5.
  if (anchor != anchor_) {
    // Knowledge about positions before a later anchor still holds; an earlier
    // anchor starts over.
    if (anchor < anchor_ || anchor_ == ~std::uint64_t{0}) resume_ = anchor;
    anchor_ = anchor;
  }
  std::uint64_t end = start + text.size();
  std::uint64_t begin = resume_ > anchor ? resume_ : anchor;
  if (begin > end) begin = anchor;  // handed a shorter text than before
  std::size_t from_here = static_cast<std::size_t>(begin - start);
  // Most writes add text without the byte a match must start with.
  if (std::optional<char> first = regex_->first_byte(); first && text.find(*first, from_here) == std::string_view::npos) {
    resume_ = end;
    return {};
  }
  RegexMatch match = regex_search(*regex_, text, from_here, data);
  if (match.kind == RegexMatch::Kind::Partial) {
    // The partial match must be searched again from its start once more text arrives.
    resume_ = start + match.start;
  } else if (match.kind == RegexMatch::Kind::None) {
    // After a full match resume_ is left unchanged, so a repeat call on the same text finds the
    // same match again.
    resume_ = end;
  }
  return match;
}

RegexMatch extend_over_leading_whitespace(RegexMatch match, std::string_view text, std::size_t from) {
  if (!match.found()) return match;
  // The walk never goes before from. With from 0 and text "a  <x>" matched at 3, the start moves
  // to 1.
  while (match.start > from) {
    std::size_t before = match.start - 1;
    while (before > from && text::is_continuation_byte(static_cast<unsigned char>(text[before]))) --before;
    std::size_t probe = before;
    if (!text::is_whitespace(text::decode_at(text, probe))) break;
    match.start = before;
  }
  return match;
}

// Each pattern is compiled on first use; C++ guarantees the initialisation
// runs once even when several threads arrive together.
#define ORVALE_REGEX(name, pattern, message)    \
  const Regex& name() {                         \
    static const Regex regex(pattern, message); \
    return regex;                               \
  }

ORVALE_REGEX(tool_call_id_regex, R"("tool_call(_id)?":\s*")", "Invalid tool_call_id regex")
ORVALE_REGEX(tool_name_regex, R"("tool_name":\s*")", "Invalid tool_name regex")
ORVALE_REGEX(param_regex, R"("parameters":\s*\{\s*")", "Invalid parameters regex")
ORVALE_REGEX(raw_param_regex, R"("parameters":\s*)", "Invalid raw parameters regex")
ORVALE_REGEX(param_name_regex, R"(:\s*)", "Invalid param name regex")
ORVALE_REGEX(tool_call_open_regex, R"(<\s*zorl:tool_call\s+([^>]*)>)", "invalid tool_call open regex")
ORVALE_REGEX(tool_call_close_regex, R"(</\s*zorl:tool_call\s*>)", "invalid tool_call close regex")
ORVALE_REGEX(value_open_regex, R"(<\s*zorl:value\s+([^>]*)>)", "invalid value open regex")
ORVALE_REGEX(value_close_regex, R"(</\s*zorl:value\s*>)", "invalid value close regex")

#undef ORVALE_REGEX

}  // namespace zelvan_orvale::parsing
