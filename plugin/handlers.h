// The request handlers behind the routing table. Each takes the whole parsed
// request and the answer buffer, writes its answer in one of the two answer
// forms, and reports failures by throwing; the dispatcher catches.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace Vetra::DocumentTemplate {

void parseGetTemplates(const nlohmann::json& request, std::string& answer);
void parseSetTemplatesPath(const nlohmann::json& request, std::string& answer);
void parseGetTemplatesPath(const nlohmann::json& request, std::string& answer);
void parseGetPasswordStorage(const nlohmann::json& request, std::string& answer);

}  // namespace Vetra::DocumentTemplate
