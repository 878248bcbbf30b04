#include "plugin/document_template_plugin.h"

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
  return executeJsonBytes(request, length, result);
}

uint64_t DocumentTemplatePlugin::getResultLength() { return result.size(); }

const char* DocumentTemplatePlugin::getResultString() { return result.c_str(); }

}  // namespace Vetra::DocumentTemplate
