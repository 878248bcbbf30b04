#include "VetraCore/UserHome.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace Vetra::Core {

boost::filesystem::path userHomeFolder() {
  if (const char* home = std::getenv("HOME")) return boost::filesystem::path(home);

  // sysconf() gives -1 when there is no fixed limit; 16384 bytes are used then.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A result of 0 with `found` null means no matching entry, so both are checked; an empty folder
  // also leads to the throw.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir) {
    return boost::filesystem::path(found->pw_dir);
  }
  throw std::runtime_error(
      "cannot find the home folder: HOME is not set and the user has no account entry");
}

}  // namespace Vetra::Core
