#include "core/fstools.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/system/error_code.hpp>
#include <cerrno>
#include <utility>

#include "core/base64.h"
#include "logging/logger.h"
#include "vetra/listing_format.h"

namespace fs = boost::filesystem;

namespace Vetra::Core::fstools {
namespace {

using Listing::kMaxFileBytes;

[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path,
                             boost::system::error_code(error, boost::system::system_category()));
}

// What the size query of the file-system library raises for an entry that is
// not a regular file (a folder, a FIFO, a device).
[[noreturn]] void failNotRegular(const fs::path& path) {
  fail("boost::filesystem::file_size", path, EPERM);
}

}  // namespace

size_t descriptorShare(size_t most) {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return most;
  return std::min<size_t>(most, limit.rlim_cur / 4);
}

size_t readOpenFile(int fd, char* bytes, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = read(fd, bytes + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the end, or an error that ends the content there
    got += static_cast<size_t>(n);
  }
  return got;
}

bool readFileAsBase64(const fs::path& path, std::string& out) {
  std::string text;
  if (!readFileAsBase64(AT_FDCWD, path.c_str(), path, text, nullptr)) return false;
  // Replaces the content of `out`; taking over the buffer spares copying a
  // text of possibly megabytes once more.
  out = std::move(text);
  return true;
}

bool readFileAsBase64(int folder, const char* name, const fs::path& path, std::string& out,
                      bool* absent) {
  std::uintmax_t size = 0;
  const int fd = openPictureFile(folder, name, path, absent, size);
  if (fd < 0) return false;
  std::string bytes(static_cast<size_t>(size), '\0');
  bytes.resize(readOpenFile(fd, bytes.data(), bytes.size()));
  close(fd);
  const size_t start = out.size();
  out.resize(start + base64::encodedSize(bytes.size()));
  base64::encode(bytes.data(), bytes.size(), &out[start]);
  return true;
}

int openPictureFile(int folder, const char* name, const fs::path& path, bool* absent,
                    std::uintmax_t& size) {
  PictureOpening opening = openPicture(folder, name);
  return takePicture(opening, path, absent, size);
}

PictureOpening openPicture(int folder, const char* name, bool stopWithoutDescriptor) {
  using Outcome = PictureOpening::Outcome;
  PictureOpening opening;
  // One descriptor for the status and the read: opened without blocking, so
  // that a FIFO or a device put in place of the file cannot hold the request,
  // and judged by its own status, so that nothing swapped in between the two
  // steps is read.
  const int fd = openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat status;
  if (fd < 0) {
    if (stopWithoutDescriptor && (errno == EMFILE || errno == ENFILE)) return opening;
    // Tell the outcomes apart as the status query does.
    if (fstatat(folder, name, &status, 0) != 0) {
      opening.outcome = Outcome::StatusFailed;
      opening.error = errno;
    } else {
      opening.outcome = S_ISREG(status.st_mode) ? Outcome::Unopenable : Outcome::NotRegular;
    }
    return opening;
  }
  // The kind and size of what was opened, as the open left them known: the
  // kind of an open file never changes, and the size is as fresh as the
  // open made it, so a network share or FUSE is not asked once more.
  struct statx opened;
  if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_TYPE | STATX_SIZE, &opened) != 0) {
    opening.outcome = Outcome::SizeFailed;
    opening.error = errno;
  } else if (!S_ISREG(opened.stx_mode)) {
    opening.outcome = Outcome::NotRegular;
  } else {
    opening.size = static_cast<std::uintmax_t>(opened.stx_size);
    opening.outcome = opening.size > kMaxFileBytes ? Outcome::TooLarge : Outcome::Opened;
  }
  if (opening.outcome == Outcome::Opened) {
    opening.fd = fd;
  } else {
    close(fd);
  }
  return opening;
}

int takePicture(PictureOpening& opening, const fs::path& path, bool* absent, std::uintmax_t& size) {
  using Outcome = PictureOpening::Outcome;
  const int fd = std::exchange(opening.fd, -1);
  switch (opening.outcome) {
    case Outcome::StatusFailed:
      if (opening.error != ENOENT && opening.error != ENOTDIR) {
        if (!absent) LOGV << "[F] readFileAsBase64: " << path.string();
        fail("boost::filesystem::status", path, opening.error);
      }
      if (absent) {
        *absent = true;
        return -1;
      }
      LOGV << "[F] readFileAsBase64: " << path.string();
      LOGE << "File not found: " << path;
      return -1;
    case Outcome::NoDescriptor:  // not made: taken as the open's failure
    case Outcome::Unopenable:
      LOGV << "[F] readFileAsBase64: " << path.string();
      LOGE << "Open file: " << path << " error";
      return -1;
    case Outcome::NotRegular:
      LOGV << "[F] readFileAsBase64: " << path.string();
      failNotRegular(path);
    case Outcome::SizeFailed:
      LOGV << "[F] readFileAsBase64: " << path.string();
      fail("boost::filesystem::file_size", path, opening.error);
    case Outcome::TooLarge:
      LOGV << "[F] readFileAsBase64: " << path.string();
      LOGE << "File too large: " << path << " has " << opening.size << " bytes, more than the "
           << kMaxFileBytes << " a picture may have";
      return -1;
    case Outcome::Opened:
      break;
  }
  LOGV << "[F] readFileAsBase64: " << path.string();
  size = opening.size;
  return fd;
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
