#include "catalogue/providers/listing_writer.h"

#include <unistd.h>

#include "catalogue/providers/folder_reader.h"
#include "vetra/listing_format.h"

namespace Vetra::DocumentTemplate::Providers {

void ListingWriter::start(const std::string& folderText) {
  // The texts that the templates' paths start with, as written by name:
  // below the templates folder, each folder's name and "/" follow.
  if (!pictures_) text_.setFolderText(folderText, folderOf(folderText + "x"));
  levels_.clear();
  names_.clear();
  levels_.push_back({TemplateTreeText::kRoot, false, 0, 0});
}

void ListingWriter::enterFolder(std::string_view name) {
  levels_.push_back({kNoCategory, false, names_.size(), name.size()});
  names_.append(name.data(), name.size());
}

void ListingWriter::leaveFolder() {
  names_.resize(levels_.back().name);
  levels_.pop_back();
}

// The category of the current folder, made (with those on the way to it)
// at its first template.
size_t ListingWriter::currentCategory() {
  size_t known = levels_.size() - 1;
  while (levels_[known].category == kNoCategory) --known;  // the templates folder has one
  for (size_t i = known + 1; i < levels_.size(); ++i)
    levels_[i].category =
        text_.addCategory(levels_[i - 1].category,
                          std::string_view(names_.data() + levels_[i].name, levels_[i].nameLength));
  return levels_.back().category;
}

void ListingWriter::addNamed(std::string_view name, size_t stemLength, bool picture) {
  text_.addNamedTemplate(currentCategory(), name, stemLength, picture);
}

void ListingWriter::addWithPicture(std::string_view stem, std::string_view path, size_t templates,
                                   int pictureFd, bool absent, size_t size) {
  try {
    const size_t category = currentCategory();
    Level& level = levels_.back();
    if (!level.reserved) {
      level.reserved = true;
      text_.reserveForTemplates(category, templates, path.size());
    }
    text_.beginTemplate(category);
    if (!absent) text_.appendImageText(category, Listing::kDataUriPrefix);
    // The store takes the descriptor, and closes it also when it throws; a
    // picture beyond the answer's budget stays the prefix alone.
    if (pictureFd >= 0) {
      const int fd = pictureFd;
      pictureFd = -1;
      const size_t id = pictures_->add(fd, size);
      if (id != PictureStore::npos) text_.appendImagePicture(category, id);
    }
    text_.endTemplate(category, stem, path);
  } catch (...) {
    if (pictureFd >= 0) close(pictureFd);
    throw;
  }
}

}  // namespace Vetra::DocumentTemplate::Providers
