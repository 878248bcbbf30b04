#include "catalogue/json_writer.h"

#include <cstdint>
#include <cstring>

#include "core/base64.h"

namespace Vetra::DocumentTemplate {
namespace {

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighBits = 0x8080808080808080ULL;

// True when one of the eight bytes of `word` needs a closer look: a control
// character, a quotation mark, a backslash or a byte beyond ASCII.
inline bool needsCare(uint64_t word) {
  const uint64_t quote = word ^ (kOnes * '"');
  const uint64_t backslash = word ^ (kOnes * '\\');
  const uint64_t special = (word - kOnes * 0x20) | (quote - kOnes) | (backslash - kOnes);
  return ((special & ~word) | word) & kHighBits;
}

// The length of the well-formed UTF-8 sequence at `p` (which holds a byte
// beyond ASCII), or 0 when it is not one: overlong forms, surrogates and
// code points beyond U+10FFFF are refused, as the JSON library refuses them.
size_t utf8SequenceLength(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = *p;
  const size_t left = static_cast<size_t>(end - p);
  auto continuation = [&](size_t i, unsigned char low, unsigned char high) {
    return i < left && p[i] >= low && p[i] <= high;
  };
  if (c >= 0xC2 && c <= 0xDF) return continuation(1, 0x80, 0xBF) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    const unsigned char low = c == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = c == 0xED ? 0x9F : 0xBF;
    return continuation(1, low, high) && continuation(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    const unsigned char low = c == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = c == 0xF4 ? 0x8F : 0xBF;
    return continuation(1, low, high) && continuation(2, 0x80, 0xBF) && continuation(3, 0x80, 0xBF)
               ? 4
               : 0;
  }
  return 0;
}

void appendEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default: {
      static constexpr char kHex[] = "0123456789abcdef";
      const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      out.append(escape, sizeof escape);
    }
  }
}

// Appends the Base64 text of `bytes` as a JSON string (no escaping needed).
void appendBase64String(std::string& out, const std::string& bytes) {
  using Core::base64::StreamEncoder;
  const size_t start = out.size();
  out.resize(start + 1 + StreamEncoder::encodedChunkBound(bytes.size()) + 4 + 1);
  char* text = &out[start];
  *text++ = '"';
  StreamEncoder encoder;
  text += encoder.encode(bytes.data(), bytes.size(), text);
  text += encoder.finish(text);
  *text++ = '"';
  out.resize(static_cast<size_t>(text - out.data()));
}

size_t base64Size(size_t bytes) { return (bytes + 2) / 3 * 4; }

}  // namespace

bool appendJsonString(std::string& out, std::string_view text) {
  out += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* const end = p + text.size();
  const unsigned char* run = p;  // start of the bytes not yet appended
  while (p < end) {
    if (end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, sizeof word);
      if (!needsCare(word)) {
        p += 8;
        continue;
      }
    }
    const unsigned char c = *p;
    if (c >= 0x80) {
      const size_t length = utf8SequenceLength(p, end);
      if (length == 0) return false;
      p += length;
    } else if (c < 0x20 || c == '"' || c == '\\') {
      out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
      appendEscape(out, c);
      run = ++p;
    } else {
      ++p;
    }
  }
  out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(end - run));
  out += '"';
  return true;
}

bool appendJsonTemplateTree(std::string& out, const TemplateUnitList& list) {
  out += "{\"category\":";
  appendBase64String(out, list.category);
  out += ",\"subcategory\":[";
  bool first = true;
  for (const auto& child : list.subcategory) {
    if (!first) out += ',';
    first = false;
    if (!appendJsonTemplateTree(out, *child)) return false;
  }
  out += "],\"templates\":[";
  first = true;
  for (const TemplateUnit& unit : list.templates) {
    out += first ? "{\"image\":" : ",{\"image\":";
    first = false;
    if (!appendJsonString(out, unit.image)) return false;
    out += ",\"title\":";
    appendBase64String(out, unit.title);
    out += ",\"url\":";
    if (!appendJsonString(out, unit.url)) return false;
    out += '}';
  }
  out += "]}";
  return true;
}

size_t jsonTemplateTreeSize(const TemplateUnitList& list) {
  // {"category":"","subcategory":[],"templates":[]}
  size_t size = 47 + base64Size(list.category.size());
  for (const auto& child : list.subcategory) size += jsonTemplateTreeSize(*child);
  for (const TemplateUnit& unit : list.templates) {
    // {"image":"","title":"","url":""}
    size += 32 + unit.image.size() + base64Size(unit.title.size()) + unit.url.size();
  }
  // The commas between the elements of each array.
  if (!list.subcategory.empty()) size += list.subcategory.size() - 1;
  if (!list.templates.empty()) size += list.templates.size() - 1;
  return size;
}

}  // namespace Vetra::DocumentTemplate
