#include "core/fstools.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <cerrno>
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

  // The bytes go to a hidden temporary file beside `path`, which replaces
  // `path` only once they are all written: a full disk or a write error
  // leaves no empty or partial file, so that the next caller that finds the
  // file missing tries again.
  // An existing file that may not be written stays as it is, although the
  // folder would let it be replaced.
  const auto cannotOpen = [&path] {
    LOGE << "Open file: " << path << " error";
    return false;
  };
  if (::access(path.c_str(), W_OK) != 0 && errno != ENOENT) return cannotOpen();
  fs::path temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
    temporary = folder / fs::unique_path("." + path.filename().string() + ".tmp-%%%%%%%%");
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return cannotOpen();
  const size_t size = base64::decode(text.data(), text.size(), bytes.data());
  bool written = true;
  for (size_t done = 0; written && done < size;) {
    const ssize_t n = ::write(fd, bytes.data() + done, size - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      written = false;
    }
  }
  written = ::fsync(fd) == 0 && written;
  written = ::close(fd) == 0 && written;
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    LOGE << "Write file: " << path << " error";
    return false;
  }
  return true;
}

}  // namespace Vetra::Core::fstools
