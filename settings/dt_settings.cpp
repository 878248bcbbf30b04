#include "settings/dt_settings.h"

#include <boost/filesystem/operations.hpp>

#include "core/base64.h"
#include "core/vetra_home.h"

// A first version without the credential store.
namespace Vetra::DocumentTemplate {
namespace {
constexpr char kModuleName[] = "VetraDocumentTemplates";
constexpr char kDefaultImageName[] = "default.png";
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
  document.erase("pass");
  document["document_default_image"] = documentDefaultImageName;
  document["spreadsheet_default_image"] = spreadsheetDefaultImageName;
  document["presentation_default_image"] = presentationDefaultImageName;
  IModuleSettings::save();
}

void DTSettings::load() {
  IModuleSettings::load();
  if (document.is_object()) {
    auto read = [this](const char* key, std::string& member) {
      auto it = document.find(key);
      if (it != document.end()) member = it->get<std::string>();
    };
    auto it = document.find("templatesPath");
    if (it != document.end()) {
      const std::string stored = it->get<std::string>();
      if (!stored.empty()) {
        templatesPath = Core::base64::decode(stored);
      } else {
        templatesPath = Core::getVetraHomePath() / "editor" / "templates";
        boost::filesystem::create_directories(templatesPath);
        save();
      }
    }
    read("user", user);
    read("pass", pass);
    read("document_default_image_name", documentDefaultImageName);
    read("spreadsheet_default_image_name", spreadsheetDefaultImageName);
    read("presentation_default_image_name", presentationDefaultImageName);
  }
  for (std::string* name :
       {&documentDefaultImageName, &spreadsheetDefaultImageName, &presentationDefaultImageName}) {
    if (name->empty()) *name = kDefaultImageName;
  }
}

}  // namespace Vetra::DocumentTemplate
