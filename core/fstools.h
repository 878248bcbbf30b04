// File helpers: a whole file as Base64 text, and Base64 text as a file.
// Stateless, safe on any thread for different files. The file-system
// library's errors are not caught here; they reach the caller.
#pragma once

#include <boost/filesystem/path.hpp>
#include <cstdint>
#include <string>

namespace Vetra::Core::fstools {

// The largest file that these helpers take in is the listing format's
// Listing::kMaxFileBytes (<vetra/listing_format.h>).

// Reads the file at `path` and sets `out` to the Base64 text of its content.
// A missing file, one that cannot be opened and one larger than
// Listing::kMaxFileBytes are logged at error severity and leave `out` untouched.
// Throws the file-system library's error when the status or size cannot be
// had (a folder, a FIFO, no permission on a parent). The status and the
// content come from one descriptor, opened without blocking. Returns true
// when `out` was set.
bool readFileAsBase64(const boost::filesystem::path& path, std::string& out);

// The same for the entry `name` of the open folder `folder` (AT_FDCWD: the
// current folder), with `path` as its text in log lines and errors, except
// that the Base64 text is appended to `out`. With `absent` set, the caller
// does not know whether anything exists there: when nothing does, *absent
// becomes true and nothing is logged.
bool readFileAsBase64(int folder, const char* name, const boost::filesystem::path& path,
                      std::string& out, bool* absent);

// The first step of the above, for callers that read and encode the bytes
// themselves: opens the file and encodes nothing. It writes the same log
// lines (they name readFileAsBase64, as they always have) and raises the
// same errors, and returns a descriptor of a regular file of at most
// Listing::kMaxFileBytes bytes whose size it sets in `size`; -1 when there is
// nothing to read. The caller closes the descriptor.
int openPictureFile(int folder, const char* name, const boost::filesystem::path& path, bool* absent,
                    std::uintmax_t& size);

// What opening a picture file found: the requests of openPictureFile made,
// and their outcome recorded instead of logged or raised, so that another
// thread may make them ahead and the caller write the log lines and raise
// the errors, in its own order, by takePicture.
struct PictureOpening {
  enum class Outcome : unsigned char {
    Opened,        // `fd` is a regular file of `size` bytes, at most the cap
    NoDescriptor,  // the process had no descriptor left: nothing was asked
    StatusFailed,  // the open and the status query failed with `error`
    Unopenable,    // the open failed; the status says a regular file
    NotRegular,    // a folder, a FIFO, a device
    SizeFailed,    // opened, its size could not be had (`error`)
    TooLarge,      // opened, `size` bytes: more than a picture may have
  };
  Outcome outcome = Outcome::NoDescriptor;
  int fd = -1;  // open only with Opened; the taker's
  int error = 0;
  std::uintmax_t size = 0;
};

// The requests of openPictureFile, nothing logged or raised; with
// `stopWithoutDescriptor`, an open that finds no descriptor left ends there
// (NoDescriptor), leaving the file to be opened again.
PictureOpening openPicture(int folder, const char* name, bool stopWithoutDescriptor = false);

// The log lines, the errors and the result of openPictureFile for what
// `opening` recorded (not NoDescriptor); takes its descriptor.
int takePicture(PictureOpening& opening, const boost::filesystem::path& path, bool* absent,
                std::uintmax_t& size);

// A listing's helpers hold at most `most` descriptors each, and no more than
// a quarter of what the process may open: the host keeps room for its own.
size_t descriptorShare(size_t most);

// Reads up to `size` bytes of the open file `fd` into `bytes`; returns how
// many it read (fewer at the file's end or at a read error).
size_t readOpenFile(int fd, char* bytes, size_t size);

// Decodes `text` and writes the bytes to `path`, replacing what is there,
// creating the parent folders when missing (their creation's error reaches
// the caller). The bytes are written to a temporary file in the same folder
// that is then renamed to `path`, so that `path` never holds a part of them.
// A file that cannot be created or written is logged at error severity and
// leaves nothing behind. Returns true when the file was written.
bool saveFileFromBase64(const boost::filesystem::path& path, const std::string& text);

}  // namespace Vetra::Core::fstools
