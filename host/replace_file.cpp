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

bool replaceFile(const std::string& file, const std::string& content, std::string& reason) {
  std::string name = file + ".tmp-XXXXXX";
  std::vector<char> pattern(name.begin(), name.end());
  pattern.push_back('\0');
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    reason = std::strerror(errno);
    return false;
  }
  name = pattern.data();
  // mkostemp makes the file for its owner alone; a snapshot or a list kept
  // under version control gets the permissions of any new file.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  bool written = ::fchmod(fd, 0666 & ~mask) == 0;
  for (size_t done = 0; written && done < content.size();) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) done += static_cast<size_t>(n);
  }
  // The data reach the disk before the name does: a crash right after the
  // rename leaves the new file whole, not empty.
  written = written && ::fsync(fd) == 0;
  int error = errno;
  if (::close(fd) != 0 && written) {
    written = false;
    error = errno;
  }
  if (written && std::rename(name.c_str(), file.c_str()) != 0) {
    written = false;
    error = errno;
  }
  if (!written) {
    ::unlink(name.c_str());
    reason = std::strerror(error != 0 ? error : EIO);
  }
  return written;
}

}  // namespace Vetra::Host
