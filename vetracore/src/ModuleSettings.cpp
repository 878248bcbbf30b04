#include "VetraCore/ModuleSettings.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/system/error_code.hpp>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "VetraCore/FileDescriptor.h"
#include "VetraCore/UserHome.h"

namespace fs = boost::filesystem;

namespace Vetra::Core {
namespace {

constexpr int kDefaultLogLevel = 4;

// A temporary file of a save that is older than this and that no process
// holds locked is the leftover of a save that died; younger ones may belong
// to a save that has created its file and not yet locked it.
constexpr std::chrono::seconds kLeftoverAge{60};

constexpr char kTemporarySuffix[] = ".tmp-";

[[noreturn]] void throwErrno(const char* what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path,
                             boost::system::error_code(error, boost::system::system_category()));
}

enum class ReadResult { read, missing, notRegular, tooLarge };

// Reads the whole file, and its device and inode into `info`. `missing` when
// it does not exist (or a folder on its way is missing or is not a folder);
// `notRegular` when it is a folder, a FIFO, a socket or a device, which is
// never read; `tooLarge` when it holds more than `limit` bytes, of which no
// more than `limit` + 1 are read; throws for every other failure. Opened
// without blocking, so that a FIFO in its place cannot stall the caller
// waiting for a writer.
ReadResult readWholeFile(const fs::path& file, long long limit, std::string& text,
                         struct stat& info) {
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return ReadResult::missing;
    if (errno == ENXIO) return ReadResult::notRegular;  // a socket
    throwErrno("cannot open settings file", file, errno);
  }
  if (::fstat(fd.get(), &info) != 0) throwErrno("cannot read settings file", file, errno);
  if (!S_ISREG(info.st_mode)) return ReadResult::notRegular;
  if (info.st_size > limit) return ReadResult::tooLarge;
  // One byte more than the limit, so that a file that grew since fstat()
  // is still found too large.
  const size_t most = static_cast<size_t>(limit) + 1;
  text.clear();
  text.resize(std::min(static_cast<size_t>(info.st_size) + 1, most));
  size_t used = 0;
  for (;;) {
    if (used == text.size()) {
      if (used == most) return ReadResult::tooLarge;
      text.resize(std::min(text.size() * 2, most));
    }
    const ssize_t n = ::read(fd.get(), &text[used], text.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      throwErrno("cannot read settings file", file, errno);
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  text.resize(used);
  return ReadResult::read;
}

// Parses a stored document; discarded when it is not JSON or nests arrays
// and objects deeper than IModuleSettings::kMaxDepth. The parser itself
// does not recurse, but copying, comparing and writing a document do, one
// stack frame per level, so a deeper document would crash the next save.
nlohmann::json parseDocument(const std::string& text, bool& tooDeep) {
  tooDeep = false;
  const auto limitDepth = [&tooDeep](int depth, nlohmann::json::parse_event_t event,
                                     nlohmann::json&) {
    // `depth` counts the containers around the one that starts here.
    if ((event == nlohmann::json::parse_event_t::object_start ||
         event == nlohmann::json::parse_event_t::array_start) &&
        depth >= IModuleSettings::kMaxDepth) {
      tooDeep = true;
      return false;
    }
    return true;
  };
  nlohmann::json parsed = nlohmann::json::parse(text, limitDepth, /*allow_exceptions=*/false,
                                                /*ignore_comments=*/false);
  if (tooDeep) return nlohmann::json(nlohmann::json::value_t::discarded);
  return parsed;
}

// Keeps what the user had: the next save would otherwise replace it. A
// failed move leaves the file in place; a save then fails the same way.
bool moveAside(const fs::path& file) {
  fs::path aside = file;
  aside += ".corrupt";
  return ::rename(file.c_str(), aside.c_str()) == 0;
}

// Removes the temporary files that dead saves of `file` left in its folder:
// those older than kLeftoverAge that can be locked. A live save holds the
// lock on its temporary file until it has renamed it.
void removeLeftovers(const fs::path& file) {
  const std::string prefix = file.filename().string() + kTemporarySuffix;
  DIR* folder = ::opendir(file.parent_path().c_str());
  if (!folder) return;
  const int folderFd = ::dirfd(folder);
  const auto oldest = std::chrono::system_clock::now() - kLeftoverAge;
  while (const dirent* entry = ::readdir(folder)) {
    if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0) continue;
    FileDescriptor fd(::openat(folderFd, entry->d_name,
                               O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (std::chrono::system_clock::from_time_t(info.st_mtime) > oldest) continue;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    // Still the same file under that name: remove it.
    struct stat named {};
    if (::fstatat(folderFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == info.st_dev && named.st_ino == info.st_ino) {
      ::unlinkat(folderFd, entry->d_name, 0);
    }
  }
  ::closedir(folder);
}

void writeAll(int fd, const std::string& text, const fs::path& file) {
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      throwErrno("cannot write settings file", file, errno);
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
}

// Makes the settings folder (mode 0700) with its missing parents, and takes
// group and other rights away from a folder that exists already.
void prepareFolder(const fs::path& folder) {
  if (folder.has_parent_path()) fs::create_directories(folder.parent_path());
  if (::mkdir(folder.c_str(), 0700) == 0) return;
  if (errno != EEXIST) throwErrno("cannot create settings folder", folder, errno);
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0)
    throwErrno("cannot create settings folder", folder, errno);
  if (!S_ISDIR(info.st_mode)) throwErrno("cannot create settings folder", folder, ENOTDIR);
  if ((info.st_mode & 077) != 0) ::chmod(folder.c_str(), info.st_mode & 0700);
}

int readLogLevel(const nlohmann::json& document) {
  if (!document.is_object()) return kDefaultLogLevel;
  const auto it = document.find("logLevel");
  if (it == document.end()) return kDefaultLogLevel;
  if (it->is_number_unsigned()) {
    const auto value = it->get<nlohmann::json::number_unsigned_t>();
    return value > static_cast<unsigned>(INT_MAX) ? INT_MAX : static_cast<int>(value);
  }
  if (it->is_number_integer()) {
    const auto value = it->get<nlohmann::json::number_integer_t>();
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
  }
  return kDefaultLogLevel;
}

}  // namespace

IModuleSettings::IModuleSettings(const std::string& moduleName) : moduleName_(moduleName) {}

IModuleSettings::~IModuleSettings() = default;

fs::path IModuleSettings::settingsFile() const {
  return userHomeFolder() / ".Vetra" / "settings" / (moduleName_ + ".json");
}

void IModuleSettings::load() {
  document = nullptr;
  logLevel = kDefaultLogLevel;
  damage_.clear();
  keptAside_ = false;
  loaded_ = false;
  const fs::path file = settingsFile();
  std::string text;
  struct stat info {};
  switch (readWholeFile(file, kMaxFileSize, text, info)) {
    case ReadResult::missing:
      return;
    case ReadResult::notRegular:
      damage_ = "not a regular file";
      keptAside_ = moveAside(file);
      return;
    case ReadResult::tooLarge:
      damage_ = "larger than " + std::to_string(kMaxFileSize) + " bytes";
      keptAside_ = moveAside(file);
      return;
    case ReadResult::read:
      break;
  }
  loaded_ = true;
  loadedDevice_ = static_cast<unsigned long long>(info.st_dev);
  loadedInode_ = static_cast<unsigned long long>(info.st_ino);
  bool tooDeep = false;
  nlohmann::json parsed = parseDocument(text, tooDeep);
  if (parsed.is_discarded()) {
    damage_ =
        tooDeep ? "nested deeper than " + std::to_string(kMaxDepth) + " levels" : "not valid JSON";
    keptAside_ = moveAside(file);
    loaded_ = false;
    return;
  }
  document = std::move(parsed);
  logLevel = readLogLevel(document);
}

void IModuleSettings::keepAside(const std::string& why) {
  document = nullptr;
  logLevel = kDefaultLogLevel;
  damage_ = why;
  keptAside_ = false;
  if (!loaded_) return;
  loaded_ = false;
  const fs::path file = settingsFile();
  struct stat named {};
  if (::lstat(file.c_str(), &named) == 0 &&
      static_cast<unsigned long long>(named.st_dev) == loadedDevice_ &&
      static_cast<unsigned long long>(named.st_ino) == loadedInode_) {
    keptAside_ = moveAside(file);
  }
}

void IModuleSettings::save() {
  const fs::path file = settingsFile();
  const std::string text = document.dump();
  prepareFolder(file.parent_path());
  removeLeftovers(file);

  std::string temporary = file.string() + kTemporarySuffix + "XXXXXX";
  FileDescriptor fd(::mkostemp(&temporary[0], O_CLOEXEC));
  if (fd.get() < 0) throwErrno("cannot create settings file", file, errno);
  // The lock marks the temporary file as live for removeLeftovers() of other
  // processes. It is held through a second descriptor until after the
  // rename, so that closing the first one can still report a late write
  // error. Where the file system has no locks the file stays unlocked; it
  // is then never taken for a leftover.
  FileDescriptor lock(::dup(fd.get()));
  if (lock.get() >= 0) ::flock(lock.get(), LOCK_EX);
  try {
    if (::fchmod(fd.get(), 0600) != 0) throwErrno("cannot write settings file", file, errno);
    writeAll(fd.get(), text, file);
    if (::fsync(fd.get()) != 0) throwErrno("cannot write settings file", file, errno);
    if (const int error = fd.close()) throwErrno("cannot write settings file", file, error);
    if (::rename(temporary.c_str(), file.c_str()) != 0)
      throwErrno("cannot replace settings file", file, errno);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  // Make the rename itself durable; the new file is in place either way.
  FileDescriptor folder(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() >= 0) ::fsync(folder.get());
}

}  // namespace Vetra::Core
