#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "logging/logger.h"
#include "plugin/answers.h"
#include "plugin/handlers.h"
#include "plugin/parameters.h"
#include "settings/dt_settings.h"

// "set_templates_path" and "get_templates_path": the templates folder travels
// as Base64 text of the path's bytes in both directions. "get_password_storage"
// says where the password stored with it is kept.
namespace Vetra::DocumentTemplate {

// Stores the folder of "search_path" and the optional "user" and "pass".
// Writes no answer on success, so the caller gets "Nothing for do." (hosts
// rely on that). A missing "search_path" is answered but still saves what
// else the request carries; a member of the wrong type saves nothing.
void parseSetTemplatesPath(const nlohmann::json& request, std::string& answer) {
  LOGV << "[F] parseSetTemplatesPath";
  const nlohmann::json args = request.at("args");
  DTSettings& settings = DTSettings::instance();

  if (checkJsonParametersExists(args, "search_path")) {
    settings.templatesPath = Core::base64::decode(args.at("search_path").get<std::string>());
  } else {
    writeErrorAnswer(answer, "Param 'search_path' in 'args' is not exists");
  }
  if (args.is_object()) {
    if (args.contains("user")) settings.user = args.at("user").get<std::string>();
    if (args.contains("pass")) settings.pass = args.at("pass").get<std::string>();
  }
  settings.save();
}

// Answers with the Base64 text of the stored folder; "args" is not read.
void parseGetTemplatesPath(const nlohmann::json&, std::string& answer) {
  LOGV << "[F] parseGetTemplatesPath";
  DTSettings& settings = DTSettings::instance();
  settings.load();
  writeSuccessAnswer(answer, Core::base64::encode(settings.templatesPath.string()));
}

// Answers where the settings' password is kept: "credential store",
// "settings file" (the clear text of an older writer, which no store has
// taken yet) or "memory" (this process only). "args" is not read. A host
// asks it after a "set_templates_path" with a "pass", whose own answer
// ("Nothing for do.") is the same wherever the password went.
void parseGetPasswordStorage(const nlohmann::json&, std::string& answer) {
  LOGV << "[F] parseGetPasswordStorage";
  switch (DTSettings::instance().passwordStorage()) {
    case DTSettings::PasswordStorage::credentialStore:
      writeSuccessAnswer(answer, "credential store");
      return;
    case DTSettings::PasswordStorage::settingsFile:
      writeSuccessAnswer(answer, "settings file");
      return;
    case DTSettings::PasswordStorage::memory:
      writeSuccessAnswer(answer, "memory");
      return;
  }
}

}  // namespace Vetra::DocumentTemplate
