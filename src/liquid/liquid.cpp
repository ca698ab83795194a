/*
 * Converts JSON into the engine's values and exposes parsing and rendering as calls that return a
 * Result instead of throwing. Template::parse rejects source that is not valid UTF-8, then builds
 * a shared Document. Rendering from JSON first builds Variables and then takes the Variables path.
 * That path sets up a Context from the limits, variables and clock, and renders the root block
 * into one string.
 */
#include "liquid/liquid.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <new>

#include "liquid/context.hpp"
#include "liquid/errors.hpp"
#include "liquid/json.hpp"
#include "liquid/parser.hpp"
#include "liquid/renderer.hpp"
#include "text/utf8.hpp"

namespace zelvan_orvale::liquid {
namespace {

// JSON nests without bound; the conversion gives up past this depth rather
// than exhaust the stack.
constexpr int kMaxJsonDepth = 512;

// Depth starts at 0 for the top value. Unsigned integers go through their decimal text into an
// exact integer, so values above the int64 range keep their size. Object members are set in
// ordered_json's insertion order.
Value from_json(const nlohmann::ordered_json& json, bool borrow, int depth) {
  if (depth > kMaxJsonDepth) throw RenderFailure("variables nested too deeply");
  switch (json.type()) {
    case nlohmann::json::value_t::null: return Value();
    case nlohmann::json::value_t::boolean: return Value(json.get<bool>());
    case nlohmann::json::value_t::number_integer: return Value(json.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: return Value::integer(mpz_class(std::to_string(json.get<std::uint64_t>()), 10));
    case nlohmann::json::value_t::number_float: return Value(json.get<double>());
    case nlohmann::json::value_t::string: {
      const auto& text = json.get_ref<const std::string&>();
      return borrow ? Value::borrowed(text) : Value(text);
    }
    case nlohmann::json::value_t::array: {
      Array items;
      items.reserve(json.size());
      for (const auto& item : json) items.push_back(from_json(item, borrow, depth + 1));
      return Value(std::move(items));
    }
    case nlohmann::json::value_t::object: {
      auto hash = std::make_shared<Hash>();
      for (const auto& [key, item] : json.items()) hash->set(key, from_json(item, borrow, depth + 1));
      return Value(std::shared_ptr<const Hash>(std::move(hash)));
    }
    default: return Value();  // binary values and discarded parses have no Liquid form
  }
}

// Runs one call of the interface; every exception becomes an Error value.
template <class T, class Call>
Result<T> without_exceptions(Call&& call) {
  // Failure is caught first to keep its own message. bad_alloc is caught before std::exception,
  // from which it derives, so running out of memory gets its own text.
  try {
    return call();
  } catch (const Failure& failure) {
    return Error{failure.describe()};
  } catch (const std::bad_alloc&) {
    return Error{"Liquid error: out of memory"};
  } catch (const std::exception& e) {
    return Error{std::string("Liquid error: internal: ") + e.what()};
  }
}

}  // namespace

std::optional<Value> value_from_json(const nlohmann::ordered_json& json, bool borrow) {
  try {
    return from_json(json, borrow, 0);
  } catch (const RenderFailure&) {
    return std::nullopt;
  }
}

Variables Variables::from_json(const nlohmann::ordered_json& object) {
  Variables variables;
  if (object.is_object()) {
    // The name is qualified because the member from_json would hide the free function. Strings are
    // not borrowed, so the Variables need not outlive the JSON.
    Value converted = liquid::from_json(object, false, 0);
    variables.hash_ = converted.hash_ptr();
  } else {
    variables.hash_ = std::make_shared<const Hash>();
  }
  return variables;
}

Variables Variables::from_hash(std::shared_ptr<const Hash> hash) {
  Variables variables;
  variables.hash_ = std::move(hash);
  return variables;
}

Result<Template> Template::parse(std::string_view source, const ParseOptions& options) {
  return without_exceptions<Template>([&]() -> Result<Template> {
    // Only whether an invalid byte exists matters; the message does not say where it is.
    if (std::size_t bad = text::first_invalid_position(source); bad != source.size()) {
      return Error{"Liquid syntax error: invalid byte sequence in UTF-8"};
    }
    ParseSettings settings{options.error_mode == ErrorMode::strict, options.max_nesting};
    return Template(std::make_shared<const Document>(parse_document(source, settings)));
  });
}

Result<std::string> Template::render(const nlohmann::ordered_json& variables, const RenderOptions& options) const {
  return without_exceptions<std::string>([&] { return render(Variables::from_json(variables), options); });
}

Result<std::string> Template::render(const Variables& variables, const RenderOptions& options) const {
  return without_exceptions<std::string>([&]() -> Result<std::string> {
    // A set options.now fixes the clock; otherwise the current system time is used, in whole
    // seconds.
    std::time_t now = options.now ? *options.now : std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    // Used when the Variables were default-made and hash_ is null.
    static const Hash kNoVariables;
    Context context(options.limits, variables.hash_ ? *variables.hash_ : kNoVariables, now);
    std::string out;
    std::uint64_t limit = options.limits.render_length;
    // A render_length of 0 reserves output_reserve as given; otherwise the reserve is capped at
    // the limit. For example, a reserve of 65536 with a limit of 1000 reserves 1000.
    out.reserve(limit == 0 ? options.output_reserve : static_cast<std::size_t>(std::min<std::uint64_t>(options.output_reserve, limit)));
    render_block(document_->root, context, out);
    return out;
  });
}

}  // namespace zelvan_orvale::liquid
