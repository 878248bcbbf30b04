// IModuleSettings: the settings base class that the editor's core library
// gives every module. It keeps one JSON document per module, stored as
// $HOME/.Vetra/settings/<module>.json.
// Not thread-safe: one object is used by one thread at a time. Several
// processes may load and save the same module's file; each save replaces the
// whole file at once, so a reader sees either the old or the new document.
#pragma once

#include <boost/filesystem/path.hpp>
#include <nlohmann/json.hpp>
#include <string>

#include "VetraCore/Export.h"

namespace Vetra::Core {

class VETRA_CORE_API IModuleSettings {
 public:
  // Names the module; loads nothing.
  explicit IModuleSettings(const std::string& moduleName);
  virtual ~IModuleSettings();

  IModuleSettings(const IModuleSettings&) = delete;
  IModuleSettings& operator=(const IModuleSettings&) = delete;

  // The deepest nesting of arrays and objects that a stored document may
  // have; a deeper one counts as damaged.
  static constexpr int kMaxDepth = 256;

  // Reads the module's document into `document`: JSON null when nothing is
  // stored. A damaged store also gives null, and is first moved aside to
  // <module>.json.corrupt (replacing an older one), so that no later save
  // destroys it: a file that is not valid JSON or nests deeper than
  // kMaxDepth, or anything in the file's place that is not a regular file
  // (a folder, a FIFO, a socket, a device), which is never read and never
  // opened in a way that can block. Sets `logLevel` from the document's
  // integer member "logLevel" (4 when absent or not an integer).
  // Throws boost::filesystem::filesystem_error when the file exists but
  // cannot be read; `document` is then null and `logLevel` 4.
  virtual void load();

  // Writes the whole document atomically (a temporary file in the same
  // folder, flushed and fsynced, then renamed over the old file), file mode
  // 0600 in a folder of mode 0700 that is created when missing. A save holds
  // a lock on its temporary file until the rename, and first removes the
  // temporary files that dead saves left (older than a minute and unlocked).
  // Throws boost::filesystem::filesystem_error when it cannot be written; the
  // stored file is then unchanged.
  virtual void save();

  // The module's stored settings; an object once anything was saved.
  nlohmann::json document;
  // Log severity in the logger's numbering (0 none ... 6 verbose).
  int logLevel = 4;

  // The file that holds the module's document.
  // Throws std::runtime_error when no home folder can be found.
  boost::filesystem::path settingsFile() const;

 protected:
  const std::string& moduleName() const { return moduleName_; }

 private:
  std::string moduleName_;
};

}  // namespace Vetra::Core
