#include "core/fstools.h"

#include <boost/filesystem/operations.hpp>
#include <fstream>
#include <memory>

#include "core/base64.h"
#include "core/large_buffer.h"
#include "logging/logger.h"

namespace fs = boost::filesystem;

namespace Vetra::Core::fstools {
namespace {

constexpr std::streamsize kReadBlockSize = 4096;
constexpr size_t kEncodedBlockSize = 8192;
static_assert(base64::StreamEncoder::encodedChunkBound(kReadBlockSize) <= kEncodedBlockSize);

// The file stream's own buffer. Larger than a block, so that reading a big
// file block by block costs one system call per buffer and not per block.
constexpr size_t kStreamBufferSize = 64 * 1024;

}  // namespace

bool readFileAsBase64(const fs::path& path, std::string& out) {
  LOGV << "[F] readFileAsBase64: " << path.string();
  if (!fs::exists(fs::status(path))) {
    LOGE << "File not found: " << path;
    return false;
  }
  // Throws for a folder or anything else that has no size.
  const uintmax_t size = fs::file_size(path);
  std::string text;
  text.reserve(static_cast<size_t>(size) * 2);
  adviseHugePages(text.data(), text.capacity());

  base64::StreamEncoder encoder;
  const std::unique_ptr<char[]> streamBuffer(new char[kStreamBufferSize]);
  std::ifstream file;
  file.rdbuf()->pubsetbuf(streamBuffer.get(), kStreamBufferSize);
  file.open(path.string(), std::ios::binary);
  if (!file.is_open()) {
    LOGE << "Open file: " << path << " error";
    return false;
  }

  char block[kReadBlockSize];
  char encoded[kEncodedBlockSize];
  while (file) {
    file.read(block, kReadBlockSize);
    const std::streamsize got = file.gcount();
    if (got <= 0) break;
    text.append(encoded, encoder.encode(block, static_cast<size_t>(got), encoded));
  }
  text.append(encoded, encoder.finish(encoded));
  // Replaces the content of `out`; taking over the buffer spares copying a
  // text of possibly many megabytes once more.
  out = std::move(text);
  return true;
}

bool saveFileFromBase64(const fs::path& path, const std::string& text) {
  LOGV << "[F] saveFileFromBase64: " << path.string();
  std::string bytes(text.size(), '\0');
  // A bare file name has no folder part: it goes into the current folder.
  const fs::path folder = path.parent_path();
  if (!folder.empty() && !fs::exists(folder)) fs::create_directories(folder);

  std::ofstream file(path.string(), std::ios::binary | std::ios::trunc);
  if (!file.is_open()) {
    LOGE << "Open file: " << path << " error";
    return false;
  }
  const size_t size = base64::decode(text.data(), text.size(), bytes.data());
  file.write(bytes.data(), static_cast<std::streamsize>(size));
  return true;
}

}  // namespace Vetra::Core::fstools
