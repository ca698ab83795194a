// The engine: intake of written bytes, special tokens and stops, mode
// switches, chunking, and the whole-output entries.
#include <algorithm>
#include <string>
#include <utility>

#include "parsing/filter_impl.hpp"
#include "text/utf8.hpp"
#include "zelvan_orvale/log.hpp"
#include "zelvan_orvale/parsing/filter.hpp"

namespace zelvan_orvale::parsing {
namespace {

bool is_answer_mode(FilterMode mode) { return mode == FilterMode::Answer || mode == FilterMode::GroundedAnswer; }

bool is_stop_mode(FilterMode mode) { return mode == FilterMode::InclusiveStop || mode == FilterMode::ExclusiveStop; }

// Special tokens plus stops; a string given as a token and a stop is a stop,
// and one given as both kinds of stop is exclusive.
std::map<std::string, FilterMode> token_map_from(const FilterOptions& options) {
  std::map<std::string, FilterMode> tokens = options.special_tokens;
  for (const auto& stop : options.inclusive_stops) tokens.insert_or_assign(stop, FilterMode::InclusiveStop);
  for (const auto& stop : options.exclusive_stops) tokens.insert_or_assign(stop, FilterMode::ExclusiveStop);
  return tokens;
}

std::string byte_list(std::string_view bytes) {
  std::string list = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) list += ", ";
    list += std::to_string(static_cast<unsigned char>(bytes[i]));
  }
  return list + "]";
}

void warn_invalid_utf8(std::string_view bytes) {
  if (log::enabled(log::Level::Warn)) {
    log::write(log::Level::Warn, log::kFilterTarget, "emitting invalid utf8: " + byte_list(bytes));
  }
}

FilterOutput text_output(std::string text, bool is_reasoning = false) {
  FilterOutput output;
  output.text = std::move(text);
  output.is_reasoning = is_reasoning;
  return output;
}

void append_outputs(std::vector<FilterOutput>& out, std::vector<FilterOutput>&& more) {
  out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

}  // namespace

FilterImpl::FilterImpl() : tool_parser_(make_tool_call_parser(options_)) {}

FilterImpl::FilterImpl(const FilterOptions& options)
    : options_(options),
      tokens_(token_map_from(options)),
      mode_(options.initial_mode),
      left_trim_pending_(options.left_trimmed),
      right_trimmed_(options.right_trimmed),
      tool_parser_(make_tool_call_parser(options_)) {}

// Pending text is kept valid UTF-8: a character cut off at the end of a write
// waits for its remaining bytes, and invalid bytes become U+FFFD here, once,
// so that every later search and handler sees the same bytes.
void FilterImpl::take_in(std::string_view bytes) {
  std::string joined;
  std::string_view incoming = bytes;
  if (!incomplete_char_.empty()) {
    joined = std::move(incomplete_char_) + std::string(bytes);
    incomplete_char_.clear();
    incoming = joined;
  }
  std::size_t tail = text::incomplete_tail_length(incoming);
  std::string_view body = incoming.substr(0, incoming.size() - tail);
  if (text::is_valid(body)) {
    pending_.append(body);
  } else {
    warn_invalid_utf8(body);
    pending_.append(text::decode_lossy(body));
  }
  incomplete_char_.assign(incoming.substr(incoming.size() - tail));
}

std::vector<FilterOutput> FilterImpl::write_text(std::string_view bytes) {
  std::vector<FilterOutput> out;
  if (stopped_) return out;
  take_in(bytes);
  run_intake(out);
  return out;
}

void FilterImpl::run_intake(std::vector<FilterOutput>& out) {
  bool flush_now = false;
  while (!tokens_.empty() && !pending_.empty()) {
    std::string_view text = pending_.view();
    std::size_t from = token_scan_from_ > pending_.start() ? static_cast<std::size_t>(token_scan_from_ - pending_.start()) : 0;
    // "Answer:" inside an answer is ordinary text; tokens after it still count.
    TokenScan scan = tokens_.scan(text, from, is_answer_mode(mode_));
    if (!scan.match) {
      token_scan_from_ = pending_.start() + scan.resume;
      // Text that may end with the start of a token waits, uncounted.
      if (scan.ends_with_partial && !flush_now) return;
      break;
    }
    const TokenMatch& match = *scan.match;
    if (switch_at_token(match, out)) return;
    if (options_.flush_token && match.token == *options_.flush_token) flush_now = true;
  }
  run_chunk_step(flush_now, out);
}

bool FilterImpl::switch_at_token(const TokenMatch& match, std::vector<FilterOutput>& out) {
  if (is_stop_mode(match.mode)) {
    emit_stop(match.mode, match.position, match.token.size(), out);
    return true;
  }
  // The text ahead of the token belongs to the mode it was written in; the
  // token's own effects (left trim, next search query) apply to what follows.
  if (match.position > 0) handle_token(mode_, pending_.view().substr(0, match.position), true, out);
  FilterMode next = match.mode;
  if (next == FilterMode::Answer || next == FilterMode::SearchQuery) {
    left_trim_pending_ = true;
  } else if (next == FilterMode::SearchQuerySeparator) {
    left_trim_pending_ = true;
    if (search_emitted_) {
      ++search_index_;
      search_emitted_ = false;
    }
    next = FilterMode::SearchQuery;
  }
  pending_.consume(match.position + match.token.size());
  enter_mode(next);
  return false;
}

void FilterImpl::enter_mode(FilterMode mode) {
  if (mode == FilterMode::Reasoning) {
    open_citation_.reset();
    section_chars_ = 0;
    left_trim_pending_ = true;
    right_trimmed_ = true;
  } else if (mode == FilterMode::GroundedAnswer) {
    open_citation_.reset();
    section_chars_ = 0;
    if (options_.stream_non_grounded_answer) left_trim_pending_ = true;
  }
  mode_ = mode;
  token_scan_from_ = pending_.start();
}

std::size_t FilterImpl::streamed_offset_in_pending() const {
  return streamed_offset_in(pending_.start()).value_or(0);
}

// A stop ends the output with the text still pending before it (and the stop
// itself when inclusive), whatever the mode; text of an unfinished citation
// that was already streamed is not repeated.
void FilterImpl::emit_stop(FilterMode stop_mode, std::size_t position, std::size_t token_size, std::vector<FilterOutput>& out) {
  std::string_view text = pending_.view();
  std::size_t from = std::min(streamed_offset_in_pending(), position);
  if (stop_mode == FilterMode::InclusiveStop) {
    std::size_t end = position + token_size;
    if (end != 0) out.push_back(text_output(std::string(text.substr(from, end - from))));
  } else if (position != 0) {
    std::string_view kept = text.substr(from, position - from);
    if (right_trimmed_) kept = text::trim_end(kept);
    if (left_trim_pending_) {
      kept = text::trim_start(kept);
      if (!kept.empty()) left_trim_pending_ = false;
    }
    out.push_back(text_output(std::string(kept)));
  }
  pending_.clear();
  incomplete_char_.clear();
  stopped_ = true;
}

void FilterImpl::run_chunk_step(bool flush_now, std::vector<FilterOutput>& out) {
  if (pending_.empty()) return;
  ++chunk_counter_;
  if (options_.chunk_size >= 2 && chunk_counter_ < options_.chunk_size && !flush_now) return;
  pending_.consume(handle_token(mode_, pending_.view(), false, out));
  chunk_counter_ = 0;
  if (flush_now && !pending_.empty()) flush_held_verbatim(out);
}

// After the flush token, what the handler still holds back only to see what
// follows (a possible tag or token start, trailing whitespace) is emitted as
// it stands. An unfinished citation is not held for that: it stays pending,
// with what it already streamed, so that its end tag can still complete it.
void FilterImpl::flush_held_verbatim(std::vector<FilterOutput>& out) {
  std::size_t held =
      open_citation_ ? static_cast<std::size_t>(open_citation_->start - pending_.start()) : pending_.size();
  if (held == 0) return;
  std::string text(pending_.view().substr(0, held));
  pending_.consume(held);
  section_chars_ += index_length(text);
  out.push_back(text_output(std::move(text), mode_ == FilterMode::Reasoning));
}

void FilterImpl::finish(std::vector<FilterOutput>& out) {
  if (stopped_) return;
  stopped_ = true;
  if (!incomplete_char_.empty()) {
    // The output ended inside a character.
    warn_invalid_utf8(incomplete_char_);
    pending_.append(text::kReplacementChar);
    incomplete_char_.clear();
  }
  if (!pending_.empty() && !is_stop_mode(mode_)) handle_token(mode_, pending_.view(), true, out);
  pending_.clear();
}

FilterAggregatedResult FilterImpl::flush_partials() {
  std::vector<FilterOutput> out;
  finish(out);
  return aggregate(std::move(out));
}

FilterAggregatedResult FilterImpl::process_full(std::span<const std::string> pieces) {
  std::vector<FilterOutput> out;
  for (const auto& piece : pieces) append_outputs(out, write_text(piece));
  finish(out);
  return aggregate(std::move(out));
}

// Writes the text as a token-by-token stream would arrive: the text between
// tokens, then each token on its own, so every token is met at the end of a
// write and the text ahead of it has been through its mode's handler (a stop
// then ends the output after that text, not instead of it).
FilterAggregatedResult FilterImpl::process_full_text(std::string_view text) {
  std::vector<FilterOutput> out;
  std::size_t pos = 0;
  while (pos < text.size() && !stopped_) {
    std::optional<TokenMatch> match = tokens_.find_first(text, pos, false);
    if (!match) {
      append_outputs(out, write_text(text.substr(pos)));
      break;
    }
    if (match->position > pos) append_outputs(out, write_text(text.substr(pos, match->position - pos)));
    if (!stopped_) append_outputs(out, write_text(match->token));
    pos = match->position + match->token.size();
  }
  finish(out);
  return aggregate(std::move(out));
}

std::vector<bool> FilterImpl::classify_content_chunks(std::span<const std::string> pieces) {
  std::vector<bool> has_content;
  has_content.reserve(pieces.size());
  for (const auto& piece : pieces) has_content.push_back(aggregate(write_text(piece)).content.has_value());
  return has_content;
}

// --- the public wrapper ---

Filter::Filter() : impl_(std::make_unique<FilterImpl>()) {}
Filter::Filter(const FilterOptions& options) : impl_(std::make_unique<FilterImpl>(options)) {}
Filter::~Filter() = default;
Filter::Filter(Filter&&) noexcept = default;
Filter& Filter::operator=(Filter&&) noexcept = default;

std::vector<FilterOutput> Filter::write_text(std::string_view bytes) { return impl_->write_text(bytes); }
FilterAggregatedResult Filter::flush_partials() { return impl_->flush_partials(); }
FilterAggregatedResult Filter::process_full(std::span<const std::string> pieces) { return impl_->process_full(pieces); }
FilterAggregatedResult Filter::process_full_text(std::string_view text) { return impl_->process_full_text(text); }
std::vector<bool> Filter::classify_content_chunks(std::span<const std::string> pieces) {
  return impl_->classify_content_chunks(pieces);
}
bool Filter::is_reasoning() const { return impl_->mode() == FilterMode::Reasoning; }
FilterMode Filter::mode() const { return impl_->mode(); }
bool Filter::stopped() const { return impl_->stopped(); }

Filter new_filter(const FilterOptions& options) { return Filter(options); }

}  // namespace zelvan_orvale::parsing
