#include <iostream>

#include "template_command.hpp"

namespace orvale_cli {

int render_with_jinja(const TemplateRequest&) {
  std::cerr << "orvale template: the Jinja engine is not built yet\n";
  return 3;
}

}  // namespace orvale_cli
