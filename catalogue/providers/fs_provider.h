// FSProvider: the templates of a folder on disk, filed under categories that
// follow its sub-folders. One provider serves one request on one thread.
#pragma once

#include <boost/filesystem/path.hpp>

#include "catalogue/providers/data_provider.h"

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
  // listed but not followed) and writes every template that the filter
  // selects by the lower-cased last four characters of its name to `text`
  // (see TemplateTreeText): directly in rootPath to the root category, else
  // under its category path (the folder names below rootPath, whatever
  // separators end rootPath's text), the categories in the order the walk
  // reaches them. With images each preview's bytes go to `pictures`, read
  // (on its threads) before this returns, to be encoded straight into their
  // places in the answer; the previews beyond the answer's budget of
  // picture text (Listing::kPictureTextBudget) are left out of `pictures`,
  // which counts them: their image is the prefix alone. Returns true;
  // throws boost::filesystem::filesystem_error on any other failure of the
  // walk, of a preview's status or of its read: among them a folder that
  // may be listed but not searched, which fails at its first entry (a
  // template at its preview's status).
  bool getAllTemplates(TemplateTreeText& text, const SearchFilter& filter, bool imageAsBase64,
                       PictureStore& pictures) override;
  // Uncalled; a folder is always "connected" and needs no update.
  bool connected() override { return true; }
  bool update() override { return true; }

  // Fetches folders and previews ahead on threads on any file system, as it
  // does where every request is a round trip: lets the tests run the
  // threaded walk on a local disk, where trees can be as deep as they like.
  void fetchAheadEverywhere() { fetchAheadEverywhere_ = true; }

 private:
  boost::filesystem::path rootPath;
  bool fetchAheadEverywhere_ = false;
};

}  // namespace Vetra::DocumentTemplate::Providers
