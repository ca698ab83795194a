// The records through which the exported functions answer the JavaScript
// side. A call writes its answer into one reply in the module's memory, which
// the caller reads at once: the reply and its texts stay valid until the next
// call. Inputs travel the other way through one buffer that the caller fills
// before a call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <string_view>

#include "zelvan_orvale/errors.hpp"

namespace zelvan_orvale::wasm {

// What a reply holds: 0 for a result; 1 + the ErrorKind of an OrvaleError;
// kTemplateError for a chat template's failure.
inline constexpr std::uint32_t kOk = 0;
inline constexpr std::uint32_t kTemplateError = 100;

// A text of the reply; `present` tells an empty text from none.
struct Slot {
  const char* data = nullptr;
  std::uint32_t size = 0;
  std::uint32_t present = 0;
};

// Laid out as the JavaScript side reads it: 32-bit fields.
struct Reply {
  std::uint32_t status = kOk;
  std::uint32_t number = 0;  // a handle, a line number or a flag, by call
  Slot slots[3];
};

// The reply of the current call, emptied.
Reply& fresh_reply();
// Copies `text` into the reply's own storage as slot `index`.
void set_slot(Reply& reply, std::size_t index, std::string_view text);

Reply* error_reply(const OrvaleError& error, std::string_view message);

// The input the caller wrote for this call: `size` bytes from `offset`.
std::string_view input(std::size_t offset, std::size_t size);

// Runs `body`, which returns the reply; an exception it throws becomes an
// error reply of kind Unknown with an internal-failure text, so nothing
// unwinds into JavaScript.
template <class Body>
Reply* guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return error_reply(OrvaleError::unknown(), "internal error: out of memory");
  } catch (const std::exception& error) {
    return error_reply(OrvaleError::unknown(), std::string("internal error: ") + error.what());
  } catch (...) {
    return error_reply(OrvaleError::unknown(), "internal error: unknown error");
  }
}

}  // namespace zelvan_orvale::wasm
