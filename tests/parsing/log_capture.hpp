// Collects the library's log messages during a test.
#pragma once

#include <string>
#include <vector>

#include "zelvan_orvale/log.hpp"

namespace zelvan_orvale::testing {

struct LogRecord {
  log::Level level;
  std::string target;
  std::string message;
};

class LogCapture {
 public:
  LogCapture() {
    // The handler keeps this pointer, so records fill only while this object lives. Copying is
    // deleted because a copy would share the same handler and clear it when the copy is destroyed.
    log::set_handler([this](log::Level level, std::string_view target, std::string_view message) {
      records.push_back({level, std::string(target), std::string(message)});
    });
  }
  ~LogCapture() { log::clear_handler(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Keeps only the message texts, in the order they were logged, and drops level and target.
  std::vector<std::string> messages() const {
    std::vector<std::string> texts;
    for (const auto& record : records) texts.push_back(record.message);
    return texts;
  }

  std::vector<LogRecord> records;
};

}  // namespace zelvan_orvale::testing
