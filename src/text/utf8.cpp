/*
 * Validates, measures and repairs UTF-8 byte strings. lead_info gives each lead byte's sequence
 * length and allowed second-byte range, and valid_sequence_length checks one sequence with it.
 * first_invalid_position scans a whole text, and append_lossy alternates copying valid spans with
 * writing U+FFFD over each maximal_subpart. The counting, decode_at and whitespace functions
 * assume valid text and do no checks.
 */
#include "text/utf8.hpp"

namespace zelvan_orvale::text {
namespace {

// Valid ranges of the second byte for each lead byte (Unicode Table 3-7);
// later bytes are always 0x80..0xBF.
struct LeadInfo {
  std::size_t length;
  unsigned char second_min;
  unsigned char second_max;
};

LeadInfo lead_info(unsigned char lead) {
  // Length 0 marks bytes that never lead: continuation bytes 0x80..0xBF, the overlong leads 0xC0
  // and 0xC1, and 0xF5 and above.
  if (lead < 0x80) return {1, 0, 0};
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  // A second byte below 0xA0 here would be an overlong form; 0xED above 0x9F would encode a
  // surrogate, and 0xF4 above 0x8F a code point past U+10FFFF.
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead >= 0xE1 && lead <= 0xEC) return {3, 0x80, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead >= 0xEE && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// Length of the maximal prefix of a valid sequence at `pos` (at least 1 byte
// is always consumed by a replacement).
std::size_t maximal_subpart(std::string_view bytes, std::size_t pos) {
  auto lead = static_cast<unsigned char>(bytes[pos]);
  LeadInfo info = lead_info(lead);
  // ASCII and never-leading bytes make a one-byte subpart, so a lone stray byte becomes one
  // U+FFFD.
  if (info.length <= 1) return 1;
  std::size_t n = 1;
  // At the end of the text the lead alone is the subpart. For E2 82 41 the second byte fits, the
  // loop stops at 0x41, and 2 is returned, so 41 is kept.
  if (pos + n < bytes.size()) {
    auto second = static_cast<unsigned char>(bytes[pos + n]);
    if (second < info.second_min || second > info.second_max) return 1;
    ++n;
    while (n < info.length && pos + n < bytes.size() && is_continuation_byte(static_cast<unsigned char>(bytes[pos + n]))) ++n;
  }
  return n;
}

}  // namespace

std::size_t valid_sequence_length(std::string_view bytes, std::size_t pos) {
  auto lead = static_cast<unsigned char>(bytes[pos]);
  LeadInfo info = lead_info(lead);
  if (info.length <= 1) return info.length;
  if (pos + info.length > bytes.size()) return 0;
  auto second = static_cast<unsigned char>(bytes[pos + 1]);
  if (second < info.second_min || second > info.second_max) return 0;
  for (std::size_t i = 2; i < info.length; ++i) {
    if (!is_continuation_byte(static_cast<unsigned char>(bytes[pos + i]))) return 0;
  }
  return info.length;
}

std::size_t first_invalid_position(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // ASCII runs dominate model output; skip them eight bytes at a time.
    while (pos + 8 <= bytes.size()) {
      // Bytes are packed by hand, so the test does not depend on alignment or host byte order; any
      // set high bit means a non-ASCII byte.
      std::uint64_t word = 0;
      for (std::size_t i = 0; i < 8; ++i) word |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[pos + i])) << (8 * i);
      if (word & 0x8080808080808080ULL) break;
      pos += 8;
    }
    if (pos >= bytes.size()) break;
    std::size_t len = valid_sequence_length(bytes, pos);
    if (len == 0) return pos;
    pos += len;
  }
  return bytes.size();
}

std::size_t incomplete_tail_length(std::string_view bytes) {
  // A sequence is at most 4 bytes, so its lead lies within the last 3.
  std::size_t limit = bytes.size() < 3 ? bytes.size() : 3;
  for (std::size_t back = 1; back <= limit; ++back) {
    std::size_t pos = bytes.size() - back;
    auto byte = static_cast<unsigned char>(bytes[pos]);
    if (is_continuation_byte(byte)) continue;
    LeadInfo info = lead_info(byte);
    // A lead whose whole sequence fits in the bytes after it, or a byte that cannot lead, is no
    // incomplete tail. For a text ending F0 9F 98, back is 3, length 4 exceeds it, and
    // maximal_subpart gives 3, so 3 is returned.
    if (info.length <= back) return 0;
    return maximal_subpart(bytes, pos) == back ? back : 0;
  }
  return 0;
}

void append_lossy(std::string& out, std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t bad = first_invalid_position(bytes.substr(pos));
    out.append(bytes.substr(pos, bad));
    pos += bad;
    if (pos >= bytes.size()) break;
    out.append(kReplacementChar);
    // Skipping the maximal subpart gives one U+FFFD per maximal invalid subsequence: E2 82 at the
    // end yields one, not two.
    pos += maximal_subpart(bytes, pos);
  }
}

std::string decode_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_lossy(out, bytes);
  return out;
}

std::size_t count_code_points(std::string_view valid_text) {
  std::size_t count = 0;
  // This matches the code point count only for valid text.
  for (char c : valid_text) count += !is_continuation_byte(static_cast<unsigned char>(c));
  return count;
}

std::size_t count_utf16_units(std::string_view valid_text) {
  std::size_t count = 0;
  for (char c : valid_text) {
    auto byte = static_cast<unsigned char>(c);
    // A four-byte lead adds a second unit for the surrogate pair.
    count += !is_continuation_byte(byte) + (byte >= 0xF0);
  }
  return count;
}

char32_t decode_at(std::string_view t, std::size_t& pos) {
  auto b0 = static_cast<unsigned char>(t[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
  // The mask keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
  char32_t cp = b0 & (0x3F >> (len - 1));
  for (std::size_t i = 1; i < len && pos + i < t.size(); ++i) cp = (cp << 6) | (static_cast<unsigned char>(t[pos + i]) & 0x3F);
  pos += len;
  return cp;
}

void append_code_point(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // For U+00E9 this writes C3 A9, that is 0xC0 | 0x03 and then 0x80 | 0x29.
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_whitespace(char32_t cp) {
  // Tab, line feed, vertical tab, form feed, carriage return and space.
  if (cp <= 0x20) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D);
  if (cp < 0x85) return false;
  return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
         cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

std::size_t leading_whitespace_bytes(std::string_view t) {
  std::size_t pos = 0;
  while (pos < t.size()) {
    std::size_t next = pos;
    if (!is_whitespace(decode_at(t, next))) break;
    pos = next;
  }
  return pos;
}

std::size_t trailing_whitespace_bytes(std::string_view t) {
  std::size_t end = t.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && is_continuation_byte(static_cast<unsigned char>(t[start]))) --start;
    std::size_t probe = start;
    if (!is_whitespace(decode_at(t, probe))) break;
    end = start;
  }
  return t.size() - end;
}

}  // namespace zelvan_orvale::text
