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

  // Walks rootPath (folders denied by permissions are walked as empty, links
  // to folders are not followed) and files every selected template. Returns
  // true; throws the file-system library's error on any other failure, with
  // the templates found so far left in `list`.
  bool getAllTemplates(TemplateUnitList& list, const SearchFilter& filter,
                       bool imageAsBase64) override;
  bool connected() override { return true; }
  bool update() override { return true; }

 private:
  boost::filesystem::path rootPath;
};

}  // namespace Vetra::DocumentTemplate::Providers
