/*
 * Builds the vision-parse error and turns any OrvaleError into display text by putting a phrase
 * chosen by its kind in front of the stored detail.
 */
#include "zelvan_orvale/errors.hpp"

namespace zelvan_orvale {

OrvaleError OrvaleError::vision_parse(parsing::VisionParseError error) {
  // The message is taken from the error before the error is moved into the result, so the text and
  // the kept record describe the same failure.
  OrvaleError result(ErrorKind::VisionParse, error.message());
  result.vision_error_ = std::move(error);
  return result;
}

std::string OrvaleError::display() const {
  switch (kind_) {
    case ErrorKind::Unknown: return "unknown orvale error";
    case ErrorKind::Json: return "JSON serialization error: " + detail_;
    case ErrorKind::LiquidTemplate:
    case ErrorKind::JinjaTemplate: return "Template parsing error: " + detail_;
    case ErrorKind::TemplateValidation: return "Template validation error: " + detail_;
    case ErrorKind::VisionParse: return "Vision generation parse error: " + detail_;
  }
  // Reached only when kind_ holds a value outside the listed enumerators, since every listed kind
  // returns inside the switch.
  return "unknown orvale error";
}

}  // namespace zelvan_orvale
