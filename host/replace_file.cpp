#include "host/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace Vetra::Host {

WriteOutcome writeFileAtomically(const std::string& file, const std::string& content,
                                 const AtomicWrite& how, int& error) {
  std::vector<char> pattern(how.temporary.begin(), how.temporary.end());
  pattern.push_back('\0');
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return WriteOutcome::kNotCreated;
  }
  const char* const name = pattern.data();
  // mkostemp makes the file for its owner alone.
  bool written = ::fchmod(fd, how.mode) == 0;
  for (size_t done = 0; written && done < content.size();) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) done += static_cast<size_t>(n);
  }
  // The data reach the disk before the name does: a crash right after the
  // rename leaves the new file whole, not empty.
  written = written && ::fsync(fd) == 0;
  error = errno;
  if (::close(fd) != 0 && written) {
    written = false;
    error = errno;
  }
  if (!written) {
    ::unlink(name);
    if (error == 0) error = EIO;
    return WriteOutcome::kNotWritten;
  }
  int placed = 0;
  if (how.replace) {
    placed = std::rename(name, file.c_str());
  } else {
    // A rename that refuses to replace, else a hard link, which fails on an
    // existing name.
    placed = ::renameat2(AT_FDCWD, name, AT_FDCWD, file.c_str(), RENAME_NOREPLACE);
    if (placed != 0 && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)) {
      placed = ::link(name, file.c_str());
      const int linkError = errno;
      ::unlink(name);
      errno = linkError;
    }
  }
  if (placed != 0) {
    error = errno;
    ::unlink(name);
    if (error == EEXIST && !how.replace) return WriteOutcome::kKept;
    return WriteOutcome::kNotWritten;
  }
  return WriteOutcome::kWritten;
}

bool replaceFile(const std::string& file, const std::string& content, std::string& reason) {
  // A snapshot or a list kept under version control gets the permissions of
  // any new file.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  int error = 0;
  if (writeFileAtomically(file, content, {file + ".tmp-XXXXXX", 0666 & ~mask, true}, error) ==
      WriteOutcome::kWritten)
    return true;
  reason = std::strerror(error != 0 ? error : EIO);
  return false;
}

}  // namespace Vetra::Host
