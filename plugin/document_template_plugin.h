// DocumentTemplatePlugin: the plug-in object behind VetraPluginApi. It holds
// only the answer of its last request; all other state is process-wide.
#pragma once

#include <string>

#include "plugin/export.h"
#include "vetra/plugin_api.h"

namespace Vetra::DocumentTemplate {

class DocumentTemplatePlugin final : public VetraPluginApi {
 public:
  // A new object with an empty result, made with its reference count in one
  // allocation.
  VETRA_PLUGIN_EXPORT static boost::shared_ptr<VetraPluginApi> create();

  VETRA_PLUGIN_EXPORT ~DocumentTemplatePlugin() override;
  VETRA_PLUGIN_EXPORT bool executeRequest(const char* request, uint64_t length) override;
  VETRA_PLUGIN_EXPORT uint64_t getResultLength() override;
  VETRA_PLUGIN_EXPORT const char* getResultString() override;

 private:
  std::string result;
};

}  // namespace Vetra::DocumentTemplate
