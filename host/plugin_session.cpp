#include "host/plugin_session.h"

#include <boost/dll/import.hpp>
#include <boost/dll/runtime_symbol_info.hpp>
#include <boost/make_shared.hpp>

namespace Vetra::Host {
namespace {

// Owns a plug-in object together with the library that holds its code, so
// that the object is destroyed before the library can be unloaded.
struct ObjectHolder {
  boost::shared_ptr<boost::dll::shared_library> library;
  boost::shared_ptr<DocumentTemplate::VetraPluginApi> object;
  ~ObjectHolder() { object.reset(); }
};

}  // namespace

PluginSession::PluginSession(const boost::filesystem::path& library)
    : library_(boost::make_shared<boost::dll::shared_library>(
          library, boost::dll::load_mode::rtld_now | boost::dll::load_mode::rtld_local)) {
  // import_alias keeps its own reference to the library inside each function.
  create_ = boost::dll::import_alias<DocumentTemplate::CreateRequestBufferFn>(
      *library_, "createRequestBuffer");
  execute_ = boost::dll::import_alias<DocumentTemplate::ExecuteJsonRequestFn>(
      *library_, "VetraExecuteJsonRequest");
}

boost::shared_ptr<DocumentTemplate::VetraPluginApi> PluginSession::createObject() const {
  auto holder = boost::make_shared<ObjectHolder>();
  holder->library = library_;
  holder->object = create_();
  DocumentTemplate::VetraPluginApi* raw = holder->object.get();
  return boost::shared_ptr<DocumentTemplate::VetraPluginApi>(holder, raw);
}

std::string PluginSession::request(const std::string& request, bool& ok) const {
  auto object = createObject();
  ok = object->executeRequest(request.data(), request.size());
  return std::string(object->getResultString(), object->getResultLength());
}

bool PluginSession::executeJson(const std::string& request, std::string& answer) const {
  return execute_(request, answer);
}

boost::filesystem::path defaultPluginPath() {
  return (boost::dll::program_location().parent_path() / VETRA_MODULES_FROM_BIN /
          "libVetraDocumentTemplate.so")
      .lexically_normal();
}

}  // namespace Vetra::Host
