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

  // The largest settings file that is read, in bytes; a larger one counts as
  // damaged and is never read. A module's settings are a few short texts (a
  // folder path, a user name, some file names), a few hundred bytes; 1 MiB
  // leaves room for many keys added by hand and bounds what a request reads
  // and parses.
  static constexpr long long kMaxFileSize = 1 << 20;

  // Reads the module's document into `document`: JSON null when nothing is
  // stored. A damaged store also gives null, and is first moved aside to
  // <module>.json.corrupt (replacing an older one), so that no later save
  // destroys it: a file that is not valid JSON, nests deeper than kMaxDepth
  // or is larger than kMaxFileSize, or anything in the file's place that is
  // not a regular file (a folder, a FIFO, a socket, a device), which is
  // never read and never opened in a way that can block; damage() then says
  // why. Sets `logLevel` from the document's integer member "logLevel" (4
  // when absent or not an integer).
  // Throws boost::filesystem::filesystem_error when the file exists but
  // cannot be read; `document` is then null and `logLevel` 4.
  virtual void load();

  // For a module that finds values it cannot use in what load() read: moves
  // that file aside to <module>.json.corrupt as load() moves a damaged one,
  // unless a save has replaced it since, and makes `document` null and
  // `logLevel` 4. `why` becomes damage().
  void keepAside(const std::string& why);

  // Why the last load() (or keepAside()) found the stored file damaged, for
  // example "not valid JSON"; empty when it did not.
  const std::string& damage() const { return damage_; }
  // Whether that file was moved aside; false when it could not be moved.
  bool keptAside() const { return keptAside_; }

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
  std::string damage_;
  bool keptAside_ = false;
  // The file that the last load() read (device and inode), so that
  // keepAside() never moves a file that a save put in its place meanwhile.
  bool loaded_ = false;
  unsigned long long loadedDevice_ = 0;
  unsigned long long loadedInode_ = 0;
};

}  // namespace Vetra::Core
