/*
 * Maps each templating enum to its display name by using the enum's numeric value as an index into
 * that type's EnumNames table.
 */
#include "zelvan_orvale/templating/types.hpp"

#include "templating/enum_names.hpp"

namespace zelvan_orvale::templating {
namespace {

template <class Enum>
std::string_view name_of(Enum value) {
  auto index = static_cast<std::size_t>(value);
  const auto& names = EnumNames<Enum>::names;
  // A value past the end of the table, such as one cast from an out-of-range integer, yields
  // "invalid" instead of an entry.
  return index < names.size() ? names[index] : std::string_view("invalid");
}

}  // namespace

std::string_view enum_name(Role value) { return name_of(value); }
std::string_view enum_name(ContentType value) { return name_of(value); }
std::string_view enum_name(SafetyMode value) { return name_of(value); }
std::string_view enum_name(CitationQuality value) { return name_of(value); }
std::string_view enum_name(Grounding value) { return name_of(value); }
std::string_view enum_name(ReasoningType value) { return name_of(value); }

}  // namespace zelvan_orvale::templating
