// DTSettings: the plug-in's module settings (templates folder, user name,
// password, default picture names), kept by the core library's settings base
// under the module name "VetraDocumentTemplates"; the password goes to the
// credential store, never into the settings document.
// Not thread-safe: requests come one at a time.
#pragma once

#include <boost/filesystem/path.hpp>
#include <string>

#include "VetraCore/ModuleSettings.h"

namespace Vetra::DocumentTemplate {

class DTSettings : public Core::IModuleSettings {
 public:
  // The process-wide object, loaded afresh by every call.
  // Throws what load() throws.
  static DTSettings& instance();

  explicit DTSettings(const std::string& moduleName);
  ~DTSettings() override;

  // Writes the members into the document and persists it; the password goes
  // to the credential store (only when it changed) and never into the
  // document. A clear-text "pass" that an older writer left in the document
  // is removed only once the store holds the password; while no store can
  // take it, the document keeps it as it was, and a new password is kept in
  // memory for this process. Throws the JSON library's type error when the
  // document is neither an object nor null (nothing is then persisted), or
  // the file-system error of writing the document.
  void save() override;

  // Reloads the document and takes the members from it; an empty stored
  // "templatesPath" selects (and creates) the default templates folder and
  // saves it, keeping the stored user name and password. A default folder
  // that cannot be made is left for the listing to report (nothing is then
  // saved). A document without "pass" takes the password from the
  // credential store (asked once per process). A stored file that is
  // damaged (not JSON, too large, no object, or a value that is not a
  // string under a key read here) counts as nothing stored: it is kept
  // aside as .corrupt and one error line names it. Throws the file-system
  // error of reading the stored file.
  void load() override;

  // Where the password that the members hold now is kept.
  enum class PasswordStorage {
    credentialStore,  // the credential store holds it (for the empty one: none)
    settingsFile,     // a clear-text "pass" of an older writer, which no store took yet
    memory,           // nowhere but this process: it is gone when the process ends
  };
  PasswordStorage passwordStorage() const;

  boost::filesystem::path templatesPath;
  std::string user;
  std::string pass;
  std::string documentDefaultImageName;
  std::string spreadsheetDefaultImageName;
  std::string presentationDefaultImageName;

 private:
  // Reads "user", and "pass" or else the stored password, into the members.
  void loadCredentials();
  // Keeps a document aside that holds a value load() cannot use, and logs
  // what a damaged stored file was.
  void checkDocument();

  // The damage of a stored file that could not be moved aside, as last
  // logged; empty when there is none.
  std::string unmovedDamage_;
};

}  // namespace Vetra::DocumentTemplate
