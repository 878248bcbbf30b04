// Writing a file that a command leaves behind for a later run (a snapshot,
// a list of accepted problems, a preview) so that a run stopped halfway, a
// full disk or a second run at the same time never leaves it cut short: the
// content goes to a new file beside it, which is then renamed over it.
// Stateless.
#pragma once

#include <sys/types.h>

#include <string>

namespace Vetra::Host {

// How writeFileAtomically() makes and places the new file.
struct AtomicWrite {
  // The temporary file's name, ending in "XXXXXX" (which become a name of
  // its own, never an existing file's); in the folder of the file, so that
  // the rename stays on one file system.
  std::string temporary;
  mode_t mode = 0;      // the new file's permissions
  bool replace = true;  // false: a file that is there (or appears) is kept
};

enum class WriteOutcome {
  kWritten,     // the file holds the content
  kKept,        // not replacing, and there was a file: it is as it was
  kNotCreated,  // the temporary file could not be made
  kNotWritten,  // it could not be written, or not renamed into place
};

// Writes `content` to `file` as `how` says; the data reach the disk before
// the name does. Unless kWritten, `file` is as it was and no temporary file
// is left, and `error` is the errno value of the failure (kNotCreated,
// kNotWritten).
WriteOutcome writeFileAtomically(const std::string& file, const std::string& content,
                                 const AtomicWrite& how, int& error);

// Replaces `file` with `content`, through a temporary file named after it,
// with the permissions a new file would get. Returns true on success; false,
// with `reason` set (strerror's text), when the file could not be written.
bool replaceFile(const std::string& file, const std::string& content, std::string& reason);

}  // namespace Vetra::Host
