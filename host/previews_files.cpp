/*
 * Reads and writes whole files through plain descriptors, repeating reads and writes that a signal
 * interrupts, and resolves and compares paths. A preview is recognised by the mark in its PNG
 * bytes, which go through the same size-limited read as other files. Path containment is a
 * comparison of text alone, so both sides must have been resolved first.
 */
#include "host/previews_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cerrno>
#include <cstdlib>

#include "host/png_text.h"
#include "host/previews_job.h"

namespace Vetra::Host::Previews {

bool readFile(const fs::path& path, off_t limit, std::string& bytes, std::string& error,
              struct stat* status) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    error = "cannot open it: " + errnoText();
    return false;
  }
  // The checks use the open descriptor, not the path, so the file checked is the file read even if
  // the path is replaced meanwhile.
  struct stat info;
  bool ok = fstat(fd, &info) == 0;
  if (!ok) {
    error = "cannot open it: " + errnoText();
  } else if (!S_ISREG(info.st_mode)) {
    error = "not a regular file";
    ok = false;
  } else if (info.st_size > limit) {
    error = "larger than " + std::to_string(limit >> 20) + " MB";
    ok = false;
  }
  if (ok && status) *status = info;
  bytes.clear();
  char buffer[65536];
  while (ok) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = "cannot read it: " + errnoText();
      ok = false;
    } else if (got == 0) {
      break;
    } else if (static_cast<off_t>(bytes.size() + static_cast<size_t>(got)) > limit) {
      // The file may have grown since fstat, so the limit is checked again before each piece is
      // appended.
      error = "larger than " + std::to_string(limit >> 20) + " MB";
      ok = false;
    } else {
      bytes.append(buffer, static_cast<size_t>(got));
    }
  }
  close(fd);
  return ok;
}

bool writeAll(int fd, const std::string& bytes) {
  // write may take only part of the bytes; the next round goes on from `done`.
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<size_t>(wrote);
  }
  return true;
}

bool writeFile(const fs::path& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = writeAll(fd, bytes);
  // close comes first in the condition so that it runs after a failed write too; its own error
  // also counts as failure.
  return close(fd) == 0 && ok;
}

bool madeHere(const fs::path& preview) {
  std::string bytes, error;
  return readFile(preview, kLargestPreview, bytes, error) &&
         hasTextChunk(bytes, kMarkKeyword, kMarkText);
}

std::string resolved(const fs::path& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (!real) return std::string();
  std::string text = real;
  std::free(real);
  return text;
}

bool inside(const std::string& path, const std::string& folder) {
  // The root already ends in the slash that the test below looks for after the folder's name.
  if (folder == "/") return true;
  // "/a/b" holds "/a/b" and "/a/b/c" but not "/a/bc".
  return path.compare(0, folder.size(), folder) == 0 &&
         (path.size() == folder.size() || path[folder.size()] == '/');
}

PrivateFolder::PrivateFolder(const fs::path& pattern) {
  std::string name = pattern.string();
  // mkdtemp replaces the X's in `name` itself, which then holds the real path.
  if (mkdtemp(name.data())) path_ = name;
}

PrivateFolder::~PrivateFolder() {
  boost::system::error_code ignored;
  if (!path_.empty()) fs::remove_all(path_, ignored);
}

}  // namespace Vetra::Host::Previews
