// File helpers: a whole file as Base64 text, and Base64 text as a file.
// Stateless, safe on any thread for different files. The file-system
// library's errors are not caught here; they reach the caller.
#pragma once

#include <boost/filesystem/path.hpp>
#include <string>

namespace Vetra::Core::fstools {

// Reads the file at `path` and sets `out` to the Base64 text of its content.
// A missing file or one that cannot be opened is logged at error severity and
// leaves `out` untouched. Throws the file-system library's error when the
// status or size cannot be had (a folder, no permission on a parent).
// Returns true when `out` was set.
bool readFileAsBase64(const boost::filesystem::path& path, std::string& out);

// Decodes `text` and writes the bytes to `path`, replacing what is there,
// creating the parent folders when missing (their creation's error reaches
// the caller). The bytes are written to a temporary file in the same folder
// that is then renamed to `path`, so that `path` never holds a part of them.
// A file that cannot be created or written is logged at error severity and
// leaves nothing behind. Returns true when the file was written.
bool saveFileFromBase64(const boost::filesystem::path& path, const std::string& text);

}  // namespace Vetra::Core::fstools
