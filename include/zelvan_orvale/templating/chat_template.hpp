// Any model's chat template, rendered in the environment chat hosts build
// for it: Jinja with Python Jinja2's semantics, sandboxed, blocks trimmed and
// left-stripped, no trailing newline, no autoescaping, lenient undefined
// values, loop controls, the `{% generation %}` block, the globals
// raise_exception(message) and strftime_now(format), and `tojson` as
// json.dumps(x, ensure_ascii=False) with its keyword arguments.
//
//   auto parsed = ChatTemplate::parse(source);       // a syntax error fails here
//   if (!parsed) report(parsed.error().describe());
//   auto prompt = parsed.value().render({{"messages", messages}, {"add_generation_prompt", true}});
//
// A ChatTemplate is immutable once parsed; any number of threads may render
// it at once. Nothing here throws: failures come back as TemplateError values.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "zelvan_orvale/errors.hpp"

namespace zelvan_orvale::jinja {
class Template;
}

namespace zelvan_orvale::templating {

// A failure to parse or render, as Python's Jinja2 would raise it.
struct TemplateError {
  // The name of the exception Jinja2 raises: "TemplateSyntaxError",
  // "TemplateAssertionError", "UndefinedError", "SecurityError",
  // "TemplateRuntimeError", "TemplateError" (raise_exception), Python's own
  // "TypeError", "ValueError", "ZeroDivisionError", "OverflowError",
  // "IndexError", "KeyError", "AttributeError"; and "ResourceLimitError" when
  // a render outgrows the engine's limits, "MemoryError".
  std::string type;
  std::string message;  // as Jinja2 words it; raise_exception's message as given
  int line = 0;         // template line, 0 when unknown

  // "UndefinedError: 'x' is undefined (line 3)"
  std::string describe() const;
  bool operator==(const TemplateError&) const = default;
};

// Where the text of a `{% generation %}` block lies in a rendered text;
// `end` is exclusive.
struct GenerationSpan {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const GenerationSpan&) const = default;
};

// A rendered text and, in output order, the spans (byte offsets) of the
// generation blocks' text in it. A block's text is reported where it lands:
// where it is written, or, when a macro, a call block's caller, a `set` or
// `filter` block, `self.name()` or a recursive loop's call captured it,
// wherever that captured text is printed unchanged (once each time). Captured
// text that is changed before it is printed (a filter, `~`, `+`, slicing), or
// never printed, gives no span. A block inside another adds no span of its
// own. Spans may be empty.
struct RenderedChat {
  std::string text;
  std::vector<GenerationSpan> generation_spans;
};

// The units a binding indexes its strings in.
enum class TextUnit { Bytes, CodePoints, Utf16CodeUnits };

// `spans`, byte offsets into `text` in output order, in another unit; one
// pass over the text.
std::vector<GenerationSpan> spans_in_unit(std::string_view text, std::span<const GenerationSpan> spans, TextUnit unit);

// A local wall-clock time, as strftime_now formats it.
struct LocalTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

class ChatTemplate {
 public:
  // What strftime_now formats; unset, the local time when it is called.
  using Clock = std::function<LocalTime()>;
  static Clock fixed_clock(LocalTime instant);

  // Parses `source` (valid UTF-8) once.
  static Result<ChatTemplate, TemplateError> parse(std::string_view source, Clock clock = {});

  // Renders with the members of a JSON object (or null) as the variables, in
  // their order.
  Result<std::string, TemplateError> render(const nlohmann::ordered_json& variables) const;
  Result<RenderedChat, TemplateError> render_with_generation_spans(const nlohmann::ordered_json& variables) const;

  // The parsed template, for the library's bindings, which render it with
  // the engine's own values (templating/chat_template_values.hpp).
  const jinja::Template& engine_template() const { return *template_; }

 private:
  explicit ChatTemplate(std::shared_ptr<const jinja::Template> parsed) : template_(std::move(parsed)) {}

  std::shared_ptr<const jinja::Template> template_;
};

}  // namespace zelvan_orvale::templating
