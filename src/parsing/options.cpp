/*
 * Builds FilterOptions presets and chainable setters: each method edits the options in place and
 * returns them, so calls compose left to right and a later call overrides what an earlier one set.
 * The generation presets fmt3, fmt4 and fmt5 map a model's control tokens to filter modes, the
 * handle_* presets start in Ignore and add plain-text markers, and no_tools strips tool-call
 * tokens from whatever preset ran before it.
 */
#include "zelvan_orvale/parsing/options.hpp"

#include <initializer_list>
#include <string_view>
#include <utility>

namespace zelvan_orvale::parsing {
namespace {

using TokenList = std::initializer_list<std::pair<std::string_view, FilterMode>>;

constexpr std::string_view kStartAction = "<|START_ACTION|>";
constexpr std::string_view kEndAction = "<|END_ACTION|>";
constexpr std::string_view kZorlOpen = "<zorl:tool_calls>";
constexpr std::string_view kZorlClose = "</zorl:tool_calls>";
constexpr std::string_view kEndThinking = "<|END_THINKING|>";

void insert_tokens(FilterOptions& options, TokenList tokens) {
  // insert_or_assign lets a preset remap a token that an earlier call already added; tokens it
  // does not name are left in place.
  for (const auto& [token, mode] : tokens) options.special_tokens.insert_or_assign(std::string(token), mode);
}

void remove_tokens(FilterOptions& options, std::initializer_list<std::string_view> tokens) {
  for (auto token : tokens) options.special_tokens.erase(std::string(token));
}

// The flags shared by the three generation presets.
void set_generation_flags(FilterOptions& options, FilterMode initial_mode, bool zorl) {
  options.initial_mode = initial_mode;
  options.right_trimmed = true;
  options.stream_tool_actions = true;
  options.tool_call_id_first = true;
  options.bracket_citations = true;
  options.zorl_tool_calls = zorl;
  // Zorl formats get nested XML and no XML text decoding; the other formats get the reverse.
  options.zorl_decode_xml_text = !zorl;
  options.zorl_nested_xml = zorl;
}

void set_ignore_preset_flags(FilterOptions& options) {
  // Only the start mode and right trimming are set; every other flag keeps its current value.
  options.initial_mode = FilterMode::Ignore;
  options.right_trimmed = true;
}

}  // namespace

FilterOptions& FilterOptions::fmt3() {
  set_generation_flags(*this, FilterMode::GroundedAnswer, false);
  // Removing the zorl tokens first means fmt3 applied after fmt5 leaves no zorl tool-call tokens
  // mapped, while other fmt5 tokens such as <|START_TEXT|> stay.
  remove_tokens(*this, {kZorlOpen, kZorlClose});
  insert_tokens(*this, {{"<|START_RESPONSE|>", FilterMode::GroundedAnswer},
                        {"<|END_RESPONSE|>", FilterMode::Ignore},
                        {"<|START_THINKING|>", FilterMode::Reasoning},
                        {kEndThinking, FilterMode::GroundedAnswer},
                        {kStartAction, FilterMode::ToolAction},
                        {kEndAction, FilterMode::Ignore}});
  return *this;
}

FilterOptions& FilterOptions::fmt4() {
  // Unlike fmt3 this starts in Reasoning and also maps <|START_TEXT|> and <|END_TEXT|> as answer
  // markers.
  set_generation_flags(*this, FilterMode::Reasoning, false);
  remove_tokens(*this, {kZorlOpen, kZorlClose});
  insert_tokens(*this, {{"<|START_TEXT|>", FilterMode::GroundedAnswer},
                        {"<|END_TEXT|>", FilterMode::Ignore},
                        {"<|START_THINKING|>", FilterMode::Reasoning},
                        {kEndThinking, FilterMode::GroundedAnswer},
                        {kStartAction, FilterMode::ToolAction},
                        {kEndAction, FilterMode::Ignore},
                        {"<|START_RESPONSE|>", FilterMode::GroundedAnswer},
                        {"<|END_RESPONSE|>", FilterMode::Ignore}});
  return *this;
}

FilterOptions& FilterOptions::fmt5() {
  // The zorl variant: tool calls are delimited by the zorl tags, so the action tokens are removed
  // instead.
  set_generation_flags(*this, FilterMode::Reasoning, true);
  remove_tokens(*this, {kStartAction, kEndAction});
  insert_tokens(*this, {{"<|START_TEXT|>", FilterMode::GroundedAnswer},
                        {"<|END_TEXT|>", FilterMode::Ignore},
                        {"<|START_THINKING|>", FilterMode::Reasoning},
                        {kEndThinking, FilterMode::GroundedAnswer},
                        {kZorlOpen, FilterMode::ToolAction},
                        {kZorlClose, FilterMode::Ignore},
                        {"<|START_RESPONSE|>", FilterMode::GroundedAnswer},
                        {"<|END_RESPONSE|>", FilterMode::Ignore}});
  return *this;
}

FilterOptions& FilterOptions::handle_rag() {
  set_ignore_preset_flags(*this);
  // Text before either marker is dropped, since the preset starts in Ignore.
  insert_tokens(*this, {{"Grounded answer:", FilterMode::GroundedAnswer}, {"Answer:", FilterMode::Answer}});
  return *this;
}

FilterOptions& FilterOptions::handle_multi_hop() {
  set_ignore_preset_flags(*this);
  insert_tokens(*this, {{"Grounded answer:", FilterMode::GroundedAnswer},
                        {"Answer:", FilterMode::Answer},
                        {"Plan:", FilterMode::Reasoning},
                        {"Reflection:", FilterMode::Reasoning},
                        {"Action:", FilterMode::ToolAction},
                        {"Relevant Documents:", FilterMode::Ignore},
                        {"Cited Documents:", FilterMode::Ignore}});
  return *this;
}

FilterOptions& FilterOptions::handle_search_query() {
  set_ignore_preset_flags(*this);
  // Queries can be split either by "|||" or by a line break, as both map to the separator mode.
  insert_tokens(*this, {{"Search:", FilterMode::SearchQuery},
                        {"|||", FilterMode::SearchQuerySeparator},
                        {"\n", FilterMode::SearchQuerySeparator}});
  return *this;
}

FilterOptions& FilterOptions::no_tools() {
  remove_tokens(*this, {kStartAction, kEndAction, kZorlOpen, kZorlClose});
  // Checked at call time, so no_tools must follow the preset, and a preset applied after it puts
  // its tool tokens back; END_THINKING becomes the flush token only when the preset mapped it.
  if (special_tokens.contains(std::string(kEndThinking))) flush_token = std::string(kEndThinking);
  return *this;
}

FilterOptions& FilterOptions::with_chunk_size(std::size_t size) {
  // Stored as given; zero is not rejected here.
  chunk_size = size;
  return *this;
}

FilterOptions& FilterOptions::with_left_trimmed() {
  left_trimmed = true;
  return *this;
}

FilterOptions& FilterOptions::with_right_trimmed() {
  right_trimmed = true;
  return *this;
}

FilterOptions& FilterOptions::with_inclusive_stops(std::vector<std::string> stops) {
  inclusive_stops = std::move(stops);
  return *this;
}

FilterOptions& FilterOptions::with_exclusive_stops(std::vector<std::string> stops) {
  exclusive_stops = std::move(stops);
  return *this;
}

FilterOptions& FilterOptions::with_stream_tool_actions() {
  stream_tool_actions = true;
  return *this;
}

FilterOptions& FilterOptions::with_stream_processed_params() {
  stream_processed_params = true;
  return *this;
}

FilterOptions& FilterOptions::with_stream_non_grounded_answer() {
  stream_non_grounded_answer = true;
  return *this;
}

FilterOptions& FilterOptions::with_zorl_decode_xml_text(bool enabled) {
  zorl_decode_xml_text = enabled;
  return *this;
}

FilterOptions& FilterOptions::with_zorl_nested_xml(bool enabled) {
  zorl_nested_xml = enabled;
  return *this;
}

FilterOptions& FilterOptions::start_in_answer() {
  // Overrides the preset's start mode only when called after the preset.
  initial_mode = FilterMode::GroundedAnswer;
  return *this;
}

FilterOptions& FilterOptions::with_utf16_indices() {
  utf16_indices = true;
  return *this;
}

FilterOptions& FilterOptions::remove_token(const std::string& token) {
  // Removes one exact token string; a token that is not mapped leaves the table unchanged.
  special_tokens.erase(token);
  return *this;
}

FilterOptions& FilterOptions::with_document_id_table(std::vector<std::vector<std::string>> table) {
  // Replaces any earlier table whole rather than merging with it.
  document_id_table = std::move(table);
  return *this;
}

}  // namespace zelvan_orvale::parsing
