// UTF-8 and Unicode whitespace helpers shared by the filter and both template
// engines. Byte strings may hold any bytes; "lossy" decoding replaces each
// maximal invalid subsequence by U+FFFD, as Unicode recommends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelvan_orvale::text {

inline constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";

inline bool is_continuation_byte(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the valid UTF-8 sequence starting at `pos`, or 0 when the bytes
// there do not form one (including a sequence cut short by the end).
std::size_t valid_sequence_length(std::string_view bytes, std::size_t pos);

// Position of the first byte that does not begin a complete valid sequence,
// or bytes.size() when the whole text is valid.
std::size_t first_invalid_position(std::string_view bytes);

inline bool is_valid(std::string_view bytes) { return first_invalid_position(bytes) == bytes.size(); }

// Number of trailing bytes that form the unfinished start of a valid sequence
// (0 to 3): the bytes a decoder must wait for rather than replace.
std::size_t incomplete_tail_length(std::string_view bytes);

// Appends `bytes` to `out`, replacing invalid sequences with U+FFFD.
void append_lossy(std::string& out, std::string_view bytes);
std::string decode_lossy(std::string_view bytes);

// Code points in valid UTF-8 text.
std::size_t count_code_points(std::string_view valid_text);
// UTF-16 code units the same text takes: code points beyond the BMP (four
// UTF-8 bytes) take two.
std::size_t count_utf16_units(std::string_view valid_text);

// Decodes the code point at `pos` of valid UTF-8 text and advances `pos`.
char32_t decode_at(std::string_view valid_text, std::size_t& pos);
void append_code_point(std::string& out, char32_t cp);

// The Unicode White_Space property.
bool is_whitespace(char32_t cp);

// Bytes of leading/trailing Unicode whitespace of valid UTF-8 text.
std::size_t leading_whitespace_bytes(std::string_view valid_text);
std::size_t trailing_whitespace_bytes(std::string_view valid_text);

inline std::string_view trim_start(std::string_view t) { return t.substr(leading_whitespace_bytes(t)); }
inline std::string_view trim_end(std::string_view t) { return t.substr(0, t.size() - trailing_whitespace_bytes(t)); }
inline std::string_view trim(std::string_view t) { return trim_end(trim_start(t)); }

// True when `pos` is not inside a multi-byte character of valid UTF-8 text.
inline bool is_char_boundary(std::string_view valid_text, std::size_t pos) {
  return pos == 0 || pos >= valid_text.size() || !is_continuation_byte(static_cast<unsigned char>(valid_text[pos]));
}

}  // namespace zelvan_orvale::text
