// The files of the previews command: reading and writing whole files without
// blocking on what is not a regular file, where a path leads, the scratch
// folders, and the mark that tells a preview made here. Callable from any
// thread: each call works on its own descriptors and folders.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <boost/filesystem/path.hpp>
#include <string>

namespace Vetra::Host::Previews {

namespace fs = boost::filesystem;

// How a preview made here is recognised: a text chunk in the PNG.
constexpr char kMarkKeyword[] = "Software";
constexpr char kMarkText[] = "vetra-host previews";

// A preview worth reading to see whether it is one of ours.
constexpr off_t kLargestPreview = off_t{64} << 20;

// Reads the whole regular file at `path`, at most `limit` bytes, without
// blocking on a FIFO or a device; `status`, when given, gets the status of the
// file that was read. False, with `error` set, when it cannot.
bool readFile(const fs::path& path, off_t limit, std::string& bytes, std::string& error,
              struct stat* status = nullptr);

bool writeAll(int fd, const std::string& bytes);

bool writeFile(const fs::path& path, const std::string& bytes);

// A preview that a run of this command made.
bool madeHere(const fs::path& preview);

// Where `path` leads, absolute, with every link on the way resolved; empty
// when it leads nowhere.
std::string resolved(const fs::path& path);

// True when the resolved path `path` lies in the resolved folder `folder`.
bool inside(const std::string& path, const std::string& folder);

// A folder made from `pattern` (its name ending in "XXXXXX"), private to the
// user, removed with everything in it at the end of its scope. Its path is
// empty when it cannot be made.
class PrivateFolder {
 public:
  explicit PrivateFolder(const fs::path& pattern);
  ~PrivateFolder();
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace Vetra::Host::Previews
