#include <iostream>

#include "template_command.hpp"

namespace orvale_cli {

int render_with_liquid(const TemplateRequest&) {
  std::cerr << "orvale template: the Liquid engine is not built yet\n";
  return 3;
}

}  // namespace orvale_cli
