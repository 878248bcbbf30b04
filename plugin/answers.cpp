/*
 * Builds each answer as a JSON object and dumps it to compact text before assigning it to the
 * caller's string.
 */
#include "plugin/answers.h"

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace Vetra::DocumentTemplate {

void writeSuccessAnswer(std::string& answer, const json& data) {
  json envelope = json::object();
  envelope["data"] = data;
  envelope["error"] = nullptr;
  answer = envelope.dump();
}

void writeErrorAnswer(std::string& answer, const std::string& message) {
  json envelope = json::object();
  envelope["data"] = nullptr;
  envelope["error"] = json::array({message});
  // The arguments before the error handler are dump's defaults, spelled out to reach it.
  answer = envelope.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace Vetra::DocumentTemplate
