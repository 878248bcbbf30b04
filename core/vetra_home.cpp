#include "core/vetra_home.h"

#include <boost/filesystem/operations.hpp>

#include "VetraCore/UserHome.h"

namespace Vetra::Core {

boost::filesystem::path getVetraHomePath() { return userHomeFolder() / ".Vetra"; }

boost::filesystem::path getLogsFolder() { return getVetraHomePath() / "logs"; }

void VetraInit() {
  try {
    for (const char* name : {"logs", "editor", "cache", "tmp"}) {
      boost::filesystem::create_directories(getVetraHomePath() / name);
    }
  } catch (...) {
    // The logger does not exist yet; the missing folders are tried again by
    // the next process.
  }
}

}  // namespace Vetra::Core
