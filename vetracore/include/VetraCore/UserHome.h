// The user's home folder as the editor's modules see it.
// Thread-safe: reads the environment and the account database only.
#pragma once

#include <boost/filesystem/path.hpp>

#include "VetraCore/Export.h"

namespace Vetra::Core {

// Returns the value of HOME when it is set (also when it is empty: an empty
// HOME gives the empty path, so that what is built on it is relative).
// When HOME is not set, returns the home folder of the account entry of the
// process's real user. Throws std::runtime_error when neither is available.
VETRA_CORE_API boost::filesystem::path userHomeFolder();

}  // namespace Vetra::Core
