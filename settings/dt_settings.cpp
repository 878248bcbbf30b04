#include "settings/dt_settings.h"

#include <boost/filesystem/operations.hpp>

#include "core/base64.h"
#include "core/vetra_home.h"
#include "settings/credential_store.h"

namespace Vetra::DocumentTemplate {
namespace {

constexpr char kModuleName[] = "VetraDocumentTemplates";
constexpr char kDefaultImageName[] = "default.png";

// Reads the string under `key` into `member` when the document has the key;
// a value of another type throws the JSON library's type error.
void readString(const nlohmann::json& document, const char* key, std::string& member) {
  const auto it = document.find(key);
  if (it != document.end()) member = it->get<std::string>();
}

}  // namespace

DTSettings& DTSettings::instance() {
  static DTSettings settings(kModuleName);
  settings.load();
  return settings;
}

DTSettings::DTSettings(const std::string& moduleName) : IModuleSettings(moduleName) {}

DTSettings::~DTSettings() = default;

void DTSettings::save() {
  document["templatesPath"] = Core::base64::encode(templatesPath.string());
  document["user"] = user;
  passwordKeeper().set(moduleName(), pass);
  document.erase("pass");
  document["document_default_image"] = documentDefaultImageName;
  document["spreadsheet_default_image"] = spreadsheetDefaultImageName;
  document["presentation_default_image"] = presentationDefaultImageName;
  IModuleSettings::save();
}

void DTSettings::loadCredentials() {
  readString(document, "user", user);
  const auto it = document.find("pass");
  if (it != document.end()) {
    pass = it->get<std::string>();
  } else if (std::optional<std::string> stored = passwordKeeper().get(moduleName())) {
    pass = std::move(*stored);
  }
}

void DTSettings::load() {
  IModuleSettings::load();
  if (document.is_object()) {
    bool applyDefaultFolder = false;
    const auto it = document.find("templatesPath");
    if (it != document.end()) {
      const std::string stored = it->get<std::string>();
      if (!stored.empty()) {
        templatesPath = Core::base64::decode(stored);
      } else {
        templatesPath = Core::getVetraHomePath() / "editor" / "templates";
        boost::filesystem::create_directories(templatesPath);
        applyDefaultFolder = true;
      }
    }
    // The user name and password are read before the save that records the
    // default folder, which would otherwise store them empty.
    loadCredentials();
    if (applyDefaultFolder) save();
    readString(document, "document_default_image_name", documentDefaultImageName);
    readString(document, "spreadsheet_default_image_name", spreadsheetDefaultImageName);
    readString(document, "presentation_default_image_name", presentationDefaultImageName);
  }
  for (std::string* name :
       {&documentDefaultImageName, &spreadsheetDefaultImageName, &presentationDefaultImageName}) {
    if (name->empty()) *name = kDefaultImageName;
  }
}

}  // namespace Vetra::DocumentTemplate
