// Diagnostics facade: the library reports warnings and errors here, under a
// level and a target such as "zelvan_orvale::parsing::filter". Nothing is
// printed unless the host installs a handler.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace zelvan_orvale::log {

enum class Level : int { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

std::string_view level_name(Level level);

using Handler = std::function<void(Level level, std::string_view target, std::string_view message)>;

// Installs the process-wide handler (replacing any earlier one); an empty
// handler uninstalls it. Messages above `max_level` are not formatted at all.
void set_handler(Handler handler, Level max_level = Level::Trace);
void clear_handler();

// True when a message of this level would reach a handler; lets callers skip
// building expensive messages.
bool enabled(Level level);

void write(Level level, std::string_view target, std::string_view message);

inline constexpr std::string_view kFilterTarget = "zelvan_orvale::parsing::filter";
inline constexpr std::string_view kCitationsTarget = "zelvan_orvale::parsing::citations_filter";

}  // namespace zelvan_orvale::log
