// ListingWriter: a walk's templates written into the listing's text as the
// walk meets them: the categories on the way to a folder made at its first
// template (a folder without one makes none), each template's text, and
// with pictures each preview handed to the picture store, whose bytes are
// encoded later straight into their place in the answer. One writer serves
// one walk on one thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/picture_store.h"
#include "catalogue/template_tree_text.h"

namespace Vetra::DocumentTemplate::Providers {

class ListingWriter {
 public:
  // Writes to `text`; with images (`pictures` not null) the previews'
  // bytes go to `pictures`.
  ListingWriter(TemplateTreeText& text, PictureStore* pictures)
      : text_(text), pictures_(pictures) {}

  // The templates folder, whose text (as given, with "/" at its end) the
  // paths of its templates start with.
  void start(const std::string& folderText);
  // One folder deeper, named `name`; and back.
  void enterFolder(std::string_view name);
  void leaveFolder();

  // Without images: a template of the current folder kept as its file
  // `name` until the answer is written; its title is the first `stemLength`
  // bytes, and with `picture` its image the path of its preview.
  void addNamed(std::string_view name, size_t stemLength, bool picture);
  // With images: a template of the current folder (which holds `templates`
  // in all) titled `stem` at `path`. `absent`: it has no preview (empty
  // image); else the image is the data prefix and, when `pictureFd` is open
  // (which the writer then owns, and closes also when it throws), the
  // `size` bytes read from it.
  void addWithPicture(std::string_view stem, std::string_view path, size_t templates, int pictureFd,
                      bool absent, size_t size);

 private:
  static constexpr size_t kNoCategory = static_cast<size_t>(-1);
  struct Level {
    size_t category = kNoCategory;
    bool reserved = false;  // room for its templates' text asked for
    size_t name = 0;        // its name in names_
    size_t nameLength = 0;
  };

  size_t currentCategory();

  TemplateTreeText& text_;
  PictureStore* const pictures_;
  std::vector<Level> levels_;
  std::string names_;
};

}  // namespace Vetra::DocumentTemplate::Providers
