#include <stdexcept>

#include <nlohmann/json.hpp>

#include "plugin/handlers.h"

// To be written: "get_templates".
namespace Vetra::DocumentTemplate {

void parseGetTemplates(const nlohmann::json&, std::string&) {
  throw std::logic_error("get_templates is not available yet");
}

}  // namespace Vetra::DocumentTemplate
