// The listing as the plug-in writes it, for the tests and benchmarks that
// call the provider directly: the walk into a TemplateTreeText and its text
// put together as the answer does (reserved in full first, the pictures
// encoded into their places on threads while it is written). They link the
// plug-in's modules.
#pragma once

#include <boost/filesystem/path.hpp>
#include <string>

#include "catalogue/picture_store.h"
#include "catalogue/providers/fs_provider.h"
#include "catalogue/template_tree_text.h"
#include "catalogue/template_unit.h"

namespace Vetra::Test {

// The text of `text`, with the pictures of `pictures` (read in full).
inline std::string writtenText(const DocumentTemplate::TemplateTreeText& text,
                               DocumentTemplate::PictureStore& pictures) {
  std::string out;
  const size_t size = text.size(&pictures);
  out.reserve(size);
  pictures.startEncoding(out.data(), size, 2);
  try {
    text.appendTo(out, &pictures);
  } catch (...) {
    pictures.finishEncoding();
    throw;
  }
  pictures.finishEncoding();
  return out;
}

// The "template_struct" text of the folder `root`, as FSProvider lists it
// (with `fetchAhead`, on threads whatever the file system).
inline std::string providerListing(
    const boost::filesystem::path& root,
    DocumentTemplate::DocumentTypes types = DocumentTemplate::DocumentTypes::All,
    bool images = false, bool fetchAhead = false) {
  DocumentTemplate::SearchFilter filter;
  filter.searchTypes = types;
  DocumentTemplate::TemplateTreeText text;
  DocumentTemplate::PictureStore pictures;
  DocumentTemplate::Providers::FSProvider provider(root);
  if (fetchAhead) provider.fetchAheadEverywhere();
  provider.getAllTemplates(text, filter, images, pictures);
  return writtenText(text, pictures);
}

}  // namespace Vetra::Test
