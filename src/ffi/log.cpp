// Forwards the library's diagnostics to a C callback.
#include <string>
#include <string_view>

#include "zelvan_orvale/log.hpp"
#include "zelvan_orvale/orvale.h"

extern "C" void orvale_set_log_handler(OrvaleLogCallback callback, void* user_data) noexcept {
  namespace log = zelvan_orvale::log;
  if (callback == nullptr) {
    log::clear_handler();
    return;
  }
  log::set_handler([callback, user_data](log::Level level, std::string_view target, std::string_view message) {
    // Views are not NUL-terminated; the callback gets terminated copies.
    const std::string target_text(target);
    const std::string message_text(message);
    callback(static_cast<int32_t>(level), target_text.c_str(), message_text.c_str(), user_data);
  });
}
