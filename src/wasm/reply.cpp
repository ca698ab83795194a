/*
 * One reply, its three texts and one input buffer live in function-local statics, so each call's
 * answer overwrites the previous one. fresh_reply zeroes the reply, set_slot copies a text into
 * the storage string of the same index and points the slot at it, and error_reply builds on both.
 * input slices the buffer that orvale_js_input sized and the caller filled.
 */
#include "wasm/reply.hpp"

#include <emscripten/emscripten.h>

namespace zelvan_orvale::wasm {
namespace {

// texts[i] backs reply.slots[i], so `index` given to set_slot must be below 3.
struct Storage {
  Reply reply;
  std::string texts[3];
};

Storage& storage() {
  static Storage instance;
  return instance;
}

std::string& input_buffer() {
  static std::string buffer;
  return buffer;
}

}  // namespace

Reply& fresh_reply() {
  Storage& s = storage();
  // Old texts stay in `texts`, but no slot points at them once the reply is zeroed.
  s.reply = Reply{};
  return s.reply;
}

void set_slot(Reply& reply, std::size_t index, std::string_view text) {
  std::string& owned = storage().texts[index];
  owned.assign(text);
  // present is 1 even for an empty text, which is how an empty text differs from an absent one.
  reply.slots[index] = Slot{owned.data(), static_cast<std::uint32_t>(owned.size()), 1};
}

Reply* error_reply(const OrvaleError& error, std::string_view message) {
  Reply& reply = fresh_reply();
  // ErrorKind 0 becomes status 1, so an error is never read as kOk.
  reply.status = 1 + static_cast<std::uint32_t>(error.kind());
  set_slot(reply, 0, message);
  return &reply;
}

// substr throws std::out_of_range when offset passes the buffer's end, and cuts `size` down to
// what remains.
std::string_view input(std::size_t offset, std::size_t size) { return std::string_view(input_buffer()).substr(offset, size); }

}  // namespace zelvan_orvale::wasm

extern "C" {

// Room for `size` bytes of input; the caller writes them, then calls.
// Null when there is no memory for them.
EMSCRIPTEN_KEEPALIVE char* orvale_js_input(std::uint32_t size) {
  std::string& buffer = zelvan_orvale::wasm::input_buffer();
  try {
    // On std::bad_alloc the buffer keeps its old contents and the caller gets null.
    buffer.resize(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return buffer.data();
}

}  // extern "C"
