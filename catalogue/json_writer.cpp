#include "catalogue/json_writer.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "core/base64.h"

namespace Vetra::DocumentTemplate {
namespace {

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighBits = 0x8080808080808080ULL;

// True when one of the eight bytes of `word` is a control character, a
// double quote, a backslash or a byte beyond ASCII.
inline bool needsEscape(uint64_t word) {
  const uint64_t quote = word ^ (kOnes * '"');
  const uint64_t backslash = word ^ (kOnes * '\\');
  const uint64_t special = (word - kOnes * 0x20) | (quote - kOnes) | (backslash - kOnes);
  return ((special & ~word) | word) & kHighBits;
}

inline bool needsEscape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\' || c >= 0x80; }

// Whether a JSON string holds `text` as it stands, eight bytes at a time.
bool isPlain(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  for (; end - p >= 8; p += 8) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if (needsEscape(word)) return false;
  }
  for (; p < end; ++p) {
    if (needsEscape(static_cast<unsigned char>(*p))) return false;
  }
  return true;
}

// Appends the Base64 text of `bytes` between double quotes.
void appendBase64String(std::string& out, const std::string& bytes) {
  const size_t start = out.size();
  out.resize(start + Core::base64::encodedSize(bytes.size()) + 2);
  char* text = &out[start];
  *text++ = '"';
  text += Core::base64::encode(bytes.data(), bytes.size(), text);
  *text = '"';
}

// {"category":"...","subcategory":[
void openCategory(std::string& out, const TemplateUnitList& node) {
  out += "{\"category\":";
  appendBase64String(out, node.category);
  out += ",\"subcategory\":[";
}

// The image's text, and room for the Base64 text of its picture when
// `pictures` holds one for it.
void appendImage(std::string& out, const TemplateUnitList& node, size_t index,
                 PictureStore* pictures) {
  const std::string& image = node.templates[index].image;
  const size_t id = pictures ? pictures->find(node, index) : PictureStore::npos;
  appendPlainString(out, image);
  if (id == PictureStore::npos) return;
  out.pop_back();  // the picture's text comes before the closing quote
  // Room first, then the place: the picture may be encoded into it at once.
  const size_t offset = out.size();
  out.resize(offset + pictures->encodedSize(id));
  pictures->place(id, offset);
  out += '"';
}

// ],"templates":[{"image":"...","title":"...","url":"..."},...]}
void closeCategory(std::string& out, const TemplateUnitList& node, PictureStore* pictures) {
  out += "],\"templates\":[";
  for (size_t index = 0; index < node.templates.size(); ++index) {
    const TemplateUnit& unit = node.templates[index];
    out += index == 0 ? "{\"image\":" : ",{\"image\":";
    appendImage(out, node, index, pictures);
    out += ",\"title\":";
    appendBase64String(out, unit.title);
    out += ",\"url\":";
    appendPlainString(out, unit.url);
    out += '}';
  }
  out += "]}";
}

size_t categorySize(const TemplateUnitList& node, const PictureStore* pictures) {
  // {"category":"","subcategory":[],"templates":[]}
  size_t size = 47 + Core::base64::encodedSize(node.category.size());
  for (size_t index = 0; index < node.templates.size(); ++index) {
    const TemplateUnit& unit = node.templates[index];
    // {"image":"","title":"","url":""}
    size += 32 + unit.image.size() + Core::base64::encodedSize(unit.title.size()) + unit.url.size();
    const size_t id = pictures ? pictures->find(node, index) : PictureStore::npos;
    if (id != PictureStore::npos) size += pictures->encodedSize(id);
  }
  // The commas between the elements of each array.
  if (!node.subcategory.empty()) size += node.subcategory.size() - 1;
  if (!node.templates.empty()) size += node.templates.size() - 1;
  return size;
}

// A category whose children are being written: the next one is `next`.
struct Frame {
  const TemplateUnitList* node;
  size_t next;
};

}  // namespace

void appendPlainString(std::string& out, std::string_view text) {
  if (!isPlain(text))
    throw std::logic_error("listing text that is not Base64 text: it would need escaping");
  out += '"';
  out.append(text.data(), text.size());
  out += '"';
}

void appendJsonTemplateTree(std::string& out, const TemplateUnitList& list,
                            PictureStore* pictures) {
  std::vector<Frame> path;
  openCategory(out, list);
  path.push_back({&list, 0});
  while (!path.empty()) {
    Frame& frame = path.back();
    if (frame.next == frame.node->subcategory.size()) {
      closeCategory(out, *frame.node, pictures);
      path.pop_back();
      continue;
    }
    if (frame.next > 0) out += ',';
    const TemplateUnitList& child = *frame.node->subcategory[frame.next++];
    openCategory(out, child);
    path.push_back({&child, 0});
  }
}

size_t jsonTemplateTreeSize(const TemplateUnitList& list, const PictureStore* pictures) {
  size_t size = 0;
  std::vector<const TemplateUnitList*> pending{&list};
  while (!pending.empty()) {
    const TemplateUnitList* node = pending.back();
    pending.pop_back();
    size += categorySize(*node, pictures);
    for (const auto& child : node->subcategory) pending.push_back(child.get());
  }
  return size;
}

}  // namespace Vetra::DocumentTemplate
