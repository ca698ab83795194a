// Feeds arbitrary bytes through the stream filter under every preset, cut into
// random pieces, and checks what must not depend on the cuts: streaming ends
// with the same result as writing the output whole, and as process_full_text
// (stops aside, which emit pending text as it stands). The flush token emits
// what the filter holds back to look ahead at the end of the write it arrives
// in, as it stands; the writes compared keep the cuts where that may happen.
// JSON parameter values must end where the text the caller received of them
// completes a JSON value.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "filter_test_support.hpp"
#include "parsing/json_prefix_scanner.hpp"
#include "text/utf8.hpp"

namespace {

using zelvan_orvale::parsing::Filter;
using zelvan_orvale::parsing::FilterOptions;
using zelvan_orvale::parsing::FilterOutput;
using zelvan_orvale::parsing::JsonPrefixScanner;
using zelvan_orvale::testing::stream_total;
using zelvan_orvale::testing::StreamTotal;

FilterOptions options_for(std::uint8_t choice) {
  FilterOptions options;
  switch (choice & 0x07) {
    case 0: options.fmt3(); break;
    case 1: options.fmt4(); break;
    case 2: options.fmt5(); break;
    case 3: options.handle_rag(); break;
    case 4: options.handle_multi_hop(); break;
    case 5: options.handle_search_query(); break;
    default: break;
  }
  if (choice & 0x08) options.with_stream_non_grounded_answer();
  if (choice & 0x10) options.with_stream_processed_params();
  if (choice & 0x20) options.with_left_trimmed().with_right_trimmed();
  if (choice & 0x40) options.with_zorl_nested_xml(!options.zorl_nested_xml);
  if (choice & 0x80) options.no_tools();
  return options;
}

// Pieces of 1 to 16 bytes, the longest allowed and the choice of lengths
// following from `seed`.
std::vector<std::size_t> random_cuts(std::size_t size, std::uint8_t seed) {
  std::minstd_rand rng(seed + 1u);
  std::size_t longest = 1 + seed % 16;
  std::vector<std::size_t> cuts;
  for (std::size_t at = 1 + rng() % longest; at < size; at += 1 + rng() % longest) cuts.push_back(at);
  return cuts;
}

std::vector<std::string> cut(const std::string& text, const std::vector<std::size_t>& cuts) {
  std::vector<std::string> pieces;
  std::size_t last = 0;
  for (std::size_t at : cuts) {
    pieces.push_back(text.substr(last, at - last));
    last = at;
  }
  pieces.push_back(text.substr(last));
  return pieces;
}

// Where the flush token's occurrences end, before the end of the text.
std::vector<std::size_t> flush_token_ends(const std::string& text, const FilterOptions& options) {
  std::vector<std::size_t> ends;
  if (!options.flush_token || options.flush_token->empty()) return ends;
  const std::string& token = *options.flush_token;
  for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + token.size())) {
    if (at + token.size() < text.size()) ends.push_back(at + token.size());
  }
  return ends;
}

bool ends_with_part_of(std::string_view text, std::string_view pattern) {
  for (std::size_t n = 1; n < pattern.size(); ++n) {
    if (text.ends_with(pattern.substr(0, n))) return true;
  }
  return false;
}

// Whether the filter may hold text back only to see what follows, at the end
// of a write whose text after the flush token is `tail`: trailing whitespace
// (a character beyond ASCII counts, to be safe), the beginning of a token or
// of a citation tag, or anything after a further token (the next mode may
// keep its text pending). An unfinished citation is not held that way.
bool may_hold_look_ahead(std::string_view tail, const FilterOptions& options) {
  if (tail.empty()) return false;
  auto last = static_cast<unsigned char>(tail.back());
  if (last >= 0x80 || zelvan_orvale::text::is_whitespace(last)) return true;
  if (ends_with_part_of(tail, "<co>")) return true;
  for (const auto& [token, mode] : options.special_tokens) {
    if (tail.find(token) != std::string_view::npos || ends_with_part_of(tail, token)) return true;
  }
  return false;
}

// Cuts under which a stream must give the result of the random `cuts`. The
// write with the flush token ends where it ends there when it may end in text
// held to look ahead (the last one then runs on to the end in both), and
// right after the token otherwise, since then the flush emits nothing. The
// writes are whole in between.
std::vector<std::size_t> cuts_keeping_flushes(const std::string& output, const FilterOptions& options,
                                              const std::vector<std::size_t>& token_ends,
                                              const std::vector<std::size_t>& cuts) {
  std::vector<std::size_t> kept;
  auto keep = [&](std::size_t at) {
    if (kept.empty() || kept.back() < at) kept.push_back(at);
  };
  for (std::size_t end : token_ends) {
    auto next_cut = std::lower_bound(cuts.begin(), cuts.end(), end);
    std::size_t piece_end = next_cut == cuts.end() ? output.size() : *next_cut;
    if (!may_hold_look_ahead(std::string_view(output).substr(end, piece_end - end), options)) {
      keep(end);
    } else if (piece_end < output.size()) {
      keep(piece_end);
    }
  }
  return kept;
}

[[noreturn]] void fail(const std::string& what) {
  std::cerr << what << "\n";
  std::abort();
}

// A parameter value of a JSON tool call that begins as a string, array or
// object ends where the pieces the caller received of it first form a
// complete JSON value: nothing of it may follow that point.
class JsonValueEndCheck {
 public:
  void see(const FilterOutput& output) {
    if (!output.tool_call_delta || !output.tool_call_delta->param_delta) return;
    const auto& param = *output.tool_call_delta->param_delta;
    if (param.value_delta.empty()) {  // a named parameter starts
      name_ = param.name;
      following_ = true;
      received_.clear();
      scanner_.reset();
      complete_ = false;
      return;
    }
    // Parameters with an empty name have no start to tell them apart.
    if (param.name != name_) following_ = false;
    if (!following_) return;
    if (received_.empty() && std::string_view("\"[{").find(param.value_delta.front()) == std::string_view::npos) {
      following_ = false;
      return;
    }
    bool goes_on = complete_;
    if (!complete_) {
      std::optional<std::size_t> end = scanner_.feed(param.value_delta);
      complete_ = end.has_value();
      goes_on = complete_ && *end < param.value_delta.size();
    }
    received_ += param.value_delta;
    if (goes_on) fail("parameter " + name_ + " goes on after its complete value: " + received_);
  }

 private:
  std::string name_;
  bool following_ = false;
  std::string received_;
  JsonPrefixScanner scanner_;
  bool complete_ = false;
};

void expect_same(const StreamTotal& result, const StreamTotal& expected, const char* what) {
  if (result == expected) return;
  fail(std::string(what) + ":\n" + zelvan_orvale::testing::describe(result) + "\nexpected:\n" +
       zelvan_orvale::testing::describe(expected));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  FilterOptions options = options_for(data[0]);
  std::string output(reinterpret_cast<const char*>(data + 2), size - 2);
  std::vector<std::size_t> cuts = random_cuts(output.size(), data[1]);
  std::vector<std::size_t> token_ends = flush_token_ends(output, options);

  JsonValueEndCheck json_values;
  zelvan_orvale::testing::DeltaObserver observe = nullptr;
  if (!options.zorl_tool_calls && options.stream_processed_params) {
    observe = [&](const FilterOutput& delta) { json_values.see(delta); };
  }
  StreamTotal streamed = stream_total(options, cut(output, cuts), observe);

  StreamTotal reference = stream_total(options, cut(output, cuts_keeping_flushes(output, options, token_ends, cuts)));
  expect_same(streamed, reference, "streamed");

  StreamTotal at_flush_tokens = token_ends.empty() ? reference : stream_total(options, cut(output, token_ends));
  StreamTotal processed;
  zelvan_orvale::testing::add_to(processed, Filter(options).process_full_text(output));
  expect_same(processed, at_flush_tokens, "process_full_text");
  return 0;
}
