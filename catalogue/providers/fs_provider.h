// FSProvider: the templates of a folder on disk, filed under categories that
// follow its sub-folders. One provider serves one request on one thread.
#pragma once

#include <boost/filesystem/path.hpp>

#include "catalogue/picture_store.h"
#include "catalogue/providers/data_provider.h"
#include "catalogue/template_tree_text.h"

namespace Vetra::DocumentTemplate::Providers {

class FSProvider final : public IDataProvider {
 public:
  // Stores `root`; creates the folder with its parents when nothing exists
  // there. Throws the file-system library's error when the status query or
  // the creation fails (an empty path among them).
  explicit FSProvider(const boost::filesystem::path& root);
  ~FSProvider() override;

  // Walks rootPath depth first in the system's listing order (folders denied
  // by permissions, the root among them, are walked as empty; links are
  // listed but not followed) and files every template that the filter
  // selects by the lower-cased last four characters of its name: directly in
  // rootPath to `list` itself, else under its category path (the folder
  // names below rootPath joined by "/", whatever separators end rootPath's
  // text). Neither clears `list` nor sets its category. Returns true; throws
  // boost::filesystem::filesystem_error on any other failure of the walk, of
  // a preview's status or of its read, with the templates found so far left
  // in `list`: among them a folder that may be listed but not searched,
  // which fails at its first entry (a template at its preview's status).
  bool getAllTemplates(TemplateUnitList& list, const SearchFilter& filter,
                       bool imageAsBase64) override;
  // The same walk, with the templates written to `text` as the JSON text of
  // the tree that the call above would build, byte for byte (see
  // TemplateTreeText), and with images each preview's bytes going to
  // `pictures`, read (on its threads) before this returns, to be encoded
  // straight into their places in the answer. The previews beyond the
  // answer's budget of picture text (Listing::kPictureTextBudget) are left
  // out of `pictures`, which counts them: their image is the prefix alone.
  bool getAllTemplates(TemplateTreeText& text, const SearchFilter& filter, bool imageAsBase64,
                       PictureStore& pictures);
  // Uncalled; a folder is always "connected" and needs no update.
  bool connected() override { return true; }
  bool update() override { return true; }

 private:
  boost::filesystem::path rootPath;
};

}  // namespace Vetra::DocumentTemplate::Providers
