// The per-user working folder ".Vetra" in the home folder and its layout.
// Reads the environment at every call; safe on any thread.
#pragma once

#include <boost/filesystem/path.hpp>

namespace Vetra::Core {

// The home folder joined with ".Vetra". The home folder is HOME, or, when
// HOME is not set, the account entry's home folder; throws std::runtime_error
// when neither exists. Checks nothing on disk.
boost::filesystem::path getVetraHomePath();

// getVetraHomePath() joined with "logs". Creates nothing.
boost::filesystem::path getLogsFolder();

// Creates "logs", "editor", "cache" and "tmp" below getVetraHomePath(), in
// that order; stops silently at the first that fails. "logs" is private to
// the user (mode 0700, also when it exists already). Never throws.
void VetraInit();

}  // namespace Vetra::Core
