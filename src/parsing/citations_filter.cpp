// Citation tags in reasoning and answers: the tags are removed, the cited
// text stays in place, and each span becomes a FilterCitation whose positions
// count code points from the start of the section.
#include <charconv>
#include <string>

#include "parsing/filter_impl.hpp"
#include "parsing/find_partial.hpp"
#include "text/utf8.hpp"
#include "zelvan_orvale/log.hpp"

namespace zelvan_orvale::parsing {
namespace {

constexpr std::string_view kBracketStart = "<co>";
constexpr std::string_view kLegacyStart = "<co: ";
constexpr std::string_view kEndTag = "</co: ";

void warn(const std::string& message) { log::write(log::Level::Warn, log::kCitationsTarget, message); }

// An unsigned decimal with an optional leading '+', nothing else.
std::optional<std::size_t> parse_index(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  std::size_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

template <typename Fn>
void for_each_split(std::string_view text, char separator, Fn&& fn) {
  std::size_t begin = 0;
  while (true) {
    std::size_t at = text.find(separator, begin);
    fn(text.substr(begin, at == std::string_view::npos ? std::string_view::npos : at - begin));
    if (at == std::string_view::npos) return;
    begin = at + 1;
  }
}

// "1:[0,2]" (after its leading commas are removed) -> a source, or nothing.
std::optional<Source> parse_source_group(std::string_view group) {
  std::vector<std::string_view> parts;
  for_each_split(group, ':', [&](std::string_view part) { parts.push_back(part); });
  if (parts.size() != 2) {
    warn("Invalid citation, not 2 elements after split on ':': len=" + std::to_string(parts.size()));
    return std::nullopt;
  }
  std::optional<std::size_t> tool = parse_index(text::trim(parts[0]));
  if (!tool) {
    warn("Invalid citation tool index");
    return std::nullopt;
  }
  Source source;
  source.tool_call_index = *tool;
  std::string_view results = parts[1];
  while (results.starts_with('[')) results.remove_prefix(1);
  for_each_split(results, ',', [&](std::string_view element) {
    if (std::optional<std::size_t> index = parse_index(text::trim(element))) {
      source.tool_result_indices.push_back(*index);
    } else {
      warn("Invalid citation result index");
    }
  });
  return source;
}

// Groups such as 0:[1,2],1:[0] name tool calls and their results.
std::vector<Source> parse_bracket_sources(std::string_view inner) {
  std::vector<Source> sources;
  std::vector<std::string_view> pieces;
  for_each_split(text::trim(inner), ']', [&](std::string_view piece) { pieces.push_back(piece); });
  pieces.pop_back();  // what follows the last ']'
  for (std::string_view piece : pieces) {
    while (piece.starts_with(',')) piece.remove_prefix(1);
    if (std::optional<Source> source = parse_source_group(piece)) sources.push_back(std::move(*source));
  }
  return sources;
}

// The legacy end tag lists results of tool call 0, such as 1,2.
std::vector<std::size_t> convert_string_to_int_list(std::string_view list) {
  std::vector<std::size_t> values;
  for_each_split(list, ',', [&](std::string_view element) {
    if (element.empty()) return;
    if (std::optional<std::size_t> value = parse_index(element)) values.push_back(*value);
  });
  return values;
}

}  // namespace

std::optional<std::size_t> FilterImpl::streamed_offset_in(std::uint64_t text_start) const {
  if (!open_citation_ || !open_citation_->streamed_end || *open_citation_->streamed_end < text_start) return std::nullopt;
  return static_cast<std::size_t>(*open_citation_->streamed_end - text_start);
}

std::size_t FilterImpl::index_length(std::string_view text) const {
  return options_.utf16_indices ? text::count_utf16_units(text) : text::count_code_points(text);
}

void FilterImpl::emit_plain_text_citation_output(std::string_view text, FilterOutput& delta) {
  section_chars_ += index_length(text);
  delta.text.append(text);
}

std::vector<Source> FilterImpl::parse_end_tag_sources(std::string_view inner) const {
  if (options_.bracket_citations) return parse_bracket_sources(inner);
  std::vector<std::size_t> values = convert_string_to_int_list(inner);
  if (values.empty()) return {};
  return {Source{0, std::move(values), {}}};
}

void FilterImpl::resolve_document_ids(std::vector<Source>& sources) const {
  const auto& table = options_.document_id_table;
  for (Source& source : sources) {
    if (source.tool_call_index >= table.size()) continue;
    const auto& row = table[source.tool_call_index];
    source.document_ids.clear();
    for (std::size_t index : source.tool_result_indices) source.document_ids.push_back(index < row.size() ? row[index] : "");
  }
}

namespace {

// A tag that opens with `pattern` and ends at the first '>' after it; a
// pattern cut off at the end of the text is a partial tag.
TagPosition find_an_element(GrowingSearch& tag, GrowingSearch& close, std::string_view pattern, std::string_view text,
                            std::uint64_t start, std::size_t from) {
  std::size_t at = tag.find(text, start, from);
  if (at == std::string_view::npos) {
    std::size_t partial = trailing_prefix_length(pattern, text);
    if (partial == 0) return {};
    return {text.size() - partial, std::nullopt};
  }
  std::size_t end = close.find(text, start, at + pattern.size());
  if (end == std::string_view::npos) return {at, std::nullopt};
  return {at, end};
}

}  // namespace

TagPosition FilterImpl::find_start_tag(std::string_view text, std::uint64_t start) {
  CitationSearches& searches = citation_searches_;
  if (!options_.bracket_citations) {
    return find_an_element(searches.legacy_start, searches.legacy_start_close, kLegacyStart, text, start, 0);
  }
  std::size_t at = searches.bracket_start.find(text, start, 0);
  if (at != std::string_view::npos) return {at, at + kBracketStart.size() - 1};
  for (std::string_view ending : {"<co", "<c", "<"}) {
    if (text.ends_with(ending)) return {text.size() - ending.size(), std::nullopt};
  }
  return {};
}

TagPosition FilterImpl::find_end_tag(std::string_view text, std::uint64_t start, std::size_t from) {
  return find_an_element(citation_searches_.end_tag, citation_searches_.end_close, kEndTag, text, start, from);
}

// Citations one after another; a complete one continues with the rest of the
// text (a loop rather than recursion: one write may hold very many). Text and
// citations are appended to `delta`; returns the bytes consumed.
std::size_t FilterImpl::parse_citations(std::string_view text, std::uint64_t start, FilterMode mode, bool final,
                                        FilterOutput& delta) {
  std::size_t offset = 0;
  while (true) {
    CitationStep step = parse_one_citation(text.substr(offset), start + offset, mode, final, delta);
    offset += step.consumed;
    if (!step.complete) return offset;
  }
}

FilterImpl::CitationStep FilterImpl::parse_one_citation(std::string_view text, std::uint64_t start, FilterMode mode,
                                                        bool final, FilterOutput& delta) {
  if (citation_searches_.any_tag.find(text, start, 0) == std::string_view::npos) {
    emit_plain_text_citation_output(text, delta);
    return {text.size(), false};
  }
  TagPosition open = find_start_tag(text, start);
  if (!open.start) {
    emit_plain_text_citation_output(text, delta);
    return {text.size(), false};
  }
  // An unfinished start tag holds back everything, the text before it too.
  if (!open.close) return {0, false};
  // An end tag before the start tag closes nothing: it is text.
  TagPosition close = find_end_tag(text, start, *open.close + 1);
  if (!close.start || !close.close) return {continue_unfinished_citation(text, start, open, close, final, delta), false};
  return {complete_citation(text, start, mode, open, close, delta), true};
}

// The cited text of a citation whose end tag has not arrived streams as it
// comes, unless non-grounded answers are streamed (then it waits whole).
std::size_t FilterImpl::continue_unfinished_citation(std::string_view text, std::uint64_t start, const TagPosition& open,
                                                     const TagPosition& close, bool final, FilterOutput& delta) {
  std::uint64_t tag_start = start + *open.start;
  if (options_.stream_non_grounded_answer) {
    open_citation_ = OpenCitation{tag_start, std::nullopt};
    return 0;
  }
  std::string_view prefix = text.substr(0, *open.start);
  section_chars_ += index_length(prefix);
  delta.text.append(prefix);
  std::optional<std::size_t> streamed = streamed_offset_in(start);
  std::size_t from = streamed ? *streamed : *open.close + 1;
  // A partial end tag waits, unless nothing more will come.
  std::size_t stop = final || !close.start ? text.size() : *close.start;
  if (stop > from) delta.text.append(text.substr(from, stop - from));
  // Remember what was emitted, so a partial end tag that turns out to be
  // text is not lost.
  open_citation_ = OpenCitation{tag_start, start + std::max(from, stop)};
  return *open.start;
}

std::size_t FilterImpl::complete_citation(std::string_view text, std::uint64_t start, FilterMode mode,
                                          const TagPosition& open, const TagPosition& close, FilterOutput& delta) {
  std::string_view prefix = text.substr(0, *open.start);
  std::size_t cited_begin = *open.close + 1;
  std::string_view cited = text.substr(cited_begin, *close.start - cited_begin);
  std::size_t base = section_chars_;
  std::size_t prefix_chars = index_length(prefix);
  std::size_t cited_chars = index_length(cited);
  section_chars_ += prefix_chars + cited_chars;

  if (std::optional<std::size_t> streamed = streamed_offset_in(start)) {
    // Only the part not streamed yet.
    if (*close.start > *streamed) delta.text.append(text.substr(*streamed, *close.start - *streamed));
  } else {
    delta.text.append(prefix).append(cited);
  }
  open_citation_.reset();

  std::size_t inner_begin = *close.start + kEndTag.size();
  FilterCitation citation;
  citation.start_index = base + prefix_chars;
  citation.end_index = citation.start_index + cited_chars;
  citation.text = std::string(cited);
  citation.sources = parse_end_tag_sources(text.substr(inner_begin, *close.close - inner_begin));
  if (!options_.document_id_table.empty()) resolve_document_ids(citation.sources);
  citation.is_thinking = mode == FilterMode::Reasoning;
  delta.citations.push_back(std::move(citation));
  return *close.close + 1;
}

}  // namespace zelvan_orvale::parsing
