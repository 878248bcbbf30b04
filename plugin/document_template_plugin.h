// DocumentTemplatePlugin: the plug-in object behind VetraPluginApi. It holds
// only the answer of its last request; all other state is process-wide.
// Nothing of the class is exported: the host reaches it through
// createRequestBuffer and the virtual operations of VetraPluginApi.
#pragma once

#include <string>

#include "vetra/plugin_api.h"

namespace Vetra::DocumentTemplate {

class DocumentTemplatePlugin final : public VetraPluginApi {
 public:
  // A new object with an empty result, made with its reference count in one
  // allocation.
  static boost::shared_ptr<VetraPluginApi> create();

  ~DocumentTemplatePlugin() override;
  bool executeRequest(const char* request, uint64_t length) override;
  uint64_t getResultLength() override;
  const char* getResultString() override;

 private:
  std::string result;
};

}  // namespace Vetra::DocumentTemplate
