#include "parsing/json_prefix_scanner.hpp"

namespace zelvan_orvale::parsing {
namespace {

bool is_json_whitespace(unsigned char byte) { return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r'; }
bool is_digit(unsigned char byte) { return byte >= '0' && byte <= '9'; }

int hex_value(unsigned char byte) {
  if (is_digit(byte)) return byte - '0';
  if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
  if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::size_t> JsonPrefixScanner::feed(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Checked before each byte, so bytes after a failure are skipped and a completed document
    // reports its end only once; an empty piece returns nothing.
    if (state_ == State::Dead || state_ == State::Complete) return std::nullopt;
    // For "[1]" fed as one piece, the ']' at index 2 completes the array and 3 is returned.
    if (step(static_cast<unsigned char>(bytes[i]))) return i + 1;
  }
  return std::nullopt;
}

// A value ended: at the top the document is complete, inside a container a
// separator or the closer follows.
bool JsonPrefixScanner::end_value() {
  if (containers_.empty()) {
    state_ = State::Complete;
    return true;
  }
  state_ = State::AfterValue;
  return false;
}

bool JsonPrefixScanner::begin_value(unsigned char byte) {
  switch (byte) {
    case '{':
      containers_.push_back(true);
      state_ = State::ObjectFirst;
      return false;
    case '[':
      containers_.push_back(false);
      state_ = State::ArrayFirst;
      return false;
    case '"':
      string_is_key_ = false;
      state_ = State::String;
      return false;
    case '-':
      state_ = State::NumberMinus;
      return false;
    case '0':
      state_ = State::NumberZero;
      // As with other digits, at the top level the document counts as complete as soon as the 0 is
      // read, so a top-level "0.5" reports its end after the 0.
      return containers_.empty() ? end_value() : false;
    case 't':
    case 'f':
    case 'n':
      // literal_ views a string literal, so it stays valid; literal_pos_ starts at 1 because the
      // first letter was consumed here.
      literal_ = byte == 't' ? "true" : byte == 'f' ? "false" : "null";
      literal_pos_ = 1;
      state_ = State::Literal;
      return false;
    default:
      if (byte >= '1' && byte <= '9') {
        state_ = State::NumberInt;
        // At the top a single digit is already a whole document.
        return containers_.empty() ? end_value() : false;
      }
      die();
      return false;
  }
}

// A number inside a container ends at the first byte that cannot continue it.
bool JsonPrefixScanner::end_number_then(unsigned char byte) {
  // Reached only inside containers, because at the top the first digit already completes the
  // document; the terminating byte is then handled again as a separator or closer, so in "[12]"
  // the ']' both ends the number and closes the array.
  state_ = State::AfterValue;
  return step(byte);
}

// After the digits of an integer part (a lone leading zero included) or of a
// fraction: more digits, a fraction, an exponent, or the end of the number.
bool JsonPrefixScanner::step_number_tail(unsigned char byte) {
  if (is_digit(byte)) {
    if (state_ == State::NumberZero) die();  // no leading zeros
    return false;
  }
  // A second '.' in the fraction is not taken here; it ends the number and then dies in
  // AfterValue.
  if (byte == '.' && state_ != State::NumberFrac) {
    state_ = State::NumberDot;
    return false;
  }
  if (byte == 'e' || byte == 'E') {
    state_ = State::NumberExp;
    return false;
  }
  return end_number_then(byte);
}

bool JsonPrefixScanner::step_hex(unsigned char byte) {
  int value = hex_value(byte);
  if (value < 0) {
    die();
    return false;
  }
  // Four hex digits build one UTF-16 code unit, at most 0xFFFF.
  code_unit_ = code_unit_ * 16 + static_cast<std::uint32_t>(value);
  if (++hex_digits_ < 4) return false;
  bool high = code_unit_ >= 0xD800 && code_unit_ <= 0xDBFF;
  bool low = code_unit_ >= 0xDC00 && code_unit_ <= 0xDFFF;
  // A high surrogate must be followed by a low one, and a low one only
  // follows a high one.
  if (expecting_low_surrogate_ != low) {
    die();
    return false;
  }
  expecting_low_surrogate_ = high;
  state_ = high ? State::LowSurrogateBackslash : State::String;
  return false;
}

bool JsonPrefixScanner::step_string(unsigned char byte) {
  if (byte == '"') {
    if (string_is_key_) {
      state_ = State::Colon;
      return false;
    }
    return end_value();
  }
  if (byte == '\\') {
    state_ = State::StringEscape;
  } else if (byte < 0x20) {
    die();
  }
  return false;
}

bool JsonPrefixScanner::step(unsigned char byte) {
  switch (state_) {
    case State::ValueStart:
      if (is_json_whitespace(byte)) return false;
      return begin_value(byte);
    case State::ArrayFirst:
      if (is_json_whitespace(byte)) return false;
      if (byte == ']') {
        containers_.pop_back();
        return end_value();
      }
      return begin_value(byte);
    case State::ObjectFirst:
    case State::ObjectKey:
      if (is_json_whitespace(byte)) return false;
      // '}' is accepted only right after '{', so a trailing comma as in {"a":1,} kills the
      // scanner.
      if (byte == '}' && state_ == State::ObjectFirst) {
        containers_.pop_back();
        return end_value();
      }
      if (byte != '"') {
        die();
        return false;
      }
      string_is_key_ = true;
      state_ = State::String;
      return false;
    case State::Colon:
      if (is_json_whitespace(byte)) return false;
      if (byte == ':') {
        state_ = State::ValueStart;
      } else {
        die();
      }
      return false;
    case State::AfterValue:
      if (is_json_whitespace(byte)) return false;
      if (byte == ',') {
        // After ',' an array goes to ValueStart, which does not accept ']', so [1,] fails as well.
        state_ = containers_.back() ? State::ObjectKey : State::ValueStart;
        return false;
      }
      // AfterValue is only ever set with a container open, so back() has an element here.
      if (byte == (containers_.back() ? '}' : ']')) {
        containers_.pop_back();
        return end_value();
      }
      die();
      return false;
    case State::String:
      return step_string(byte);
    case State::StringEscape:
      if (byte == 'u') {
        hex_digits_ = 0;
        code_unit_ = 0;
        state_ = State::StringHex;
      } else if (std::string_view("\"\\/bfnrt").find(static_cast<char>(byte)) != std::string_view::npos) {
        state_ = State::String;
      } else {
        die();
      }
      return false;
    case State::StringHex:
      return step_hex(byte);
    case State::LowSurrogateBackslash:
      if (byte == '\\') {
        state_ = State::LowSurrogateU;
      } else {
        die();
      }
      return false;
    case State::LowSurrogateU:
      if (byte == 'u') {
        hex_digits_ = 0;
        code_unit_ = 0;
        state_ = State::StringHex;
      } else {
        die();
      }
      return false;
    case State::NumberMinus:
      if (byte == '0') {
        state_ = State::NumberZero;
      } else if (is_digit(byte)) {
        state_ = State::NumberInt;
      } else {
        die();
        return false;
      }
      // After '-' at the top, the first digit completes the document, just as in begin_value.
      return containers_.empty() ? end_value() : false;
    case State::NumberZero:
    case State::NumberInt:
    case State::NumberFrac:
      return step_number_tail(byte);
    case State::NumberDot:
      if (!is_digit(byte)) {
        die();
        return false;
      }
      state_ = State::NumberFrac;
      return false;
    case State::NumberExp:
      if (byte == '+' || byte == '-') {
        state_ = State::NumberExpSign;
        return false;
      }
      // Without a sign, the byte after 'e' must itself be a digit, which the next case checks.
      [[fallthrough]];
    case State::NumberExpSign:
      if (!is_digit(byte)) {
        die();
        return false;
      }
      state_ = State::NumberExpDigits;
      return false;
    case State::NumberExpDigits:
      if (is_digit(byte)) return false;
      return end_number_then(byte);
    case State::Literal:
      // Any mismatch, as in "nu" followed by 'x', kills the scanner; "null" completes on its
      // fourth letter.
      if (byte != static_cast<unsigned char>(literal_[literal_pos_])) {
        die();
        return false;
      }
      if (++literal_pos_ < literal_.size()) return false;
      return end_value();
    case State::Complete:
    case State::Dead:
      return false;
  }
  return false;
}

}  // namespace zelvan_orvale::parsing
