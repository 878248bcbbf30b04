// The JSON text of a listing's template tree, made while the folders are
// walked: each category's templates are written as text as they are found,
// so that no template ever exists as an object of its own, and the whole is
// put together once, into the answer, with the pictures of a PictureStore
// encoded into their places. The text is byte for byte the compact JSON
// form (to_json) of the tree that the same templates make: categories in
// the order made, each category's templates in the order added. A large tree is then a few buffers
// per category instead of several heap blocks per template that the writer and the tree's
// destruction would each visit again. One object serves one request on one
// thread; nothing in it recurses.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalogue/picture_store.h"

namespace Vetra::DocumentTemplate {

class TemplateTreeText {
 public:
  // The root category, whose name is the empty text; it always exists.
  static constexpr size_t kRoot = 0;

  TemplateTreeText();

  // Makes a category named `name` the last child of `parent`; its index.
  size_t addCategory(size_t parent, std::string_view name);

  // Room for `bytes` of `category`'s templates, asked for before its first
  // one when a folder holds very many: its text then needs not grow by
  // copying itself into ever larger fresh memory.
  void reserveTemplates(size_t category, size_t bytes);
  // The same for a folder's `templates` templates written with their images,
  // guessed from the first one's path of `pathLength` bytes, at its first
  // one: room is asked for only where a folder holds thousands.
  void reserveForTemplates(size_t category, size_t templates, size_t pathLength);

  // One template of `category`, written in three steps: begin, the image
  // (any of the image calls in any number, none for an empty image), end.
  void beginTemplate(size_t category);
  // Appends the Base64 text of `bytes` to the image.
  void appendImageBase64(size_t category, std::string_view bytes);
  // Appends `text`, plain text that a JSON string holds as it stands.
  void appendImageText(size_t category, std::string_view text);
  // The Base64 text of picture `id` of the store follows in the image.
  void appendImagePicture(size_t category, size_t id);
  // The template's title (written as its Base64 text) and the text whose
  // Base64 text is its "url".
  void endTemplate(size_t category, std::string_view title, std::string_view urlBytes);

  // The texts that the paths of the templates folder's own templates added
  // by name start with: that of their "url" and that of their picture. A
  // category below it has its parent's "url" text, its name and "/" for both.
  void setFolderText(std::string_view urlFolder, std::string_view pictureFolder);

  // One template of `category` that is kept as its file `name` alone until
  // the tree is written, for a listing without pictures: its title is the
  // first `stemLength` bytes of the name, its "url" the Base64 text of the
  // category's "url" text and the name, and (with `picture`) its image the
  // Base64 text of the category's picture text, the title and ".png". The
  // text is the one the other calls would write for the same template. A
  // category's templates are all added in one of the two ways.
  void addNamedTemplate(size_t category, std::string_view name, size_t stemLength, bool picture);

  // The exact length of what appendTo appends, with the pictures' sizes as
  // `pictures` holds them (none without a store).
  size_t size(const PictureStore* pictures) const;

  // Appends the tree's JSON text; each picture gets its room, which is
  // placed in `pictures` to be encoded there. `pictures` is needed when
  // a picture was added.
  void appendTo(std::string& out, PictureStore* pictures) const;

  // Makes `out` the text `before`, the tree's JSON text and `after`, built
  // inside the largest category's own text when the tree holds no picture
  // and that text is large and has room for all of it: the text then moves
  // up in place (into memory already backed) instead of being copied into
  // fresh memory, which takes as long again for a flat folder of 100,000
  // templates. The tree is left without that category's templates. False,
  // with nothing changed, when that cannot be done.
  bool takeAsText(std::string& out, std::string_view before, std::string_view after);

 private:
  struct Category {
    std::string name;
    std::vector<size_t> children;
    // {"image":"...","title":"...","url":"..."},... with the pictures left
    // out: each is at its offset in `templates`.
    std::string templates;
    std::vector<std::pair<size_t, size_t>> pictures;  // (offset, picture id)
    // The templates added by name: each its name's length and its stem's
    // (two bytes each), whether it has a picture (one byte), and its name.
    std::string named;
  };

  // The length of the text of the templates added by name to `category`,
  // whose "url" and picture texts are as long as given.
  static size_t namedSize(const Category& category, size_t urlFolder, size_t pictureFolder);
  static void appendNamed(std::string& out, const Category& category, std::string_view urlFolder,
                          std::string_view pictureFolder);

  void open(std::string& out, const Category& category) const;
  void appendTemplates(std::string& out, const Category& category, PictureStore* pictures,
                       std::string_view urlFolder, std::string_view pictureFolder) const;
  // Writes the tree to `out`, except that the templates of category `hole`
  // are left out and what follows them goes to `afterHole`.
  void write(std::string& out, PictureStore* pictures, size_t hole, std::string* afterHole) const;

  std::vector<Category> categories_;
  std::string urlFolder_;  // of the templates folder's templates added by name
  std::string pictureFolder_;
};

}  // namespace Vetra::DocumentTemplate
