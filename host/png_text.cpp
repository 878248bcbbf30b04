#include "host/png_text.h"

// Our own chunk code rather than libpng: libpng writes text chunks only while
// it encodes a whole picture, so marking a rendered preview through it would
// mean decoding and re-encoding every pixel. A text chunk is a length, a type,
// the bytes and a CRC (zlib's), inserted after IHDR; the pixels stay as made.

#include <zlib.h>

#include <cstdint>

namespace Vetra::Host {
namespace {

constexpr char kSignature[] = "\x89PNG\r\n\x1a\n";
constexpr size_t kSignatureSize = 8;
// Length, type, and the checksum after the data.
constexpr size_t kChunkOverhead = 12;

uint32_t readBigEndian(const std::string& bytes, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
}

void appendBigEndian(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// The checksum of a chunk: CRC-32 of its type and data.
uint32_t chunkCrc(const char* typeAndData, size_t size) {
  return static_cast<uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(typeAndData), static_cast<uInt>(size)));
}

bool keywordAllowed(const std::string& keyword) {
  if (keyword.empty() || keyword.size() > 79 || keyword.front() == ' ' || keyword.back() == ' ')
    return false;
  for (const char c : keyword) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || (u > 0x7E && u < 0xA1)) return false;
  }
  return true;
}

}  // namespace

bool isPng(const std::string& bytes) {
  return bytes.size() >= kSignatureSize + kChunkOverhead + 13 &&
         bytes.compare(0, kSignatureSize, kSignature, kSignatureSize) == 0 &&
         readBigEndian(bytes, kSignatureSize) == 13 &&
         bytes.compare(kSignatureSize + 4, 4, "IHDR") == 0;
}

bool addTextChunk(std::string& png, const std::string& keyword, const std::string& text) {
  if (!isPng(png) || !keywordAllowed(keyword)) return false;
  std::string chunk;
  appendBigEndian(chunk, static_cast<uint32_t>(keyword.size() + 1 + text.size()));
  chunk += "tEXt";
  chunk += keyword;
  chunk += '\0';
  chunk += text;
  appendBigEndian(chunk, chunkCrc(chunk.data() + 4, chunk.size() - 4));
  png.insert(kSignatureSize + kChunkOverhead + 13, chunk);
  return true;
}

bool hasTextChunk(const std::string& png, const std::string& keyword, const std::string& text) {
  if (!isPng(png)) return false;
  const std::string wanted = keyword + '\0' + text;
  for (size_t at = kSignatureSize; at + kChunkOverhead <= png.size();) {
    const uint32_t length = readBigEndian(png, at);
    if (length > png.size() - at - kChunkOverhead) return false;
    const std::string_view type(png.data() + at + 4, 4);
    if (type == "IEND") return false;
    if (type == "tEXt" && length == wanted.size() && png.compare(at + 8, length, wanted) == 0 &&
        readBigEndian(png, at + 8 + length) == chunkCrc(png.data() + at + 4, length + 4))
      return true;
    at += kChunkOverhead + length;
  }
  return false;
}

}  // namespace Vetra::Host
