// PluginSession: the plug-in loaded the way the editor loads it, through
// Boost.DLL's import_alias of "createRequestBuffer" and
// "VetraExecuteJsonRequest". The library stays loaded while the session or
// any plug-in object made through it lives.
#pragma once

#include <boost/dll/shared_library.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>
#include <functional>
#include <string>

#include "vetra/plugin_api.h"

namespace Vetra::Host {

class PluginSession {
 public:
  // Loads the library at `library`. Throws boost::system::system_error when
  // it cannot be loaded or lacks one of the aliases.
  explicit PluginSession(const boost::filesystem::path& library);

  // A new plug-in object; holding it keeps the library loaded.
  boost::shared_ptr<DocumentTemplate::VetraPluginApi> createObject() const;

  // Sends `request` through a plug-in object and returns its answer; `ok`
  // gets the request's result.
  std::string request(const std::string& request, bool& ok) const;

  // Sends `request` through "VetraExecuteJsonRequest" with `answer` as the
  // answer buffer; returns the request's result.
  bool executeJson(const std::string& request, std::string& answer) const;

 private:
  boost::shared_ptr<boost::dll::shared_library> library_;
  std::function<DocumentTemplate::CreateRequestBufferFn> create_;
  std::function<DocumentTemplate::ExecuteJsonRequestFn> execute_;
};

// The plug-in built or installed beside the host tool, in the modules folder
// of the same prefix: <folder of the executable>/../<modules folder>/
// libVetraDocumentTemplate.so (the modules folder as configured, by default
// lib/<multi-arch triplet>/VetraModules).
boost::filesystem::path defaultPluginPath();

}  // namespace Vetra::Host
