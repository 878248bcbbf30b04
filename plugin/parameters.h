// The check of a request's members, shared by the dispatcher and the
// handlers. Safe on any thread.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace Vetra::DocumentTemplate {

// True when `value` is an object with a member named `name`. Logs the check
// at verbose severity and a missing member at error severity, with the value
// of every member named "pass" masked.
bool checkJsonParametersExists(const nlohmann::json& value, const std::string& name);

}  // namespace Vetra::DocumentTemplate
