// IDataProvider: an abstract source of templates that writes a listing.
#pragma once

#include "catalogue/picture_store.h"
#include "catalogue/template_tree_text.h"
#include "catalogue/template_unit.h"

namespace Vetra::DocumentTemplate::Providers {

class IDataProvider {
 public:
  virtual ~IDataProvider() = default;
  // Writes the templates of the kinds `filter` selects, filed under their
  // categories, to `text`; with `imageAsBase64` their previews' bytes go to
  // `pictures`. Returns true when the source was read completely; throws on
  // failure.
  virtual bool getAllTemplates(TemplateTreeText& text, const SearchFilter& filter,
                               bool imageAsBase64, PictureStore& pictures) = 0;
  // Whether the source can be reached, and a request to bring it up to
  // date. Nothing calls them: the plug-in's interface has always had them,
  // and the folder provider answers true to both and does nothing.
  virtual bool connected() = 0;
  virtual bool update() = 0;
};

}  // namespace Vetra::DocumentTemplate::Providers
