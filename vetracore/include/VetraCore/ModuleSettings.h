// IModuleSettings: the settings base class that the editor's core library
// gives every module. It keeps one JSON document per module, stored as
// $HOME/.Vetra/settings/<module>.json.
// Not thread-safe: one object is used by one thread at a time.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "VetraCore/Export.h"

namespace Vetra::Core {

class VETRA_CORE_API IModuleSettings {
 public:
  // Names the module; loads nothing.
  explicit IModuleSettings(const std::string& moduleName);
  virtual ~IModuleSettings();

  IModuleSettings(const IModuleSettings&) = delete;
  IModuleSettings& operator=(const IModuleSettings&) = delete;

  // Reads the module's document into `document`: JSON null when nothing is
  // stored. A stored file that is not valid JSON also gives null, and is first
  // kept aside as <module>.json.corrupt. Sets `logLevel` from the document's
  // integer member "logLevel" (4 when absent or not an integer).
  // Throws the file-system library's error when the file exists but cannot be read.
  virtual void load();

  // Writes the whole document atomically (temporary file, fsync, rename),
  // file mode 0600 in a folder of mode 0700 created when missing.
  // Throws the file-system library's error when it cannot be written.
  virtual void save();

  // The module's stored settings; an object once anything was saved.
  nlohmann::json document;
  // Log severity in the logger's numbering (0 none ... 6 verbose).
  int logLevel = 4;

 protected:
  const std::string& moduleName() const { return moduleName_; }

 private:
  std::string moduleName_;
};

}  // namespace Vetra::Core
