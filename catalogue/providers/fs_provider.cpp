// The walk: the templates folder depth first without recursion, in the
// order in which the system lists each folder. Its parts: the window of
// open folders (Core::FolderWindow), the reading of each folder's listing
// with the judging of its previews (FolderReader), and the writing of the
// templates into the listing's text (ListingWriter); the walk itself holds
// the path text of the current entry and turns failures into the errors of
// the file-system library.
#include "catalogue/providers/fs_provider.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/system/error_code.hpp>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/providers/folder_prefetch.h"
#include "catalogue/providers/folder_reader.h"
#include "catalogue/providers/listing_writer.h"
#include "core/folder_window.h"
#include "core/fstools.h"

namespace Vetra::DocumentTemplate::Providers {
namespace fs = boost::filesystem;
namespace {

[[noreturn]] void fail(const char* what, const std::string& path, int error) {
  throw fs::filesystem_error(what, fs::path(path),
                             boost::system::error_code(error, boost::system::system_category()));
}

constexpr const char* kOpenFolderError = "boost::filesystem::directory_iterator::construct";
constexpr const char* kReadFolderError = "boost::filesystem::directory_iterator::operator++";

// One folder on the way from the templates folder to the current entry.
struct Level {
  FolderListing listing;
  size_t self = 0;        // this folder's entry in its parent's listing
  size_t next = 0;        // the next entry to handle
  size_t pathLength = 0;  // of its path text with the "/" after it
  // Its sub-folders (DT_DIR) fetched ahead and, with images, the previews
  // that its listing holds (Present) opened ahead, in the walk's order: the
  // k-th is job firstJob + k.
  uint32_t firstJob = FolderPrefetch::kNone;
  uint32_t nextJob = 0;
  uint32_t endJob = 0;
  uint32_t begunUpTo = 0;  // jobs before it are known begun by a thread
  // A folder above it, and none between, that may still need its descriptor.
  size_t skipTo = 0;
};

class Walk {
 public:
  Walk(const fs::path& root, TemplateTreeText& text, const SearchFilter& filter, bool images,
       PictureStore& pictures, bool fetchAheadEverywhere)
      : rootPath_(root),
        images_(images),
        fetchAheadEverywhere_(fetchAheadEverywhere),
        reader_(filter.searchTypes, images, mounts_),
        pictures_(images ? &pictures : nullptr),
        writer_(text, pictures_),
        selection_(filter.searchTypes),
        prefetch_(images ? &selection_ : nullptr) {}

  // Depth first, in the order in which the system lists each folder: an
  // entry comes before what lies below it.
  void run() {
    if (!openTemplatesFolder()) return;
    while (!levels_.empty()) {
      Level& level = levels_.back();
      if (level.next == level.listing.size()) {
        leaveFolder();
        continue;
      }
      const size_t position = level.listing.firstEntry + level.next++;
      if (level.next == level.listing.lastFdUse) window_.setNeeded(false);
      handleEntry(position);
    }
  }

 private:
  // ---- folders ----

  bool openTemplatesFolder() {
    path_ = rootPath_.native();
    const int fd = openat(AT_FDCWD, path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == EACCES) return false;
      fail(kOpenFolderError, path_, errno);
    }
    window_.enter(fd, std::string_view(), 0);
    // Folders are fetched ahead only where requests are round trips: on a
    // disk the walk alone is faster than handing folders between threads.
    prefetching_ = fetchAheadEverywhere_ || mounts_.roundTrips(fd);
    if (prefetching_ && pictures_) pictures_->readOverRoundTrips();
    if (path_.empty() || path_.back() != '/') path_ += '/';
    relativeStart_ = path_.size();
    writer_.start(path_);
    Level& root = levels_.emplace_back();
    root.pathLength = path_.size();
    readListing(root);
    return true;
  }

  // Opens the folder of the entry at `position` of the current folder (whose
  // path text ends in the entry's name) and reads its listing.
  // A sub-folder named as a folder in the listing may have been opened and
  // listed ahead on a thread; the current folder's descriptor is asked for
  // only when it was not.
  void enterFolder(size_t position) {
    const Entry entry = reader_.entry(position);
    Level& parent = levels_.back();
    FolderPrefetch::Fetched fetched;
    if (entry.type == DT_DIR && parent.firstJob != FolderPrefetch::kNone)
      fetched = prefetch_.take(parent.firstJob + parent.nextJob++);
    int fd = fetched.fd;
    int error = fetched.openError;
    if (!fetched.fetched) {
      fd = openat(currentFd(), reader_.nameOf(entry),
                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      error = errno;
    }
    if (fd < 0) {
      if (error == EACCES) return;  // walked as empty
      fail(kOpenFolderError, path_, error);
    }
    window_.enter(fd, reader_.nameView(entry), entry.inode);
    writer_.enterFolder(reader_.nameView(entry));
    Level level;
    level.self = position;
    level.skipTo = levels_.size() - 1;
    level.firstJob = fetched.firstChild;
    level.endJob = fetched.firstChild + fetched.children;
    path_ += '/';
    level.pathLength = path_.size();
    levels_.push_back(std::move(level));
    readListing(levels_.back(), fetched.fetched ? &fetched : nullptr);
  }

  // Done with the current folder: back to its parent, whose descriptor is
  // taken again through ".." when it or a folder above it will need it.
  void leaveFolder() {
    if (prefetching_) dropNeedsMetAhead();
    window_.leave(Core::FolderWindow::Reopen::WhenNeeded);
    reader_.drop(levels_.back().listing);
    writer_.leaveFolder();
    levels_.pop_back();
  }

  // A closed folder whose entries left need its descriptor only for jobs
  // that threads have begun needs it no more: taking it again through ".."
  // would cost requests one after another for nothing. Looks from the
  // current folder's parent up to the first closed folder still in need,
  // for which the window takes them all again anyway.
  void dropNeedsMetAhead() {
    const size_t top = levels_.size() - 1;
    if (top == 0 || window_.descriptorAt(top - 1) >= 0) return;
    for (size_t i = top - 1; i > 0; i = above(i)) {  // the first folder stays open
      if (window_.descriptorAt(i) >= 0 || !window_.neededAt(i)) continue;
      Level& level = levels_[i];
      // One without jobs still needed has uses of its own left: the walk
      // marks a folder as needing nothing as it passes its last use.
      if (level.firstJob == FolderPrefetch::kNone || level.next < level.listing.lastOwnFdUse)
        return;
      level.begunUpTo = prefetch_.firstPending(
          std::max(level.begunUpTo, level.firstJob + level.nextJob), level.endJob);
      if (level.begunUpTo < level.endJob) return;
      window_.setNotNeeded(i);
    }
  }

  // The nearest folder above the one at `index` that may still need its
  // descriptor: those known not to are skipped (and the way to it kept), so
  // that the look up costs little however deep the tree.
  size_t above(size_t index) {
    size_t found = levels_[index].skipTo;
    while (found > 0 && !window_.neededAt(found)) found = levels_[found].skipTo;
    for (size_t at = index; at > found;) {
      const size_t next = levels_[at].skipTo;
      levels_[at].skipTo = found;
      at = next;
    }
    return found;
  }

  // Reads the whole listing of the newest folder, open as the window's
  // deepest (or takes the records fetched ahead), and has its sub-folders
  // fetched ahead where that was not done.
  void readListing(Level& level, const FolderPrefetch::Fetched* fetched = nullptr) {
    const int fd = window_.current();
    if (fetched && fetched->readError != 0)
      fail(kReadFolderError, folderText(level), fetched->readError);
    if (fetched) {
      reader_.readRecords(fd, fetched->records, level.listing);
    } else if (!reader_.read(fd, level.listing)) {
      fail(kReadFolderError, folderText(level), errno);
    }
    window_.setNeeded(level.listing.lastFdUse > 0);
    if (prefetching_ && level.firstJob == FolderPrefetch::kNone && level.listing.searchable) {
      jobNames_.clear();
      const size_t count = reader_.jobsOf(level.listing, FolderPrefetch::kFolder,
                                          images_ ? FolderPrefetch::kPreview : '\0', jobNames_);
      if (count > 0) level.firstJob = prefetch_.schedule(fd, jobNames_, count);
      if (level.firstJob != FolderPrefetch::kNone)
        level.endJob = level.firstJob + static_cast<uint32_t>(count);
    }
  }

  // The descriptor of the current folder, opened again when it was closed.
  int currentFd() {
    const int fd = window_.current();
    if (fd < 0) {
      const int error = errno;
      fail(kOpenFolderError, path_.substr(0, levels_[window_.failedDepth()].pathLength - 1), error);
    }
    return fd;
  }

  std::string folderText(const Level& level) const {
    if (level.pathLength == relativeStart_) return rootPath_.native();
    return path_.substr(0, level.pathLength - 1);
  }

  // ---- entries ----

  void handleEntry(size_t position) {
    const Entry entry = reader_.entry(position);
    const Level& level = levels_.back();
    path_.resize(level.pathLength);
    path_.append(reader_.nameView(entry));
    if (!level.listing.searchable) failUnsearchable(entry);
    if (entry.isTemplate) addTemplate(entry);
    if (isFolder(entry)) enterFolder(position);
  }

  // The first entry of a folder that may not be searched ends the walk as
  // the folder walk of the file-system library ends there: a template at
  // the status query of its preview, whether or not one is listed; any
  // other entry when the walk asks whether to walk into it.
  [[noreturn]] void failUnsearchable(const Entry& entry) {
    if (entry.isTemplate) {
      namePreview(stemOf(reader_.nameView(entry)));
      fail("boost::filesystem::status", previewPath_, EACCES);
    }
    throw fs::filesystem_error("filesystem::recursive_directory_iterator increment error",
                               boost::system::error_code(EACCES, boost::system::system_category()));
  }

  // Whether the entry is a folder to walk into: links are not followed, and
  // the entry's own status is asked only when the listing does not tell.
  bool isFolder(const Entry& entry) {
    if (entry.type != DT_UNKNOWN) return entry.type == DT_DIR;
    struct stat status;
    if (fstatat(currentFd(), reader_.nameOf(entry), &status, AT_SYMLINK_NOFOLLOW) == 0)
      return S_ISDIR(status.st_mode);
    if (errno == ENOENT) return false;  // gone since it was listed
    fail("boost::filesystem::symlink_status", path_, errno);
  }

  // The template's text, with the requests and log lines of a walk that
  // asks for each preview, in the same order.
  void addTemplate(const Entry& entry) {
    const std::string_view stem = stemOf(reader_.nameView(entry));
    if (!images_) {
      // Kept as its name until the answer is written: a template's text is
      // several times its name, and the answer would hold it a second time.
      bool picture = false;
      if (entry.preview != Preview::Absent) {
        namePreview(stem);
        picture = entry.preview == Preview::Present || exists(previewName_);
      }
      writer_.addNamed(reader_.nameView(entry), stem.size(), picture);
      return;
    }
    // The picture's bytes go to the picture store, to be encoded straight
    // into the answer.
    int fd = -1;
    bool absent = true;
    std::uintmax_t size = 0;
    if (entry.preview != Preview::Absent) {
      namePreview(stem);
      absent = false;
      Level& level = levels_.back();
      FolderPrefetch::Fetched opened;
      if (entry.preview == Preview::Present && level.firstJob != FolderPrefetch::kNone)
        opened = prefetch_.take(level.firstJob + level.nextJob++);
      // Opened ahead on a thread: the log lines and errors are those of the
      // open, written here in the walk's order.
      if (opened.fetched) {
        fd = Core::fstools::takePicture(opened.picture, fs::path(previewPath_), &absent, size);
      } else {
        fd = Core::fstools::openPictureFile(currentFd(), previewName_.c_str(),
                                            fs::path(previewPath_), &absent, size);
      }
    }
    writer_.addWithPicture(stem, path_, levels_.back().listing.templates, fd, absent,
                           static_cast<size_t>(size));
  }

  // The name of the preview of the template with `stem`, and its text.
  void namePreview(std::string_view stem) {
    previewName_.assign(stem.data(), stem.size()).append(".png");
    const std::string_view folder = folderOf(path_);
    previewPath_.assign(folder.data(), folder.size()).append(previewName_);
  }

  // Whether anything exists at `name` in the current folder, following links.
  bool exists(const std::string& name) {
    struct stat status;
    if (fstatat(currentFd(), name.c_str(), &status, 0) == 0) return true;
    if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG) return false;
    fail("boost::filesystem::status", previewPath_, errno);
  }

  const fs::path& rootPath_;
  const bool images_;
  const bool fetchAheadEverywhere_;
  Core::FolderWindow window_;
  Mounts mounts_;
  FolderReader reader_;
  PictureStore* const pictures_;
  ListingWriter writer_;
  const Selection selection_;
  FolderPrefetch prefetch_;
  std::string jobNames_;
  bool prefetching_ = false;

  // The text of the current entry: the templates folder's text as it was
  // given, one "/" (none after a text that ends in one) and the names below.
  std::string path_;
  size_t relativeStart_ = 0;
  std::vector<Level> levels_;

  std::string previewName_;
  std::string previewPath_;
};

}  // namespace

FSProvider::FSProvider(const fs::path& root) : rootPath(root) {
  if (fs::status(rootPath).type() == fs::file_not_found) fs::create_directories(rootPath);
}

FSProvider::~FSProvider() = default;

bool FSProvider::getAllTemplates(TemplateTreeText& text, const SearchFilter& filter,
                                 bool imageAsBase64, PictureStore& pictures) {
  Walk(rootPath, text, filter, imageAsBase64, pictures, fetchAheadEverywhere_).run();
  if (imageAsBase64) pictures.finishReading();
  return true;
}

}  // namespace Vetra::DocumentTemplate::Providers
