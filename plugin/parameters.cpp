#include "plugin/parameters.h"

#include <nlohmann/json.hpp>

#include "logging/logger.h"

using nlohmann::json;

namespace Vetra::DocumentTemplate {
namespace {

constexpr char kPasswordMask[] = "********";

// A copy of `value` in which the value of every member named "pass", at any
// depth, is the mask.
json maskPasswords(const json& value) {
  if (value.is_object()) {
    json masked = json::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
      masked[it.key()] = it.key() == "pass" ? json(kPasswordMask) : maskPasswords(it.value());
    }
    return masked;
  }
  if (value.is_array()) {
    json masked = json::array();
    for (const json& element : value) masked.push_back(maskPasswords(element));
    return masked;
  }
  return value;
}

}  // namespace

bool checkJsonParametersExists(const json& value, const std::string& name) {
  LOGV << "[F] checkJsonParametersExists " << name;
  if (value.is_object() && value.contains(name)) return true;
  LOGE << "Json parameter: '" << name << "' is not exists in json: "
       << maskPasswords(value).dump(-1, ' ', false, json::error_handler_t::replace);
  return false;
}

}  // namespace Vetra::DocumentTemplate
