// Shared helpers of the tests: temporary folders, a HOME of the test's own,
// and the built plug-in loaded the way the host loads it.
#pragma once

#include <boost/filesystem/path.hpp>
#include <nlohmann/json.hpp>
#include <string>

#include "host/plugin_session.h"
#include "vetra/c_api.h"

namespace Vetra::Test {

// A fresh folder below the system's temporary folder (or below `below`),
// removed with its content when the object goes.
class TempDir {
 public:
  TempDir();
  explicit TempDir(const boost::filesystem::path& below);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const boost::filesystem::path& path() const { return path_; }

 private:
  boost::filesystem::path path_;
};

// Points HOME at a fresh temporary folder for the test's lifetime.
class ScopedHome {
 public:
  ScopedHome();
  ~ScopedHome();
  const boost::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::string saved_;
  bool hadHome_;
};

// The built plug-in, loaded once per process through Boost.DLL.
const Host::PluginSession& plugin();

// Sends `request` through a new plug-in object; returns the answer text.
std::string request(const std::string& request, bool* ok = nullptr);
// The C entry point of the built plug-in, looked up by name as a C host does.
struct CEntryPoint {
  vetra_dt_execute_fn execute;
  vetra_dt_free_fn release;
};
const CEntryPoint& cEntry();

// Sends `request` through the C entry point "vetra_dt_execute" of the built
// plug-in and releases the answer with "vetra_dt_free"; `code` gets the
// result code. Throws std::runtime_error on a negative code or an answer
// without its NUL.
std::string requestThroughC(const std::string& request, int* code = nullptr);
// Sends `request` and parses the answer.
nlohmann::json requestJson(const nlohmann::json& request, bool* ok = nullptr);

// The per-user folders and files below `home`, as the core library and the
// plug-in lay them out: the one place where the tests spell them.
boost::filesystem::path currentHome();
boost::filesystem::path vetraFolder(const boost::filesystem::path& home = currentHome());
// The file in which the core library keeps the settings of `module`.
boost::filesystem::path storedSettingsFile(const boost::filesystem::path& home = currentHome(),
                                           const std::string& module = "VetraDocumentTemplates");
// The plug-in's log file.
boost::filesystem::path logFile(const boost::filesystem::path& home = currentHome());

// Writes `content` to `file`, creating parent folders.
void writeFile(const boost::filesystem::path& file, const std::string& content);
// Copies the folder `from` with everything in it to `to`, which is made.
void copyTree(const boost::filesystem::path& from, const boost::filesystem::path& to);
// The whole content of `file`; empty when it cannot be read.
std::string readFile(const boost::filesystem::path& file);
// A descriptor of a file in memory that reads `bytes` from its start; the
// caller closes it. Throws when it cannot be made.
int memoryFileWith(const std::string& bytes);

}  // namespace Vetra::Test
