// What text becomes in each mode: plain and non-grounded answer text, search
// queries, and reasoning and answers with their citations.
#include <string>

#include "parsing/filter_impl.hpp"
#include "text/utf8.hpp"
#include "zelvan_orvale/log.hpp"

namespace zelvan_orvale::parsing {
namespace {

FilterOutput text_delta(std::string_view text) {
  FilterOutput output;
  output.text = std::string(text);
  return output;
}

}  // namespace

std::size_t FilterImpl::handle_token(FilterMode mode, std::string_view text, bool final, std::vector<FilterOutput>& out) {
  switch (mode) {
    case FilterMode::Plain:
      return process_text(text, out);
    case FilterMode::Ignore:
    case FilterMode::SearchQuerySeparator:
      return 0;
    case FilterMode::ToolAction:
      return tool_parser_->parse(text, pending_.start(), final, out);
    case FilterMode::Reasoning:
    case FilterMode::GroundedAnswer:
      return handle_citation_text(mode, text, final, out);
    case FilterMode::Answer:
      return options_.stream_non_grounded_answer ? process_text(text, out) : text.size();
    case FilterMode::SearchQuery:
      return handle_search_query(text, out);
    case FilterMode::InclusiveStop:
    case FilterMode::ExclusiveStop:
      log::write(log::Level::Error, log::kFilterTarget, "in stop mode but we should have already stopped");
      return 0;
  }
  return 0;
}

// Trailing whitespace stays pending (it comes back in front of the next text
// or is dropped at the end); leading whitespace removed by the left trim is
// consumed.
FilterImpl::TrimmedText FilterImpl::trim_for_handler(std::string_view text) {
  std::size_t right = right_trimmed_ ? trailing_whitespace_.measure(text, pending_.start()) : 0;
  std::string_view kept = text.substr(0, text.size() - right);
  std::size_t left = 0;
  if (left_trim_pending_) {
    left = text::leading_whitespace_bytes(kept);
    kept.remove_prefix(left);
    if (!kept.empty()) left_trim_pending_ = false;
  }
  return {kept, left, right};
}

std::size_t FilterImpl::process_text(std::string_view text, std::vector<FilterOutput>& out) {
  TrimmedText trimmed = trim_for_handler(text);
  if (!trimmed.kept.empty()) out.push_back(text_delta(trimmed.kept));
  return text.size() - trimmed.right_trimmed;
}

std::size_t FilterImpl::handle_search_query(std::string_view text, std::vector<FilterOutput>& out) {
  TrimmedText trimmed = trim_for_handler(text);
  if (!trimmed.kept.empty()) {
    FilterOutput output;
    output.search_query = SearchQueryDelta{search_index_, std::string(trimmed.kept)};
    out.push_back(std::move(output));
    search_emitted_ = true;
  }
  return text.size() - trimmed.right_trimmed;
}

std::size_t FilterImpl::handle_citation_text(FilterMode mode, std::string_view text, bool final,
                                             std::vector<FilterOutput>& out) {
  TrimmedText trimmed = trim_for_handler(text);
  std::uint64_t kept_start = pending_.start() + trimmed.left_trimmed;
  FilterOutput delta;
  std::size_t parsed = parse_citations(trimmed.kept, kept_start, mode, final, delta);
  // At the end of a section, what the parser held back (a partial tag, an
  // unfinished citation) is released unchanged, minus what was streamed.
  if (final) release_held_text(trimmed.kept.substr(parsed), kept_start + parsed, delta);
  std::size_t consumed = parsed + trimmed.left_trimmed;
  if (delta.text.empty() && delta.citations.empty()) return consumed;
  delta.is_reasoning = mode == FilterMode::Reasoning;
  // Reasoning is only emitted for callers that stream tool actions.
  if (mode == FilterMode::Reasoning && !options_.stream_tool_actions) return consumed;
  out.push_back(std::move(delta));
  return consumed;
}

void FilterImpl::release_held_text(std::string_view held, std::uint64_t held_start, FilterOutput& delta) {
  std::optional<std::size_t> streamed = streamed_offset_in(held_start);
  open_citation_.reset();
  if (streamed) {
    if (*streamed >= held.size() || !text::is_char_boundary(held, *streamed)) return;
    held.remove_prefix(*streamed);
  }
  delta.text.append(held);
}

}  // namespace zelvan_orvale::parsing
