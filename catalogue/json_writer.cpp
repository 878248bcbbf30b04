#include "catalogue/json_writer.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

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

}  // namespace

void appendPlainString(std::string& out, std::string_view text) {
  if (!isPlain(text))
    throw std::logic_error("listing text that is not Base64 text: it would need escaping");
  out += '"';
  out.append(text.data(), text.size());
  out += '"';
}

}  // namespace Vetra::DocumentTemplate
