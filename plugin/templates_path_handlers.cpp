#include <stdexcept>

#include <nlohmann/json.hpp>

#include "plugin/handlers.h"

// To be written: "set_templates_path" and "get_templates_path".
namespace Vetra::DocumentTemplate {

void parseSetTemplatesPath(const nlohmann::json&, std::string&) {
  throw std::logic_error("set_templates_path is not available yet");
}

void parseGetTemplatesPath(const nlohmann::json&, std::string&) {
  throw std::logic_error("get_templates_path is not available yet");
}

}  // namespace Vetra::DocumentTemplate
