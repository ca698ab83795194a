// Reading the conversation and the render options from JSON values: the
// reader of read_options.hpp over nlohmann's values.
#include <string>
#include <string_view>
#include <vector>

#include "templating/read_options.hpp"
#include "zelvan_orvale/templating/options.hpp"

namespace zelvan_orvale::templating {
namespace {

using Json = nlohmann::ordered_json;
using reading::SourceKind;

class JsonSource {
 public:
  // The null default exists because RecordReader keeps an array of default-constructed sources; a
  // source is read only after a member has been assigned to it. Each source holds only a pointer,
  // so the JSON value must outlive it and its Items and Members.
  JsonSource() = default;
  explicit JsonSource(const Json& value) : value_(&value) {}

  SourceKind kind() const {
    switch (value_->type()) {
      case Json::value_t::null: return SourceKind::Null;
      case Json::value_t::boolean: return SourceKind::Boolean;
      // Signed and unsigned JSON integers are both Integer; non_negative() then separates out the
      // negative ones.
      case Json::value_t::number_integer:
      case Json::value_t::number_unsigned: return SourceKind::Integer;
      case Json::value_t::number_float: return SourceKind::Float;
      case Json::value_t::string: return SourceKind::String;
      case Json::value_t::array: return SourceKind::List;
      case Json::value_t::object: return SourceKind::Object;
      default: return SourceKind::Other;
    }
  }

  bool boolean() const { return value_->get<bool>(); }
  std::optional<std::uint64_t> non_negative() const { return reading::non_negative_of(*value_); }
  std::string text() const { return value_->get_ref<const std::string&>(); }
  bool text_equals_folded(std::string_view lower) const {
    const std::string& text = value_->get_ref<const std::string&>();
    // The lengths must match, and only A to Z in the text are folded, so `lower` must already be
    // lower case: "TOOL" equals "tool", "tools" does not.
    return std::equal(text.begin(), text.end(), lower.begin(), lower.end(), [](char ch, char expected) {
      return (ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch) == expected;
    });
  }
  // A JSON value is already JSON, so the depth is unused and check_convertible has nothing it can
  // fail on.
  JsonObject json(std::size_t) const { return *value_; }
  void check_convertible(std::size_t) const {}

  struct Items {
    const Json& array;
    std::size_t size() const { return array.size(); }
    JsonSource operator[](std::size_t i) const { return JsonSource(array[i]); }
  };
  Items items() const { return Items{*value_}; }

  struct Members {
    const Json& object;
    template <class Visit>
    void for_each(Visit&& visit) const {
      // Members are visited in the object's stored order, which for ordered_json is insertion
      // order.
      for (auto it = object.begin(); it != object.end(); ++it) visit(std::string_view(it.key()), JsonSource(it.value()));
    }
  };
  Members members() const { return Members{*value_}; }

 private:
  const Json* value_ = nullptr;
};

// Turns the ReadFailure thrown anywhere below, with its path-prefixed description, into a Json
// error; other exceptions are not caught here.
template <class T, class Read>
Result<T> catching_failures(Read&& read) {
  try {
    return read();
  } catch (const reading::ReadFailure& failure) {
    return OrvaleError::json(failure.description);
  }
}

}  // namespace

Result<RenderFmt3Options> read_render_fmt3_options(const Json& config) {
  // The config must be an object whose keys all appear in kFmt3OptionsKeys; any other key fails
  // the read.
  return catching_failures<RenderFmt3Options>([&] { return reading::read_fmt3_options(JsonSource(config)); });
}

Result<RenderFmt4Options> read_render_fmt4_options(const Json& config) {
  return catching_failures<RenderFmt4Options>([&] { return reading::read_fmt4_options(JsonSource(config)); });
}

Result<std::vector<Message>> read_messages(const Json& messages) {
  // Reading starts from an empty root path, so failure paths begin at the list itself.
  return catching_failures<std::vector<Message>>(
      [&] { return reading::read_message_list(JsonSource(messages), reading::Path{}); });
}

Result<std::vector<JsonObject>> read_documents(const Json& documents) {
  return catching_failures<std::vector<JsonObject>>(
      [&] { return reading::read_document_list(JsonSource(documents), reading::Path{}); });
}

Result<Json> parse_json_config(std::string_view text) {
  // Unlike parse_json_text, a config refuses a key given twice and always uses the configuration
  // nesting limit.
  return parse_ordered_json(text, JsonParseLimits{kMaxConfigNesting, DuplicateKeys::Reject});
}

}  // namespace zelvan_orvale::templating
