// Writing a file that a command leaves behind for a later run (a snapshot,
// a list of accepted problems) so that a run stopped halfway, a full disk or
// a second run at the same time never leaves it cut short: the text goes to
// a new file beside it, which is then renamed over it. Stateless.
#pragma once

#include <string>

namespace Vetra::Host {

// Replaces `file` with `content`. The temporary file is made beside `file`
// (so that the rename stays on one file system) with a name of its own,
// never an existing file's, and gets the permissions a new file would get.
// Returns true on success; false, with `reason` set (strerror's text), when
// the file could not be written: `file` is then as it was and no temporary
// file is left.
bool replaceFile(const std::string& file, const std::string& content, std::string& reason);

}  // namespace Vetra::Host
