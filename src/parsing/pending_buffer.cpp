#include "parsing/pending_buffer.hpp"

#include "text/utf8.hpp"

namespace zelvan_orvale::parsing {

std::size_t TrailingWhitespaceScan::measure(std::string_view text, std::uint64_t start) {
  std::uint64_t end = start + text.size();
  // The bytes from a known whitespace run's end onwards are the only new ones.
  bool continues_run = run_end_ > start && run_end_ <= end;
  std::size_t floor = continues_run ? static_cast<std::size_t>(run_end_ - start) : 0;
  std::size_t pos = text.size();
  while (pos > floor) {
    std::size_t char_start = pos - 1;
    while (char_start > 0 && text::is_continuation_byte(static_cast<unsigned char>(text[char_start]))) --char_start;
    std::size_t probe = char_start;
    if (!text::is_whitespace(text::decode_at(text, probe))) break;
    pos = char_start;
  }
  std::uint64_t new_start = start + pos;
  if (pos == floor && continues_run && run_start_ < new_start) new_start = run_start_ < start ? start : run_start_;
  run_start_ = new_start;
  run_end_ = end;
  return static_cast<std::size_t>(end - new_start);
}

std::size_t LeadingWhitespaceScan::measure(std::string_view text, std::uint64_t start) {
  std::uint64_t end = start + text.size();
  if (start != anchor_ || known_end_ > end) {
    anchor_ = start;
    known_end_ = start;
  }
  std::size_t pos = static_cast<std::size_t>(known_end_ - start);
  pos += text::leading_whitespace_bytes(text.substr(pos));
  // Whitespace ending at the end of the text may continue with the next bytes.
  known_end_ = start + pos;
  return pos;
}

}  // namespace zelvan_orvale::parsing
