// IDataProvider: an abstract source of templates that fills a template tree.
#pragma once

#include "catalogue/template_unit.h"

namespace Vetra::DocumentTemplate::Providers {

class IDataProvider {
 public:
  virtual ~IDataProvider() = default;
  // Appends the templates of the kinds `filter` selects to `list` and below
  // it. Returns true when the source was read completely; throws on failure.
  virtual bool getAllTemplates(TemplateUnitList& list, const SearchFilter& filter,
                               bool imageAsBase64) = 0;
  // Whether the source can be reached, and a request to bring it up to
  // date. Nothing calls them: the plug-in's interface has always had them,
  // and the folder provider answers true to both and does nothing.
  virtual bool connected() = 0;
  virtual bool update() = 0;
};

}  // namespace Vetra::DocumentTemplate::Providers
