#include "catalogue/template_tree_text.h"

#include <stdexcept>

#include "core/base64.h"
#include "core/large_buffer.h"

namespace Vetra::DocumentTemplate {
namespace {

// From this size on a category's text is worth building the answer in.
constexpr size_t kInPlaceFrom = size_t{2} << 20;

// From this many templates in a folder, and this many bytes of their text,
// the text is given its room at once (from huge pages) rather than grown by
// copying.
constexpr size_t kReserveForTemplates = 1024;
constexpr size_t kReserveFrom = size_t{2} << 20;

// Makes `text` `bytes` characters longer without writing them: the room of
// a picture, which a thread of the store writes in full. resize would write
// every byte first, on the one writing thread: for an answer of hundreds of
// megabytes that took as long as reading and encoding all the pictures
// when the memory was fresh. C++17's string has no call for it (C++23 has
// resize_and_overwrite), so with the GNU library the string's own private
// member that sets the length (and the terminating NUL) is called, reached
// through an explicit instantiation, where access is not checked; elsewhere
// the bytes are written.
#if defined(__GLIBCXX__) && _GLIBCXX_USE_CXX11_ABI
void setLength(std::string& text, size_t length);
template <typename Member, Member member>
struct LengthSetter {
  friend void setLength(std::string& text, size_t length) { (text.*member)(length); }
};
template struct LengthSetter<void (std::string::*)(std::string::size_type),
                             &std::string::_M_set_length>;

void appendRoom(std::string& text, size_t bytes) {
  if (text.capacity() - text.size() >= bytes) {
    setLength(text, text.size() + bytes);
  } else {
    text.resize(text.size() + bytes);
  }
}
#else
void appendRoom(std::string& text, size_t bytes) { text.resize(text.size() + bytes); }
#endif

// Appends the Base64 text of `bytes` to `text`.
void appendBase64(std::string& text, std::string_view bytes) {
  const size_t start = text.size();
  text.resize(start + Core::base64::encodedSize(bytes.size()));
  Core::base64::encode(bytes.data(), bytes.size(), &text[start]);
}

}  // namespace

TemplateTreeText::TemplateTreeText() : categories_(1) {}

size_t TemplateTreeText::addCategory(size_t parent, std::string_view name) {
  categories_.emplace_back();
  categories_.back().name.assign(name.data(), name.size());
  const size_t index = categories_.size() - 1;
  categories_[parent].children.push_back(index);
  return index;
}

void TemplateTreeText::reserveTemplates(size_t category, size_t bytes) {
  std::string& text = categories_[category].templates;
  text.reserve(bytes);
  Core::adviseHugePages(text.data(), text.capacity());
}

void TemplateTreeText::reserveForTemplates(size_t category, size_t templates, size_t pathLength) {
  // A generous guess from this template's path for each of the folder's
  // templates: title, "url" and "image" about as long as its path's Base64
  // text. Only a folder of thousands asks (a few templates with very long
  // paths deep down do not), and room that is never written is never
  // backed by memory.
  const size_t guess = 64 + 3 * Core::base64::encodedSize(pathLength + 16);
  if (templates >= kReserveForTemplates && templates * guess >= kReserveFrom)
    reserveTemplates(category, templates * guess);
}

void TemplateTreeText::beginTemplate(size_t category) {
  std::string& text = categories_[category].templates;
  text += text.empty() ? "{\"image\":\"" : ",{\"image\":\"";
}

void TemplateTreeText::appendImageBase64(size_t category, std::string_view bytes) {
  appendBase64(categories_[category].templates, bytes);
}

void TemplateTreeText::appendImageText(size_t category, std::string_view text) {
  categories_[category].templates.append(text.data(), text.size());
}

void TemplateTreeText::appendImagePicture(size_t category, size_t id) {
  Category& entry = categories_[category];
  entry.pictures.emplace_back(entry.templates.size(), id);
}

void TemplateTreeText::endTemplate(size_t category, std::string_view title,
                                   std::string_view urlBytes) {
  std::string& text = categories_[category].templates;
  text += "\",\"title\":\"";
  appendBase64(text, title);
  text += "\",\"url\":\"";
  appendBase64(text, urlBytes);
  text += "\"}";
}

namespace {

constexpr size_t kNamedHeader = 5;  // name length, stem length, picture

size_t readLength(const char* at) {
  return static_cast<unsigned char>(at[0]) | static_cast<size_t>(static_cast<unsigned char>(at[1]))
                                                 << 8;
}

void writeLength(std::string& text, size_t length) {
  text += static_cast<char>(length & 0xFF);
  text += static_cast<char>(length >> 8);
}

// Calls `visit(name, stemLength, picture)` for each template added by name.
template <typename Visit>
void forEachNamed(const std::string& named, Visit&& visit) {
  for (size_t at = 0; at < named.size();) {
    const size_t length = readLength(named.data() + at);
    const size_t stem = readLength(named.data() + at + 2);
    const bool picture = named[at + 4] != 0;
    visit(std::string_view(named.data() + at + kNamedHeader, length), stem, picture);
    at += kNamedHeader + length;
  }
}

}  // namespace

void TemplateTreeText::setFolderText(std::string_view urlFolder, std::string_view pictureFolder) {
  urlFolder_.assign(urlFolder.data(), urlFolder.size());
  pictureFolder_.assign(pictureFolder.data(), pictureFolder.size());
}

void TemplateTreeText::addNamedTemplate(size_t category, std::string_view name, size_t stemLength,
                                        bool picture) {
  std::string& named = categories_[category].named;
  // A file name is at most 255 bytes on every file system the system has.
  if (name.size() > 0xFFFF) throw std::length_error("file name too long");
  writeLength(named, name.size());
  writeLength(named, stemLength);
  named += picture ? '\1' : '\0';
  named.append(name.data(), name.size());
}

// {"image":"...","title":"...","url":"..."} with a comma between two.
size_t TemplateTreeText::namedSize(const Category& category, size_t urlFolder,
                                   size_t pictureFolder) {
  size_t size = 0;
  bool first = true;
  forEachNamed(category.named, [&](std::string_view name, size_t stem, bool picture) {
    size += (first ? 10 : 11) + 11 + 9 + 2 + Core::base64::encodedSize(stem) +
            Core::base64::encodedSize(urlFolder + name.size());
    if (picture) size += Core::base64::encodedSize(pictureFolder + stem + 4);
    first = false;
  });
  return size;
}

void TemplateTreeText::appendNamed(std::string& out, const Category& category,
                                   std::string_view urlFolder, std::string_view pictureFolder) {
  std::string path;
  bool first = true;
  forEachNamed(category.named, [&](std::string_view name, size_t stem, bool picture) {
    out += first ? "{\"image\":\"" : ",{\"image\":\"";
    first = false;
    const std::string_view title = name.substr(0, stem);
    if (picture) {
      path.assign(pictureFolder).append(title).append(".png");
      appendBase64(out, path);
    }
    out += "\",\"title\":\"";
    appendBase64(out, title);
    out += "\",\"url\":\"";
    path.assign(urlFolder).append(name);
    appendBase64(out, path);
    out += "\"}";
  });
}

size_t TemplateTreeText::size(const PictureStore* pictures) const {
  // The length of each category's "url" text: a child comes after its parent.
  std::vector<size_t> folders(categories_.size(), urlFolder_.size());
  size_t size = 0;
  for (size_t index = 0; index < categories_.size(); ++index) {
    const Category& category = categories_[index];
    for (const size_t child : category.children)
      folders[child] = folders[index] + categories_[child].name.size() + 1;
    // {"category":"","subcategory":[],"templates":[]} and the commas
    // between the children
    size += 47 + Core::base64::encodedSize(category.name.size()) + category.templates.size() +
            namedSize(category, folders[index],
                      index == kRoot ? pictureFolder_.size() : folders[index]);
    if (!category.children.empty()) size += category.children.size() - 1;
    if (pictures) {
      for (const auto& picture : category.pictures) size += pictures->encodedSize(picture.second);
    }
  }
  return size;
}

// {"category":"...","subcategory":[
void TemplateTreeText::open(std::string& out, const Category& category) const {
  out += "{\"category\":\"";
  appendBase64(out, category.name);
  out += "\",\"subcategory\":[";
}

// The category's templates, with room for each picture, placed as it is
// made: the picture may be encoded into it at once.
void TemplateTreeText::appendTemplates(std::string& out, const Category& category,
                                       PictureStore* pictures, std::string_view urlFolder,
                                       std::string_view pictureFolder) const {
  appendNamed(out, category, urlFolder, pictureFolder);
  size_t done = 0;
  for (const auto& [offset, id] : category.pictures) {
    out.append(category.templates.data() + done, offset - done);
    const size_t at = out.size();
    appendRoom(out, pictures->encodedSize(id));
    pictures->place(id, at);
    done = offset;
  }
  out.append(category.templates.data() + done, category.templates.size() - done);
}

void TemplateTreeText::write(std::string& out, PictureStore* pictures, size_t hole,
                             std::string* afterHole) const {
  std::string* text = &out;
  // The categories on the way down, each with its next child to write and
  // the length of its parent's "url" text.
  std::vector<std::pair<size_t, size_t>> path;
  std::vector<size_t> parentFolders;
  std::string folder = urlFolder_;
  open(*text, categories_[kRoot]);
  path.emplace_back(kRoot, 0);
  parentFolders.push_back(folder.size());
  while (!path.empty()) {
    const auto [index, next] = path.back();
    const Category& category = categories_[index];
    if (next == category.children.size()) {
      // ],"templates":[...]}
      *text += "],\"templates\":[";
      if (index == hole) {
        text = afterHole;
      } else {
        appendTemplates(*text, category, pictures, folder,
                        index == kRoot ? std::string_view(pictureFolder_) : folder);
      }
      *text += "]}";
      path.pop_back();
      folder.resize(parentFolders.back());
      parentFolders.pop_back();
      continue;
    }
    if (next > 0) *text += ',';
    ++path.back().second;
    const size_t child = category.children[next];
    open(*text, categories_[child]);
    path.emplace_back(child, 0);
    parentFolders.push_back(folder.size());
    folder.append(categories_[child].name).append(1, '/');
  }
}

void TemplateTreeText::appendTo(std::string& out, PictureStore* pictures) const {
  write(out, pictures, categories_.size(), nullptr);
}

bool TemplateTreeText::takeAsText(std::string& out, std::string_view before,
                                  std::string_view after) {
  size_t largest = kRoot;
  for (size_t i = 0; i < categories_.size(); ++i) {
    if (!categories_[i].pictures.empty() || !categories_[i].named.empty()) return false;
    if (categories_[i].templates.size() > categories_[largest].templates.size()) largest = i;
  }
  std::string& text = categories_[largest].templates;
  const size_t total = before.size() + size(nullptr) + after.size();
  if (text.size() < kInPlaceFrom || text.capacity() < total) return false;
  std::string head(before);
  std::string tail;
  write(head, nullptr, largest, &tail);
  tail.append(after.data(), after.size());
  text.insert(0, head);  // within its capacity: moved, not copied elsewhere
  text += tail;
  out.swap(text);
  text.clear();
  return true;
}

}  // namespace Vetra::DocumentTemplate
