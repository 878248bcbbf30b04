#include "plugin/document_template_plugin.h"

#include <boost/dll/alias.hpp>
#include <boost/make_shared.hpp>

#include "plugin/dispatcher.h"

namespace Vetra::DocumentTemplate {

boost::shared_ptr<VetraPluginApi> DocumentTemplatePlugin::create() {
  return boost::make_shared<DocumentTemplatePlugin>();
}

DocumentTemplatePlugin::~DocumentTemplatePlugin() = default;

bool DocumentTemplatePlugin::executeRequest(const char* request, uint64_t length) {
  // An answer must never belong to an earlier request, so the buffer starts
  // empty; a request that writes no answer then gets "Nothing for do.".
  result.clear();
  try {
    return executeJson(std::string(request ? request : "", request ? length : 0), result);
  } catch (...) {
    // Copying the request can run out of memory; nothing may reach the host.
    return false;
  }
}

uint64_t DocumentTemplatePlugin::getResultLength() { return result.size(); }

const char* DocumentTemplatePlugin::getResultString() { return result.c_str(); }

}  // namespace Vetra::DocumentTemplate

BOOST_DLL_ALIAS(Vetra::DocumentTemplate::DocumentTemplatePlugin::create, createRequestBuffer)
BOOST_DLL_ALIAS(executeJson, VetraExecuteJsonRequest)
