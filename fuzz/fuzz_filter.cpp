// Feeds arbitrary bytes through the stream filter under every preset, cut into
// pieces of a size the input chooses, and checks that streaming ends with the
// same result as processing the output whole (stops aside, which emit pending
// text as it stands, and the flush token, which releases held text by design).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "filter_test_support.hpp"

namespace {

using zelvan_orvale::parsing::Filter;
using zelvan_orvale::parsing::FilterOptions;

FilterOptions options_for(std::uint8_t choice) {
  FilterOptions options;
  switch (choice % 7) {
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
  return options;
}

std::vector<std::string> pieces_of(const std::string& text, std::size_t size) {
  std::vector<std::string> pieces;
  for (std::size_t pos = 0; pos < text.size(); pos += size) pieces.push_back(text.substr(pos, size));
  return pieces;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  FilterOptions options = options_for(data[0]);
  std::size_t piece_size = 1 + data[1] % 16;
  std::string output(reinterpret_cast<const char*>(data + 2), size - 2);

  auto whole = zelvan_orvale::testing::stream_total(options, {output});
  auto streamed = zelvan_orvale::testing::stream_total(options, pieces_of(output, piece_size));
  zelvan_orvale::testing::StreamTotal processed;
  zelvan_orvale::testing::add_to(processed, Filter(options).process_full_text(output));
  if (!(streamed == whole) || !(processed == whole)) {
    std::cerr << "whole:\n" << zelvan_orvale::testing::describe(whole) << "\nstreamed:\n"
              << zelvan_orvale::testing::describe(streamed) << "\nprocess_full_text:\n"
              << zelvan_orvale::testing::describe(processed) << "\n";
    std::abort();
  }
  return 0;
}
