#include "core/vetra_home.h"

#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/system/error_code.hpp>
#include <cerrno>

#include "VetraCore/UserHome.h"

namespace Vetra::Core {

boost::filesystem::path getVetraHomePath() { return userHomeFolder() / ".Vetra"; }

boost::filesystem::path getLogsFolder() { return getVetraHomePath() / "logs"; }

namespace {

// Makes `folder` (mode 0700) with its missing parents, and takes group and
// other rights away from one of ours that exists already: the log holds user
// names and request details, as private as the settings. Throws the
// file-system error of a folder that cannot be made (a file in its way).
void createPrivateFolder(const boost::filesystem::path& folder) {
  if (folder.has_parent_path()) boost::filesystem::create_directories(folder.parent_path());
  if (::mkdir(folder.c_str(), 0700) == 0) return;
  const int error = errno;
  struct stat info {};
  if (error != EEXIST || ::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    throw boost::filesystem::filesystem_error(
        "boost::filesystem::create_directory", folder,
        boost::system::error_code(error == EEXIST ? ENOTDIR : error,
                                  boost::system::system_category()));
  }
  if ((info.st_mode & 077) != 0 && info.st_uid == ::geteuid()) {
    ::chmod(folder.c_str(), info.st_mode & 0700);
  }
}

}  // namespace

void VetraInit() {
  try {
    createPrivateFolder(getLogsFolder());
    for (const char* name : {"editor", "cache", "tmp"}) {
      boost::filesystem::create_directories(getVetraHomePath() / name);
    }
  } catch (...) {
    // The logger does not exist yet; the missing folders are tried again by
    // the next process.
  }
}

}  // namespace Vetra::Core
