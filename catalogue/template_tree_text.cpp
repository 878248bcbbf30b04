#include "catalogue/template_tree_text.h"

#include "core/base64.h"
#include "core/large_buffer.h"

namespace Vetra::DocumentTemplate {
namespace {

// From this size on a category's text is worth building the answer in.
constexpr size_t kInPlaceFrom = size_t{2} << 20;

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

size_t TemplateTreeText::size(const PictureStore* pictures) const {
  size_t size = 0;
  for (const Category& category : categories_) {
    // {"category":"","subcategory":[],"templates":[]} and the commas
    // between the children
    size += 47 + Core::base64::encodedSize(category.name.size()) + category.templates.size();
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
                                       PictureStore* pictures) const {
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
  // The categories on the way down, each with its next child to write.
  std::vector<std::pair<size_t, size_t>> path;
  open(*text, categories_[kRoot]);
  path.emplace_back(kRoot, 0);
  while (!path.empty()) {
    const auto [index, next] = path.back();
    const Category& category = categories_[index];
    if (next == category.children.size()) {
      // ],"templates":[...]}
      *text += "],\"templates\":[";
      if (index == hole) {
        text = afterHole;
      } else {
        appendTemplates(*text, category, pictures);
      }
      *text += "]}";
      path.pop_back();
      continue;
    }
    if (next > 0) *text += ',';
    ++path.back().second;
    const size_t child = category.children[next];
    open(*text, categories_[child]);
    path.emplace_back(child, 0);
  }
}

void TemplateTreeText::appendTo(std::string& out, PictureStore* pictures) const {
  write(out, pictures, categories_.size(), nullptr);
}

bool TemplateTreeText::takeAsText(std::string& out, std::string_view before,
                                  std::string_view after) {
  size_t largest = kRoot;
  for (size_t i = 0; i < categories_.size(); ++i) {
    if (!categories_[i].pictures.empty()) return false;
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
