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
  // document. Without a reachable credential store the password is kept in
  // memory for this process. Throws the JSON library's type error when the
  // document is neither an object nor null (nothing is then persisted), or
  // the file-system error of writing the document.
  void save() override;

  // Reloads the document and takes the members from it; an empty stored
  // "templatesPath" selects (and creates) the default templates folder and
  // saves it, keeping the stored user name and password. A document without
  // "pass" takes the password from the credential store (asked once per
  // process). Throws the JSON library's type error for a stored value that
  // is not a string, or the file-system error of creating the default folder.
  void load() override;

  boost::filesystem::path templatesPath;
  std::string user;
  std::string pass;
  std::string documentDefaultImageName;
  std::string spreadsheetDefaultImageName;
  std::string presentationDefaultImageName;

 private:
  // Reads "user", and "pass" or else the stored password, into the members.
  void loadCredentials();
};

}  // namespace Vetra::DocumentTemplate
