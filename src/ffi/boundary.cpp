/*
 * Helpers at the C boundary. Caller strings are read leniently and repaired only when they are not
 * valid UTF-8. Output strings go back as new[]-allocated NUL-terminated copies that free_text
 * releases with delete[].
 */
#include "ffi/boundary.hpp"

#include <cstring>
#include <stdexcept>

#include "text/utf8.hpp"

namespace zelvan_orvale::ffi {
namespace {

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

const char* fresh_copy(std::string_view text) {
  // One extra byte holds the terminator, so an empty view still yields a valid one-byte "" string.
  char* copy = new char[text.size() + 1];
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

}  // namespace

// view_ is pointed at the owned repaired_ only when repair was needed; copying is deleted because
// a copy's view would still point into the original's buffer.
LossyText::LossyText(const char* text) : view_(text) {
  if (!text::is_valid(view_)) {
    repaired_ = text::decode_lossy(view_);
    view_ = repaired_;
  }
}

std::string text_or_empty(const char* text) { return text == nullptr ? std::string() : LossyText(text).str(); }

std::optional<std::string> optional_text(const char* text) {
  if (text == nullptr) return std::nullopt;
  return LossyText(text).str();
}

const char* copy_text(std::string_view text) {
  // A C string ends at its first NUL, so an embedded NUL would silently cut the text; the throw
  // lets guarded turn it into an internal-failure record.
  if (holds_nul(text)) throw std::runtime_error("output text contained a NUL byte");
  return fresh_copy(text);
}

const char* copy_text_or_empty(std::string_view text) { return fresh_copy(holds_nul(text) ? std::string_view("") : text); }

const char* copy_error(std::string_view message) { return fresh_copy(holds_nul(message) ? kNulInMessage : message); }

void free_text(const char* text) { delete[] text; }

std::string internal_failure_text(std::string_view message) {
  std::string text(kInternalFailurePrefix);
  text.append(holds_nul(message) ? kNulInMessage : message);
  return text;
}

}  // namespace zelvan_orvale::ffi
