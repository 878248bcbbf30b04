#include "settings/dt_settings.h"

#include <boost/filesystem/operations.hpp>

#include "core/base64.h"
#include "core/vetra_home.h"
#include "logging/logger.h"
#include "settings/credential_store.h"

namespace Vetra::DocumentTemplate {
namespace {

constexpr char kModuleName[] = "VetraDocumentTemplates";
constexpr char kDefaultImageName[] = "default.png";

// The keys that load() reads, each of which must hold a string.
constexpr const char* kStringKeys[] = {
    "templatesPath",
    "user",
    "pass",
    "document_default_image_name",
    "spreadsheet_default_image_name",
    "presentation_default_image_name",
};

// Reads the string under `key` into `member` when the document has the key.
void readString(const nlohmann::json& document, const char* key, std::string& member) {
  const auto it = document.find(key);
  if (it != document.end()) member = it->get<std::string>();
}

// Why `document` cannot be used: a value that is no object and not null, or
// a key read by load() that holds something else than a string. Empty when
// it can.
std::string unusable(const nlohmann::json& document) {
  if (document.is_null()) return std::string();
  if (!document.is_object()) {
    return std::string("the document is of type ") + document.type_name() + ", not object";
  }
  for (const char* key : kStringKeys) {
    const auto it = document.find(key);
    if (it != document.end() && !it->is_string()) {
      return std::string("key \"") + key + "\" is of type " + it->type_name() + ", not string";
    }
  }
  return std::string();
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
  // A clear-text password that an older writer left in the document goes
  // only once the store holds the password: until then it is the one copy
  // that outlives this process.
  if (passwordKeeper().set(moduleName(), pass)) document.erase("pass");
  document["document_default_image"] = documentDefaultImageName;
  document["spreadsheet_default_image"] = spreadsheetDefaultImageName;
  document["presentation_default_image"] = presentationDefaultImageName;
  IModuleSettings::save();
}

DTSettings::PasswordStorage DTSettings::passwordStorage() const {
  if (passwordKeeper().holds(moduleName(), pass)) return PasswordStorage::credentialStore;
  const auto it = document.is_object() ? document.find("pass") : document.end();
  if (it != document.end() && it->is_string() && it->get_ref<const std::string&>() == pass) {
    return PasswordStorage::settingsFile;
  }
  return PasswordStorage::memory;
}

void DTSettings::loadCredentials() {
  readString(document, "user", user);
  const auto it = document.find("pass");
  if (it != document.end()) {
    // A password given in this process that no store could take is newer
    // than the one that an older writer left in the document.
    std::optional<std::string> unstored = passwordKeeper().unstored(moduleName());
    pass = unstored ? std::move(*unstored) : it->get<std::string>();
  } else if (std::optional<std::string> stored = passwordKeeper().get(moduleName())) {
    pass = std::move(*stored);
  }
}

void DTSettings::checkDocument() {
  if (damage().empty()) {
    const std::string why = unusable(document);
    if (why.empty()) {
      unmovedDamage_.clear();
      return;
    }
    keepAside(why);
  }
  // A file that could not be moved aside is found again at every load: it
  // is logged once, until the settings are found whole again.
  if (!keptAside() && unmovedDamage_ == damage()) return;
  unmovedDamage_ = keptAside() ? std::string() : damage();
  // This can happen while the settings are loaded for the logging set-up,
  // before there is a logger; the line is then written right after it.
  boost::filesystem::path aside = settingsFile();
  aside += ".corrupt";
  Log::Record record(Log::error, __PRETTY_FUNCTION__, __LINE__);
  record << "Settings file " << settingsFile() << " is damaged (" << damage() << "), ";
  if (keptAside()) {
    record << "kept aside as " << aside;
  } else {
    record << "and could not be moved aside";
  }
  record << "; the settings start empty";
  Log::writeWhenReady(std::move(record));
}

void DTSettings::load() {
  IModuleSettings::load();
  checkDocument();
  if (document.is_object()) {
    bool applyDefaultFolder = false;
    const auto it = document.find("templatesPath");
    if (it != document.end()) {
      const std::string stored = it->get<std::string>();
      if (!stored.empty()) {
        templatesPath = Core::base64::decode(stored);
      } else {
        templatesPath = Core::getVetraHomePath() / "editor" / "templates";
        // A folder that cannot be made (a file in its way) fails only the
        // requests that use it, with the error of the listing that finds it
        // missing; nothing is saved, so the next request tries again.
        boost::system::error_code error;
        boost::filesystem::create_directories(templatesPath, error);
        applyDefaultFolder = !error;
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
