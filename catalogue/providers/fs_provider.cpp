#include "catalogue/providers/fs_provider.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/system/error_code.hpp>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base64.h"
#include "core/fstools.h"
#include "core/large_buffer.h"
#include "vetra/listing_format.h"

namespace Vetra::DocumentTemplate::Providers {
namespace fs = boost::filesystem;
namespace {

constexpr std::string_view kDataUriPrefix = Listing::kDataUriPrefix;

// Folders that the walk keeps open at once, the templates folder among them,
// whatever the depth: deeper folders close the shallowest open one, which is
// opened again from its child (through "..") when the walk needs it again.
constexpr size_t kMaxOpenFolders = 8;

// Bytes asked of the system per read of a folder's entries.
constexpr size_t kListingBufferSize = 32 * 1024;

// Up to this many entries a folder's names are searched one by one; above
// it, a hash table over them is built at the first search.
constexpr size_t kScanLimit = 16;

// From this many templates in a folder, and this many bytes of their text,
// the text is given its room at once (from huge pages) rather than grown by
// copying.
constexpr size_t kReserveForTemplates = 1024;
constexpr size_t kReserveFrom = size_t{2} << 20;

// Which kinds of template the request selects.
struct Selection {
  bool documents;
  bool spreadsheets;
  bool presentations;

  explicit Selection(DocumentTypes types)
      : documents(types == DocumentTypes::All || types == DocumentTypes::Documents),
        spreadsheets(types == DocumentTypes::All || types == DocumentTypes::Spreadsheet),
        presentations(types == DocumentTypes::All || types == DocumentTypes::Presentation) {}

  // Whether a file called `name` is a template of a selected kind.
  bool accepts(std::string_view name) const {
    const Listing::KindFormat* format = Listing::kindOfName(name);
    if (!format) return false;
    switch (format->kind) {
      case Listing::Kind::Document:
        return documents;
      case Listing::Kind::Spreadsheet:
        return spreadsheets;
      case Listing::Kind::Presentation:
        return presentations;
    }
    return false;
  }
};

// The stem by the version-3 rules: the name up to its last "."; a name
// without "." is its own stem, "." and ".." are their own stems, and a name
// whose only "." comes first has an empty stem.
std::string_view stemOf(std::string_view name) {
  if (name == "." || name == "..") return name;
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

// The folder part of `path` up to and including its last "/", with a run of
// "/" at its end cut to one ("/t//x.docx" gives "/t/", "//x.docx" gives "/");
// empty when `path` has no "/".
std::string_view folderOf(std::string_view path) {
  std::size_t end = path.rfind('/');
  if (end == std::string_view::npos) return {};
  while (end > 0 && path[end - 1] == '/') --end;
  return path.substr(0, end + 1);
}

[[noreturn]] void fail(const char* what, const std::string& path, int error) {
  throw fs::filesystem_error(what, fs::path(path),
                             boost::system::error_code(error, boost::system::system_category()));
}

constexpr const char* kOpenFolderError = "boost::filesystem::directory_iterator::construct";
constexpr const char* kReadFolderError = "boost::filesystem::directory_iterator::operator++";

void closeDescriptor(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// ---------------------------------------------------------------------------
// Whether a file system finds "Report.PNG" when asked for "Report.png". Where
// it may, the folder's listing cannot say whether a preview exists, and the
// walk asks the file system instead.

enum class NameMatching {
  Exact,      // names are compared byte for byte
  Folded,     // case is ignored throughout
  PerFolder,  // each folder may fold case (its case-folding flag says so)
  Unknown,    // the type cannot tell (FUSE, network shares): one probe decides
};

// Whether the running kernel can fold case on file systems of `type` (a
// name below /sys/fs), asked once per process.
bool kernelFoldsCase(const char* type) {
  const std::string feature = std::string("/sys/fs/") + type + "/features/casefold";
  return access(feature.c_str(), F_OK) == 0;
}

NameMatching perFolderIfSupported(const char* type) {
  static const bool ext4 = kernelFoldsCase("ext4");
  static const bool f2fs = kernelFoldsCase("f2fs");
  static const bool tmpfs = kernelFoldsCase("tmpfs");
  const bool supported = std::strcmp(type, "ext4") == 0    ? ext4
                         : std::strcmp(type, "f2fs") == 0  ? f2fs
                         : std::strcmp(type, "tmpfs") == 0 ? tmpfs
                                                           : false;
  return supported ? NameMatching::PerFolder : NameMatching::Exact;
}

// By the magic number that fstatfs reports.
NameMatching matchingOfMagic(unsigned long magic) {
  switch (magic) {
    case MSDOS_SUPER_MAGIC:
    case 0x2011BAB0:  // exFAT
    case 0x5346544e:  // NTFS
    case 0x7366746e:  // NTFS (ntfs3)
    case SMB_SUPER_MAGIC:
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2 and later
    case 0x4244:      // HFS
    case 0x482b:      // HFS+
    case ISOFS_SUPER_MAGIC:
    case 0x786f4256:  // VirtualBox shared folders
      return NameMatching::Folded;
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
      return perFolderIfSupported("ext4");
    case F2FS_SUPER_MAGIC:
      return perFolderIfSupported("f2fs");
    case TMPFS_MAGIC:
      return perFolderIfSupported("tmpfs");
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case RAMFS_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
    case SQUASHFS_MAGIC:
    case REISERFS_SUPER_MAGIC:
    case 0x2fc12fc1:  // ZFS
    case 0xE0F5E1E2:  // EROFS
      return NameMatching::Exact;
    default:
      return NameMatching::Unknown;
  }
}

// The mount that the open folder `fd` lies on, as the system itself knows
// it: asking for nothing but the mount id, without syncing, makes no request
// to the file system, also on a network share. False where the kernel
// gives no mount ids (before Linux 5.8).
bool mountIdOf(int fd, uint64_t& id) {
  struct statx info;
  if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID, &info) != 0 ||
      !(info.stx_mask & STATX_MNT_ID))
    return false;
  id = info.stx_mnt_id;
  return true;
}

// The file systems that the walk meets, one a mount: a folder's mount is
// found by its mount id, and a mount's type is asked of its file system
// (fstatfs) when a folder on it first needs to know, once a mount. The table
// of mounts is never read: it costs more than the listing of a small folder,
// and it would name only the types that fstatfs tells.
class Mounts {
 public:
  struct Mount {
    NameMatching matching;
    int folds = -1;  // the probe's answer for NameMatching::Unknown: -1 not yet
    uint64_t id = 0;
    bool identified = false;  // `id` is the mount id
  };

  // The mount of the open folder `fd`. Where the kernel gives no mount ids
  // each folder that asks counts as a mount of its own.
  Mount& of(int fd) {
    uint64_t id = 0;
    const bool identified = mountIdOf(fd, id);
    if (identified) {
      for (Mount& mount : mounts_) {
        if (mount.identified && mount.id == id) return mount;
      }
    }
    struct statfs info;
    const NameMatching matching =
        fstatfs(fd, &info) == 0 ? matchingOfMagic(info.f_type) : NameMatching::Unknown;
    return mounts_.push_back({matching, -1, id, identified}), mounts_.back();
  }

 private:
  std::deque<Mount> mounts_;  // stays in place as it grows
};

// ---------------------------------------------------------------------------
// The walk.

enum class Preview : unsigned char {
  Absent,   // the listing shows that nothing of that name exists
  Present,  // the listing holds it, and not as a link
  Ask,      // the listing cannot tell: a link, an entry of unknown type, or
            // a folder that may find the name in another case
};

// One entry of a folder's listing, kept until the folder is done.
// 24 bytes: a flat folder of a hundred thousand templates lists 150,000.
struct Entry {
  size_t name;  // offset of the NUL-terminated name in Walk::names_
  ino_t inode;
  uint16_t length;     // of the name, bounded by the 16-bit record length
  unsigned char type;  // DT_DIR, DT_LNK, DT_UNKNOWN, ...
  bool isTemplate;
  Preview preview;  // for a template
};

constexpr size_t kNoCategory = static_cast<size_t>(-1);
constexpr size_t kNotFound = static_cast<size_t>(-1);  // no such entry

// One folder on the way from the templates folder to the current entry.
struct Level {
  int fd = -1;            // -1 while closed
  size_t self = 0;        // this folder's entry in its parent's listing
  ino_t inode = 0;        // its inode as the parent's listing gives it
  size_t firstEntry = 0;  // its entries: Walk::entries_[firstEntry, endEntry)
  size_t endEntry = 0;
  size_t firstName = 0;              // where its names begin in Walk::names_
  size_t next = 0;                   // the next entry to handle
  size_t lastFdUse = 0;              // 1 + the last entry that needs the descriptor
  size_t pathLength = 0;             // of its path text with the "/" after it
  TemplateUnitList* node = nullptr;  // its category node, once one is needed
  size_t category = kNoCategory;     // or its category in the text
  int folds = -1;                    // whether its names fold case; -1 not yet known
  bool searchable = true;            // names in it can be looked up (asked with its listing)
  bool closedWithNeeds = false;      // closed, and later entries need the descriptor
  size_t templatesLeft = 0;          // its templates not yet filed
  bool templatesReserved = false;    // room for their text asked for
  std::vector<uint32_t> table;       // hash table of its entries (1 + position)
};

class Walk {
 public:
  // Files the templates in the tree `list`, or (without it) writes them to
  // `text`, with images reading the previews into `pictures`.
  Walk(const fs::path& root, TemplateUnitList* list, TemplateTreeText* text,
       const SearchFilter& filter, bool images, PictureStore* pictures)
      : rootPath_(root),
        list_(list),
        text_(text),
        selection_(filter.searchTypes),
        images_(images),
        pictures_(pictures) {}

  ~Walk() {
    for (Level& level : levels_) closeDescriptor(level.fd);
  }

  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  // Depth first, in the order in which the system lists each folder: an
  // entry comes before what lies below it.
  void run() {
    if (!openTemplatesFolder()) return;
    while (!levels_.empty()) {
      Level& level = levels_.back();
      if (level.next == level.endEntry - level.firstEntry) {
        leaveFolder();
        continue;
      }
      const size_t position = level.firstEntry + level.next++;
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
    if (path_.empty() || path_.back() != '/') path_ += '/';
    relativeStart_ = path_.size();
    // The texts that the templates' paths start with, as written by name:
    // below the templates folder, each folder's name and "/" follow.
    if (text_ && !images_) text_->setFolderText(path_, folderOf(path_ + "x"));
    Level& root = levels_.emplace_back();
    root.fd = fd;
    root.pathLength = path_.size();
    root.node = list_;
    root.category = TemplateTreeText::kRoot;
    readListing(root);
    return true;
  }

  // Opens the folder of the entry at `position` of the current folder (whose
  // path text ends in the entry's name) and reads its listing.
  void enterFolder(size_t position) {
    const Entry& entry = entries_[position];
    const int fd =
        openat(currentFd(), nameOf(entry), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno == EACCES) return;  // walked as empty
      fail(kOpenFolderError, path_, errno);
    }
    Level level;
    level.fd = fd;
    level.self = position;
    level.inode = entry.inode;
    path_ += '/';
    level.pathLength = path_.size();
    levels_.push_back(std::move(level));
    noteOpened(levels_.size() - 1);
    closeSurplus(levels_.size() - 1);
    readListing(levels_.back());
  }

  // Done with the current folder: back to its parent, whose descriptor is
  // taken again through ".." when it or a folder above it will need it.
  void leaveFolder() {
    const size_t top = levels_.size() - 1;
    if (top >= 1) {
      Level& parent = levels_[top - 1];
      if (top >= 2 && parent.fd < 0 && levels_[top].fd >= 0 &&
          (needsDescriptor(parent) || closedWithNeeds_ > 0))
        reopenThroughParentLink(top - 1);
      closeLevel(top);
    } else {
      closeDescriptor(levels_[top].fd);
    }
    entries_.resize(levels_[top].firstEntry);
    names_.resize(levels_[top].firstName);
    levels_.pop_back();
  }

  static bool needsDescriptor(const Level& level) { return level.next < level.lastFdUse; }

  // Open folders below the templates folder are counted; the shallowest of
  // them is closed first when there are too many.
  void noteOpened(size_t index) {
    Level& level = levels_[index];
    ++openCount_;
    if (index < shallowestOpen_) shallowestOpen_ = index;
    if (level.closedWithNeeds) {
      level.closedWithNeeds = false;
      --closedWithNeeds_;
    }
  }

  void closeLevel(size_t index) {
    Level& level = levels_[index];
    if (level.fd >= 0) {
      closeDescriptor(level.fd);
      --openCount_;
      if (needsDescriptor(level) && !level.closedWithNeeds) {
        level.closedWithNeeds = true;
        ++closedWithNeeds_;
      }
    } else if (level.closedWithNeeds) {
      level.closedWithNeeds = false;
      --closedWithNeeds_;
    }
  }

  // Closes the shallowest open folders above `keep` while more than
  // kMaxOpenFolders are open.
  void closeSurplus(size_t keep) {
    while (openCount_ + 1 > kMaxOpenFolders) {
      while (shallowestOpen_ < keep && levels_[shallowestOpen_].fd < 0) ++shallowestOpen_;
      if (shallowestOpen_ >= keep) return;
      closeLevel(shallowestOpen_);
    }
  }

  // Opens the folder at `index` again as ".." of its open child, when that
  // leads to the same folder (its inode as listed); else it stays closed and
  // is opened by its names when needed.
  void reopenThroughParentLink(size_t index) {
    Level& parent = levels_[index];
    const int fd = openat(levels_[index + 1].fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat status;
    if (fstat(fd, &status) != 0 || status.st_ino != parent.inode) {
      close(fd);
      return;
    }
    parent.fd = fd;
    noteOpened(index);
  }

  // The descriptor of the current folder, opened again when it was closed.
  int currentFd() {
    Level& level = levels_.back();
    if (level.fd < 0) reopenByNames();
    return level.fd;
  }

  // Opens the current folder again, and the closed folders above it, by
  // their names from the nearest open folder down, keeping the last ones open.
  void reopenByNames() {
    size_t from = levels_.size() - 1;
    while (levels_[from].fd < 0) --from;  // the templates folder stays open
    for (size_t i = from + 1; i < levels_.size(); ++i) {
      Level& level = levels_[i];
      level.fd = openat(levels_[i - 1].fd, nameOf(entries_[level.self]),
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (level.fd < 0) fail(kOpenFolderError, path_.substr(0, level.pathLength - 1), errno);
      noteOpened(i);
      closeSurplus(i);
    }
  }

  // Reads the whole listing of the newest folder: one open, reads until the
  // end, and (when the folder is done) one close.
  void readListing(Level& level) {
    level.firstEntry = entries_.size();
    level.firstName = names_.size();
    if (buffer_.empty()) buffer_.resize(kListingBufferSize);
    for (;;) {
      const ssize_t got = getdents64(level.fd, buffer_.data(), buffer_.size());
      if (got == 0) break;
      if (got < 0) {
        if (errno == EINTR) continue;
        fail(kReadFolderError, folderText(level), errno);
      }
      for (ssize_t offset = 0; offset < got;) {
        const auto* record = reinterpret_cast<const dirent64*>(buffer_.data() + offset);
        offset += record->d_reclen;
        addEntry(record);
      }
    }
    level.endEntry = entries_.size();
    judgeEntries(level);
  }

  void addEntry(const dirent64* record) {
    const char* name = record->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) return;
    const size_t length = std::strlen(name);
    Entry entry{names_.size(),  record->d_ino, static_cast<uint16_t>(length),
                record->d_type, false,         Preview::Absent};
    names_.append(name, length + 1);
    entry.isTemplate = isTemplateName(std::string_view(name, length));
    entries_.push_back(entry);
  }

  // Finds each template's preview in the listing, and notes the last entry
  // for which the folder's descriptor is needed.
  void judgeEntries(Level& level) {
    level.lastFdUse = 0;
    for (size_t i = level.firstEntry; i < level.endEntry; ++i) {
      Entry& entry = entries_[i];
      bool needsFd = entry.type == DT_DIR || entry.type == DT_UNKNOWN;
      if (entry.isTemplate) {
        ++level.templatesLeft;
        entry.preview = findPreview(level, nameView(entry));
        needsFd = needsFd || entry.preview == Preview::Ask ||
                  (images_ && entry.preview == Preview::Present);
      }
      if (needsFd) level.lastFdUse = i - level.firstEntry + 1;
    }
    if (level.endEntry > level.firstEntry) level.searchable = canSearch(level);
  }

  // Whether names can be looked up in the folder of `level`, whose
  // descriptor is open: a folder that may be listed but not searched (mode
  // 0644, as `chmod -R 644` leaves folders) lists its entries, yet every
  // status query of a name in it fails. Asked once per folder with entries,
  // by its mode as the open left it known (statx of the descriptor with
  // cached attributes: no request to a network share or FUSE, and the
  // cheapest system call that tells). Where the mode denies search to this
  // process, the file system, or root's rights, may still allow it: the
  // first entry is then looked up, which decides. (A mode that allows while
  // an access list denies is taken at its word.)
  bool canSearch(const Level& level) {
    struct statx self;
    if (statx(level.fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MODE | STATX_UID | STATX_GID,
              &self) == 0 &&
        (searchBitOf(self) & self.stx_mode))
      return true;
    struct stat status;
    return fstatat(level.fd, nameOf(entries_[level.firstEntry]), &status, AT_SYMLINK_NOFOLLOW) ==
               0 ||
           errno != EACCES;
  }

  // The bit of the mode that grants this process search permission in a
  // folder of that owner and group.
  unsigned searchBitOf(const struct statx& folder) {
    if (groups_.empty()) {
      euid_ = geteuid();
      groups_.push_back(getegid());
      const int count = getgroups(0, nullptr);
      if (count > 0) {
        std::vector<gid_t> more(static_cast<size_t>(count));
        const int got = getgroups(count, more.data());
        if (got > 0) groups_.insert(groups_.end(), more.begin(), more.begin() + got);
      }
    }
    if (folder.stx_uid == euid_) return S_IXUSR;
    return std::find(groups_.begin(), groups_.end(), folder.stx_gid) != groups_.end() ? S_IXGRP
                                                                                      : S_IXOTH;
  }

  std::string folderText(const Level& level) const {
    if (level.pathLength == relativeStart_) return rootPath_.native();
    return path_.substr(0, level.pathLength - 1);
  }

  const char* nameOf(const Entry& entry) const { return names_.data() + entry.name; }
  std::string_view nameView(const Entry& entry) const {
    return std::string_view(names_.data() + entry.name, entry.length);
  }

  // ---- entries ----

  void handleEntry(size_t position) {
    const Entry entry = entries_[position];
    const Level& level = levels_.back();
    path_.resize(level.pathLength);
    path_.append(nameView(entry));
    if (!level.searchable) failUnsearchable(entry);
    if (entry.isTemplate) addTemplate(entry);
    if (isFolder(entry)) enterFolder(position);
  }

  // The first entry of a folder that may not be searched ends the walk as
  // the folder walk of the file-system library ends there: a template at
  // the status query of its preview, whether or not one is listed; any
  // other entry when the walk asks whether to walk into it.
  [[noreturn]] void failUnsearchable(const Entry& entry) {
    if (entry.isTemplate) {
      namePreview(stemOf(nameView(entry)));
      fail("boost::filesystem::status", previewPath_, EACCES);
    }
    throw fs::filesystem_error("filesystem::recursive_directory_iterator increment error",
                               boost::system::error_code(EACCES, boost::system::system_category()));
  }

  // Judged by name alone, whatever kind of entry it is.
  bool isTemplateName(std::string_view name) const { return selection_.accepts(name); }

  // Whether the entry is a folder to walk into: links are not followed, and
  // the entry's own status is asked only when the listing does not tell.
  bool isFolder(const Entry& entry) {
    if (entry.type != DT_UNKNOWN) return entry.type == DT_DIR;
    struct stat status;
    if (fstatat(currentFd(), nameOf(entry), &status, AT_SYMLINK_NOFOLLOW) == 0)
      return S_ISDIR(status.st_mode);
    if (errno == ENOENT) return false;  // gone since it was listed
    fail("boost::filesystem::symlink_status", path_, errno);
  }

  void addTemplate(const Entry& entry) {
    if (text_) {
      writeTemplate(entry);
      return;
    }
    TemplateUnit unit;
    const std::string_view stem = stemOf(nameView(entry));
    unit.title.assign(stem.data(), stem.size());
    unit.url = Core::base64::encode(path_);
    if (entry.preview != Preview::Absent) findImage(entry.preview, stem, unit.image);
    TemplateUnitList& node = categoryOfCurrentFolder();
    size_t& left = levels_.back().templatesLeft;
    // Room for all of the folder's templates at its first one; a folder of
    // tens of thousands gets huge pages for it, as the answer does.
    std::vector<TemplateUnit>& templates = node.templates;
    if (templates.size() == templates.capacity()) {
      templates.reserve(templates.size() + left);
      Core::adviseHugePages(templates.data() + templates.size(),
                            (templates.capacity() - templates.size()) * sizeof(TemplateUnit));
    }
    --left;
    templates.push_back(std::move(unit));
  }

  // The name of the preview of the template with `stem`, and its text.
  void namePreview(std::string_view stem) {
    previewName_.assign(stem.data(), stem.size()).append(".png");
    const std::string_view folder = folderOf(path_);
    previewPath_.assign(folder.data(), folder.size()).append(previewName_);
  }

  // Sets `image` for the preview named by `stem` and ".png", which the
  // listing holds (Present) or may hold (Ask).
  void findImage(Preview preview, std::string_view stem, std::string& image) {
    namePreview(stem);
    if (images_) {
      image.assign(kDataUriPrefix);
      bool absent = false;
      Core::fstools::readFileAsBase64(currentFd(), previewName_.c_str(), fs::path(previewPath_),
                                      image, &absent);
      if (absent) image.clear();
    } else if (preview == Preview::Present || exists(previewName_)) {
      image = Core::base64::encode(previewPath_);
    }
  }

  // The template's JSON text, the same as the tree's JSON form holds for the
  // unit that addTemplate files, with the same requests and log lines in
  // the same order.
  void writeTemplate(const Entry& entry) {
    const std::string_view stem = stemOf(nameView(entry));
    const size_t category = categoryInText();
    Level& level = levels_.back();
    if (!images_) {
      // Kept as its name until the answer is written: a template's text is
      // several times its name, and the answer would hold it a second time.
      bool picture = false;
      if (entry.preview != Preview::Absent) {
        namePreview(stem);
        picture = entry.preview == Preview::Present || exists(previewName_);
      }
      text_->addNamedTemplate(category, nameView(entry), stem.size(), picture);
      return;
    }
    if (!level.templatesReserved) {
      // A generous guess from this template's path for each of the folder's
      // templates: title, "url" and "image" about as long as its path's
      // Base64 text. Only a folder of thousands asks (a few templates with
      // very long paths deep down do not), and room that is never written
      // is never backed by memory.
      level.templatesReserved = true;
      const size_t guess = 64 + 3 * Core::base64::encodedSize(path_.size() + 16);
      if (level.templatesLeft >= kReserveForTemplates &&
          level.templatesLeft * guess >= kReserveFrom)
        text_->reserveTemplates(category, level.templatesLeft * guess);
    }
    text_->beginTemplate(category);
    if (entry.preview != Preview::Absent) writeImage(stem, category);
    text_->endTemplate(category, stem, path_);
  }

  // The picture's text, as findImage sets it with images, except that the
  // preview's bytes go to the picture store, to be encoded straight into
  // the answer.
  void writeImage(std::string_view stem, size_t category) {
    namePreview(stem);
    bool absent = false;
    std::uintmax_t size = 0;
    int fd = Core::fstools::openPictureFile(currentFd(), previewName_.c_str(),
                                            fs::path(previewPath_), &absent, size);
    try {
      if (!absent) text_->appendImageText(category, kDataUriPrefix);
    } catch (...) {
      closeDescriptor(fd);
      throw;
    }
    // The store takes the descriptor, and closes it also when it throws;
    // a picture beyond the answer's budget stays the prefix alone.
    if (fd >= 0) {
      const size_t id = pictures_->add(fd, static_cast<size_t>(size));
      if (id != PictureStore::npos) text_->appendImagePicture(category, id);
    }
  }

  // The category of the current folder in the text, made (with those on
  // the way to it) at its first template.
  size_t categoryInText() {
    size_t known = levels_.size() - 1;
    while (levels_[known].category == kNoCategory) --known;  // the templates folder has one
    for (size_t i = known + 1; i < levels_.size(); ++i)
      levels_[i].category =
          text_->addCategory(levels_[i - 1].category, nameView(entries_[levels_[i].self]));
    return levels_.back().category;
  }

  // Whether anything exists at `name` in the current folder, following links.
  bool exists(const std::string& name) {
    struct stat status;
    if (fstatat(currentFd(), name.c_str(), &status, 0) == 0) return true;
    if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG) return false;
    fail("boost::filesystem::status", previewPath_, errno);
  }

  // The category node of the current folder, made (with the nodes on the way
  // to it) at its first template.
  TemplateUnitList& categoryOfCurrentFolder() {
    size_t known = levels_.size() - 1;
    while (!levels_[known].node) --known;  // the templates folder has `list_`
    for (size_t i = known + 1; i < levels_.size(); ++i)
      levels_[i].node = &levels_[i - 1].node->child(nameView(entries_[levels_[i].self]));
    return *levels_.back().node;
  }

  // ---- previews in the listing ----

  // Where the listing of `level` puts the preview of its template `name`.
  Preview findPreview(Level& level, std::string_view name) {
    const std::string_view stem = stemOf(name);
    previewName_.assign(stem.data(), stem.size()).append(".png");
    const size_t found = findEntry(level, previewName_);
    if (found != kNotFound) {
      const unsigned char type = entries_[found].type;
      return type == DT_LNK || type == DT_UNKNOWN ? Preview::Ask : Preview::Present;
    }
    // A name longer than a folder entry can be names nothing.
    if (previewName_.size() > NAME_MAX) return Preview::Absent;
    return foldsCase(level, name) ? Preview::Ask : Preview::Absent;
  }

  size_t findEntry(Level& level, std::string_view name) {
    const size_t count = level.endEntry - level.firstEntry;
    if (count <= kScanLimit) {
      for (size_t i = level.firstEntry; i < level.endEntry; ++i) {
        if (nameView(entries_[i]) == name) return i;
      }
      return kNotFound;
    }
    if (level.table.empty()) buildTable(level);
    const size_t mask = level.table.size() - 1;
    for (size_t slot = std::hash<std::string_view>()(name) & mask;; slot = (slot + 1) & mask) {
      const uint32_t held = level.table[slot];
      if (held == 0) return kNotFound;
      const size_t position = level.firstEntry + held - 1;
      if (nameView(entries_[position]) == name) return position;
    }
  }

  void buildTable(Level& level) {
    const size_t count = level.endEntry - level.firstEntry;
    size_t size = 16;
    while (size < count * 2) size *= 2;
    level.table.assign(size, 0);
    const size_t mask = size - 1;
    for (size_t i = 0; i < count; ++i) {
      size_t slot = std::hash<std::string_view>()(nameView(entries_[level.firstEntry + i])) & mask;
      while (level.table[slot] != 0) slot = (slot + 1) & mask;
      level.table[slot] = static_cast<uint32_t>(i + 1);
    }
  }

  // Whether the folder's file system may find a name in another case than
  // the listing's. `sample` is a name to probe with where the type of file
  // system cannot tell.
  bool foldsCase(Level& level, std::string_view sample) {
    if (level.folds >= 0) return level.folds == 1;
    Mounts::Mount& mount = mounts_.of(level.fd);
    switch (mount.matching) {
      case NameMatching::Exact:
        level.folds = 0;
        break;
      case NameMatching::Folded:
        level.folds = 1;
        break;
      case NameMatching::PerFolder: {
        int flags = 0;
        level.folds = ioctl(level.fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL);
        break;
      }
      case NameMatching::Unknown:
        if (mount.folds < 0) mount.folds = probeFolding(level, sample);
        level.folds = mount.folds < 0 ? 1 : mount.folds;
        break;
    }
    return level.folds == 1;
  }

  // Asks the file system once for the name `sample` of the listing with the
  // case of its ASCII letters swapped: 1 when it is found (case is folded),
  // 0 when not, -1 when that cannot tell (the swapped name is listed too, or
  // the query fails otherwise).
  int probeFolding(Level& level, std::string_view sample) {
    std::string swapped(sample);
    bool changed = false;
    for (char& c : swapped) {
      if (c >= 'a' && c <= 'z') {
        c = static_cast<char>(c - 'a' + 'A');
        changed = true;
      } else if (c >= 'A' && c <= 'Z') {
        c = static_cast<char>(c - 'A' + 'a');
        changed = true;
      }
    }
    if (!changed || findEntry(level, swapped) != kNotFound) return -1;
    struct stat status;
    if (fstatat(level.fd, swapped.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) return 1;
    return errno == ENOENT ? 0 : -1;
  }

  const fs::path& rootPath_;
  TemplateUnitList* const list_;
  TemplateTreeText* const text_;
  const Selection selection_;
  const bool images_;
  PictureStore* const pictures_;

  // The text of the current entry: the templates folder's text as it was
  // given, one "/" (none after a text that ends in one) and the names below.
  std::string path_;
  size_t relativeStart_ = 0;

  std::vector<Level> levels_;
  size_t openCount_ = 0;              // folders open below the templates folder
  size_t shallowestOpen_ = SIZE_MAX;  // no open folder lies above it
  size_t closedWithNeeds_ = 0;        // closed folders that need their descriptor
  // The listings of the folders in levels_, and their names, each ended by
  // a NUL: a flat folder of a hundred thousand templates makes megabytes.
  std::vector<Entry, Core::LargeBufferAllocator<Entry>> entries_;
  std::basic_string<char, std::char_traits<char>, Core::LargeBufferAllocator<char>> names_;
  std::vector<char> buffer_;
  Mounts mounts_;

  std::string previewName_;
  std::string previewPath_;
  // This process's user and groups, asked for at the first folder.
  uid_t euid_ = 0;
  std::vector<gid_t> groups_;
};

}  // namespace

FSProvider::FSProvider(const fs::path& root) : rootPath(root) {
  if (fs::status(rootPath).type() == fs::file_not_found) fs::create_directories(rootPath);
}

FSProvider::~FSProvider() = default;

bool FSProvider::getAllTemplates(TemplateUnitList& list, const SearchFilter& filter,
                                 bool imageAsBase64) {
  Walk(rootPath, &list, nullptr, filter, imageAsBase64, nullptr).run();
  return true;
}

bool FSProvider::getAllTemplates(TemplateTreeText& text, const SearchFilter& filter,
                                 bool imageAsBase64, PictureStore& pictures) {
  Walk(rootPath, nullptr, &text, filter, imageAsBase64, &pictures).run();
  if (imageAsBase64) pictures.finishReading();
  return true;
}

}  // namespace Vetra::DocumentTemplate::Providers
