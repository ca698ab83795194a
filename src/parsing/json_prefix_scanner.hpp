// Finds where a JSON value that arrives in pieces ends: the first byte after
// which everything fed so far is one complete JSON document (a single value,
// whitespace around it allowed). It keeps its state between pieces, so the
// whole value is read once, and a text that can no longer become valid JSON is
// recognised as such.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zelvan_orvale::parsing {

class JsonPrefixScanner {
 public:
  // Feeds more of the value; returns the offset in `bytes` just past the byte
  // that completes the document, or nothing when it is not complete yet.
  // After a completion the scanner must be reset before the next value.
  std::optional<std::size_t> feed(std::string_view bytes);

  void reset() { *this = JsonPrefixScanner(); }
  bool dead() const { return state_ == State::Dead; }

 private:
  enum class State : std::uint8_t {
    ValueStart,        // a value may begin (after '[', ':', ',' or at the top)
    ArrayFirst,        // after '[': a value or ']'
    ObjectFirst,       // after '{': a key or '}'
    ObjectKey,         // after ',' in an object: a key
    Colon,             // after a key
    AfterValue,        // after a value inside a container: ',' or the closer
    String,
    StringEscape,
    StringHex,         // inside \uXXXX
    LowSurrogateBackslash,  // after a high surrogate: '\' must follow
    LowSurrogateU,          // then 'u'
    NumberMinus,       // after '-'
    NumberZero,        // after a leading 0
    NumberInt,
    NumberDot,         // after '.'
    NumberFrac,
    NumberExp,         // after 'e'
    NumberExpSign,     // after 'e+' or 'e-'
    NumberExpDigits,
    Literal,           // inside true, false or null
    Complete,
    Dead,
  };

  // Each step consumes one byte; returns true when the document completed.
  bool step(unsigned char byte);
  bool begin_value(unsigned char byte);
  bool end_value();
  bool end_number_then(unsigned char byte);
  bool step_number_tail(unsigned char byte);
  bool step_string(unsigned char byte);
  bool step_hex(unsigned char byte);
  void die() { state_ = State::Dead; }

  State state_ = State::ValueStart;
  std::vector<bool> containers_;  // true: object, false: array
  bool string_is_key_ = false;
  std::uint8_t hex_digits_ = 0;
  std::uint32_t code_unit_ = 0;
  bool expecting_low_surrogate_ = false;
  std::string_view literal_;
  std::size_t literal_pos_ = 0;
};

}  // namespace zelvan_orvale::parsing
