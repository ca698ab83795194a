// The stream filter's engine and the whole of its state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zelvan_orvale/parsing/options.hpp"
#include "parsing/pending_buffer.hpp"
#include "parsing/token_matcher.hpp"
#include "parsing/tool_call_parser.hpp"
#include "zelvan_orvale/parsing/options.hpp"
#include "zelvan_orvale/parsing/types.hpp"

namespace zelvan_orvale::parsing {

// Progress of the citation parser's searches through the pending text.
struct CitationSearches {
  GrowingSearch any_tag{"<"};
  GrowingSearch bracket_start{"<co>"};
  GrowingSearch legacy_start{"<co: "};
  GrowingSearch legacy_start_close{">"};
  GrowingSearch end_tag{"</co: "};
  GrowingSearch end_close{">"};
};

// A citation tag located in the text handed to the citation parser.
struct TagPosition {
  std::optional<std::size_t> start;  // where the tag begins (also a partial tag at the end)
  std::optional<std::size_t> close;  // its closing '>'
};

class FilterImpl {
 public:
  FilterImpl();
  explicit FilterImpl(const FilterOptions& options);

  std::vector<FilterOutput> write_text(std::string_view bytes);
  FilterAggregatedResult flush_partials();
  FilterAggregatedResult process_full(std::span<const std::string> pieces);
  FilterAggregatedResult process_full_text(std::string_view text);
  std::vector<bool> classify_content_chunks(std::span<const std::string> pieces);

  FilterMode mode() const { return mode_; }
  bool stopped() const { return stopped_; }

 private:
  // --- engine (filter.cpp) ---
  void take_in(std::string_view bytes);
  void run_intake(std::vector<FilterOutput>& out);
  // Acts on a complete token; returns true when it stopped the filter.
  bool switch_at_token(const TokenMatch& match, std::vector<FilterOutput>& out);
  void emit_stop(FilterMode stop_mode, std::size_t position, std::size_t token_size, std::vector<FilterOutput>& out);
  void enter_mode(FilterMode mode);
  void run_chunk_step(bool flush_now, std::vector<FilterOutput>& out);
  void flush_held_verbatim(std::vector<FilterOutput>& out);
  void finish(std::vector<FilterOutput>& out);
  std::size_t streamed_offset_in_pending() const;

  // --- mode handlers (text_handlers.cpp) ---
  // Hands a prefix of the pending text to the handler of `mode`; returns the
  // bytes consumed. `final`: nothing more follows this text in this mode.
  std::size_t handle_token(FilterMode mode, std::string_view text, bool final, std::vector<FilterOutput>& out);
  struct TrimmedText {
    std::string_view kept;       // the text without the trimmed whitespace
    std::size_t left_trimmed;    // bytes removed at the start (consumed)
    std::size_t right_trimmed;   // bytes removed at the end (kept pending)
  };
  TrimmedText trim_for_handler(std::string_view text);
  std::size_t process_text(std::string_view text, std::vector<FilterOutput>& out);
  std::size_t handle_search_query(std::string_view text, std::vector<FilterOutput>& out);
  std::size_t handle_citation_text(FilterMode mode, std::string_view text, bool final, std::vector<FilterOutput>& out);
  void release_held_text(std::string_view held, std::uint64_t held_start, FilterOutput& delta);

  // --- citations (citations_filter.cpp) ---
  struct CitationStep {
    std::size_t consumed = 0;
    bool complete = false;  // a whole citation was parsed; the rest follows
  };
  // Parses answer or reasoning text that starts at stream offset `start`,
  // appending its text and citations to `delta`; returns the bytes consumed.
  std::size_t parse_citations(std::string_view text, std::uint64_t start, FilterMode mode, bool final, FilterOutput& delta);
  CitationStep parse_one_citation(std::string_view text, std::uint64_t start, FilterMode mode, bool final, FilterOutput& delta);
  std::size_t continue_unfinished_citation(std::string_view text, std::uint64_t start, const TagPosition& open,
                                           const TagPosition& close, bool final, FilterOutput& delta);
  std::size_t complete_citation(std::string_view text, std::uint64_t start, FilterMode mode, const TagPosition& open,
                                const TagPosition& close, FilterOutput& delta);
  TagPosition find_start_tag(std::string_view text, std::uint64_t start);
  TagPosition find_end_tag(std::string_view text, std::uint64_t start, std::size_t from);
  void emit_plain_text_citation_output(std::string_view text, FilterOutput& delta);
  std::vector<Source> parse_end_tag_sources(std::string_view inner) const;
  void resolve_document_ids(std::vector<Source>& sources) const;
  std::optional<std::size_t> streamed_offset_in(std::uint64_t text_start) const;
  // Length of emitted text in the unit citation indices count.
  std::size_t index_length(std::string_view text) const;

  const FilterOptions options_;  // as built; the state below starts from them
  TokenMatcher tokens_;

  PendingBuffer pending_;
  std::string incomplete_char_;  // the start of a UTF-8 character whose rest has not arrived
  FilterMode mode_ = FilterMode::Plain;
  bool stopped_ = false;
  std::size_t chunk_counter_ = 0;
  std::uint64_t token_scan_from_ = 0;  // no token starts before this stream offset

  bool left_trim_pending_ = false;
  bool right_trimmed_ = false;
  TrailingWhitespaceScan trailing_whitespace_;

  // The citation whose start tag was read and whose end tag has not arrived.
  struct OpenCitation {
    std::uint64_t start = 0;                    // stream offset of its start tag
    std::optional<std::uint64_t> streamed_end;  // up to where its text was emitted
  };
  std::optional<OpenCitation> open_citation_;
  std::size_t section_chars_ = 0;
  CitationSearches citation_searches_;

  std::size_t search_index_ = 0;
  bool search_emitted_ = false;

  std::unique_ptr<ToolCallParser> tool_parser_;
};

}  // namespace zelvan_orvale::parsing
