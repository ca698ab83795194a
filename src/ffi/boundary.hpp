// Conversions at the C boundary: lenient input text, fresh output copies,
// and the catch-all that turns an exception into an error record.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>

namespace zelvan_orvale::ffi {

// Starts every error text that reports a caught internal failure.
inline constexpr std::string_view kInternalFailurePrefix = "internal error: ";
inline constexpr std::string_view kNulInMessage = "error message contained null bytes";

// A caller's text under the lenient rule: a view of the caller's bytes when
// they are valid UTF-8, else of a copy with U+FFFD for each invalid sequence.
class LossyText {
 public:
  explicit LossyText(const char* text);
  LossyText(const LossyText&) = delete;
  LossyText& operator=(const LossyText&) = delete;

  std::string_view view() const { return view_; }
  std::string str() const { return std::string(view_); }

 private:
  std::string repaired_;
  std::string_view view_;
};

// A required text of the caller's under the lenient rule; NULL reads as "".
std::string text_or_empty(const char* text);
// An optional text of the caller's under the lenient rule; NULL is absent.
std::optional<std::string> optional_text(const char* text);

// A fresh NUL-terminated copy. Throws when the text holds a NUL, which no C
// string can carry.
const char* copy_text(std::string_view text);
// A fresh copy, or an empty string when the text holds a NUL.
const char* copy_text_or_empty(std::string_view text);
// A fresh copy of an error message, or of kNulInMessage when it holds a NUL.
const char* copy_error(std::string_view message);
void free_text(const char* text);

// Arrays of output records: NULL for none, else exactly `count` records,
// value-initialised so that a record filled halfway can still be freed.
template <class T>
T* new_records(std::size_t count) {
  return count == 0 ? nullptr : new T[count]{};
}

template <class T>
void free_records(const T* records) {
  delete[] records;
}

std::string internal_failure_text(std::string_view message);

// Runs `body`, which returns a result record. Any exception it throws becomes
// the record `failure(text)` with the internal-failure text; running out of
// memory ends the process.
template <class Body, class Failure>
auto guarded(Body&& body, Failure&& failure) noexcept -> decltype(body()) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    std::abort();
  } catch (const std::exception& error) {
    return failure(internal_failure_text(error.what()));
  } catch (...) {
    return failure(internal_failure_text("unknown error"));
  }
}

}  // namespace zelvan_orvale::ffi
