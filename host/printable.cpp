/*
 * Goes through bytes one UTF-8 sequence at a time, copying each whole or writing it as escapes.
 * sequenceAt() judges what starts at a position; where it finds no sequence, appendPrintable()
 * escapes a single byte and tries again at the next, so that valid text after a stray byte
 * survives.
 */
#include "host/printable.h"

namespace Vetra::Host {
namespace {

size_t sequenceAt(std::string_view s, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  if (c < 0x80) return 1;
  size_t length = 0;
  // Bounds of the second byte only. E0 and F0 raise the lower one to shut out overlong forms; ED
  // lowers the upper one against surrogates, F4 against values above U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Checked before the later bytes are read; a sequence cut off by the end counts as none.
  if (i + length > s.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

// `i` must be below s.size(), since the first byte is read unchecked.
size_t utf8Sequence(const std::string& s, size_t i) { return sequenceAt(s, i); }

std::string printable(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  appendPrintable(out, bytes);
  return out;
}

void appendPrintable(std::string& out, std::string_view bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  const auto escape = [&out](unsigned char u) {
    switch (u) {
      case '\t':
        out += "\\t";
        return;
      case '\n':
        out += "\\n";
        return;
      case '\r':
        out += "\\r";
        return;
      default:
        out += "\\x";
        out += kHex[u >> 4];
        out += kHex[u & 15];
    }
  };
  // Most names are printable ASCII, which stays as it is: copied in one piece.
  size_t plain = 0;
  while (plain < bytes.size() && bytes[plain] >= 0x20 && bytes[plain] < 0x7F) ++plain;
  out.append(bytes.data(), plain);
  for (size_t i = plain; i < bytes.size();) {
    const size_t length = sequenceAt(bytes, i);
    const auto u = static_cast<unsigned char>(bytes[i]);
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8; U+0085 comes out as "\xC2\x85".
    const bool control =
        (length == 1 && (u < 0x20 || u == 0x7F)) ||
        (length == 2 && u == 0xC2 && static_cast<unsigned char>(bytes[i + 1]) < 0xA0);
    if (length == 0 || control) {
      for (size_t k = 0; k < (length == 0 ? 1 : length); ++k)
        escape(static_cast<unsigned char>(bytes[i + k]));
      i += length == 0 ? 1 : length;
    } else {
      out.append(bytes.data() + i, length);
      i += length;
    }
  }
}

}  // namespace Vetra::Host
