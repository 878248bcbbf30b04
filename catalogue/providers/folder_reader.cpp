#include "catalogue/providers/folder_reader.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>

#include "vetra/listing_format.h"

namespace Vetra::DocumentTemplate::Providers {
namespace {

// Bytes asked of the system per read of a folder's entries.
constexpr size_t kListingBufferSize = 32 * 1024;

// Up to this many entries a folder's names are searched one by one; above
// it, a hash table over them is built at the first search.
constexpr size_t kScanLimit = 16;

constexpr size_t kNotFound = static_cast<size_t>(-1);  // no such entry

}  // namespace

Selection::Selection(DocumentTypes types)
    : documents(types == DocumentTypes::All || types == DocumentTypes::Documents),
      spreadsheets(types == DocumentTypes::All || types == DocumentTypes::Spreadsheet),
      presentations(types == DocumentTypes::All || types == DocumentTypes::Presentation) {}

bool Selection::accepts(std::string_view name) const {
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

std::string_view stemOf(std::string_view name) {
  if (name == "." || name == "..") return name;
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

std::string_view folderOf(std::string_view path) {
  std::size_t end = path.rfind('/');
  if (end == std::string_view::npos) return {};
  while (end > 0 && path[end - 1] == '/') --end;
  return path.substr(0, end + 1);
}

// One open, reads until the end; the caller closes.
bool FolderReader::read(int fd, FolderListing& folder) {
  folder.firstEntry = entries_.size();
  folder.firstName = names_.size();
  if (buffer_.empty()) buffer_.resize(kListingBufferSize);
  for (;;) {
    const ssize_t got = getdents64(fd, buffer_.data(), buffer_.size());
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    addRecords(buffer_.data(), static_cast<size_t>(got));
  }
  folder.endEntry = entries_.size();
  judge(fd, folder);
  return true;
}

void FolderReader::readRecords(int fd, const std::vector<char>& records, FolderListing& folder) {
  folder.firstEntry = entries_.size();
  folder.firstName = names_.size();
  addRecords(records.data(), records.size());
  folder.endEntry = entries_.size();
  judge(fd, folder);
}

void FolderReader::addRecords(const char* records, size_t length) {
  for (size_t offset = 0; offset < length;) {
    const auto* record = reinterpret_cast<const dirent64*>(records + offset);
    offset += record->d_reclen;
    addEntry(record);
  }
}

size_t FolderReader::jobsOf(const FolderListing& folder, char folderKind, char previewKind,
                            std::string& names) const {
  size_t count = 0;
  for (size_t i = folder.firstEntry; i < folder.endEntry; ++i) {
    const Entry& entry = entries_[i];
    if (previewKind != '\0' && entry.isTemplate && entry.preview == Preview::Present) {
      const std::string_view stem = stemOf(nameView(entry));
      names.append(1, previewKind).append(stem.data(), stem.size()).append(".png", 5);
      ++count;
    }
    if (entry.type == DT_DIR) {
      names.append(1, folderKind).append(nameOf(entry), entry.length + 1);
      ++count;
    }
  }
  return count;
}

void FolderReader::drop(const FolderListing& folder) {
  entries_.resize(folder.firstEntry);
  names_.resize(folder.firstName);
}

void FolderReader::addEntry(const dirent64* record) {
  const char* name = record->d_name;
  if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) return;
  const size_t length = std::strlen(name);
  Entry entry{names_.size(),  record->d_ino, static_cast<uint16_t>(length),
              record->d_type, false,         Preview::Absent};
  names_.append(name, length + 1);
  // Judged by name alone, whatever kind of entry it is.
  entry.isTemplate = selection_.accepts(std::string_view(name, length));
  entries_.push_back(entry);
}

// Finds each template's preview in the listing, and notes the last entry
// for which the folder's descriptor is needed.
void FolderReader::judge(int fd, FolderListing& folder) {
  folder.lastFdUse = 0;
  folder.lastOwnFdUse = 0;
  for (size_t i = folder.firstEntry; i < folder.endEntry; ++i) {
    Entry& entry = entries_[i];
    bool needsFd = entry.type == DT_DIR;
    bool needsOwnFd = entry.type == DT_UNKNOWN;
    if (entry.isTemplate) {
      ++folder.templates;
      entry.preview = findPreview(fd, folder, nameView(entry));
      needsOwnFd = needsOwnFd || entry.preview == Preview::Ask;
      needsFd = needsFd || (images_ && entry.preview == Preview::Present);
    }
    if (needsFd || needsOwnFd) folder.lastFdUse = i - folder.firstEntry + 1;
    if (needsOwnFd) folder.lastOwnFdUse = i - folder.firstEntry + 1;
  }
  if (folder.endEntry > folder.firstEntry) folder.searchable = canSearch(fd, folder);
}

// Whether names can be looked up in the folder: a folder that may be listed
// but not searched (mode 0644, as `chmod -R 644` leaves folders) lists its
// entries, yet every status query of a name in it fails. Asked once per
// folder with entries, by its mode as the open left it known (statx of the
// descriptor with cached attributes: no request to a network share or FUSE,
// and the cheapest system call that tells). Where the mode denies search to
// this process, the file system, or root's rights, may still allow it: the
// first entry is then looked up, which decides. (A mode that allows while
// an access list denies is taken at its word.)
bool FolderReader::canSearch(int fd, const FolderListing& folder) {
  struct statx self;
  if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MODE | STATX_UID | STATX_GID,
            &self) == 0 &&
      (searchBitOf(self.stx_uid, self.stx_gid) & self.stx_mode))
    return true;
  struct stat status;
  return fstatat(fd, nameOf(entries_[folder.firstEntry]), &status, AT_SYMLINK_NOFOLLOW) == 0 ||
         errno != EACCES;
}

// The bit of the mode that grants this process search permission in a
// folder of that owner and group.
unsigned FolderReader::searchBitOf(uid_t owner, gid_t group) {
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
  if (owner == euid_) return S_IXUSR;
  return std::find(groups_.begin(), groups_.end(), group) != groups_.end() ? S_IXGRP : S_IXOTH;
}

// Where the listing of the folder puts the preview of its template `name`.
Preview FolderReader::findPreview(int fd, FolderListing& folder, std::string_view name) {
  const std::string_view stem = stemOf(name);
  previewName_.assign(stem.data(), stem.size()).append(".png");
  const size_t found = findEntry(folder, previewName_);
  if (found != kNotFound) {
    const unsigned char type = entries_[found].type;
    return type == DT_LNK || type == DT_UNKNOWN ? Preview::Ask : Preview::Present;
  }
  // A name longer than a folder entry can be names nothing.
  if (previewName_.size() > NAME_MAX) return Preview::Absent;
  return foldsCase(fd, folder, name) ? Preview::Ask : Preview::Absent;
}

size_t FolderReader::findEntry(FolderListing& folder, std::string_view name) {
  if (folder.size() <= kScanLimit) {
    for (size_t i = folder.firstEntry; i < folder.endEntry; ++i) {
      if (nameView(entries_[i]) == name) return i;
    }
    return kNotFound;
  }
  if (folder.table.empty()) buildTable(folder);
  const size_t mask = folder.table.size() - 1;
  for (size_t slot = std::hash<std::string_view>()(name) & mask;; slot = (slot + 1) & mask) {
    const uint32_t held = folder.table[slot];
    if (held == 0) return kNotFound;
    const size_t position = folder.firstEntry + held - 1;
    if (nameView(entries_[position]) == name) return position;
  }
}

void FolderReader::buildTable(FolderListing& folder) {
  const size_t count = folder.size();
  size_t size = 16;
  while (size < count * 2) size *= 2;
  folder.table.assign(size, 0);
  const size_t mask = size - 1;
  for (size_t i = 0; i < count; ++i) {
    size_t slot = std::hash<std::string_view>()(nameView(entries_[folder.firstEntry + i])) & mask;
    while (folder.table[slot] != 0) slot = (slot + 1) & mask;
    folder.table[slot] = static_cast<uint32_t>(i + 1);
  }
}

// Whether the folder's file system may find a name in another case than the
// listing's. `sample` is a name to probe with where the type of file system
// cannot tell.
bool FolderReader::foldsCase(int fd, FolderListing& folder, std::string_view sample) {
  if (folder.folds >= 0) return folder.folds == 1;
  Mounts::Mount& mount = mounts_.of(fd);
  switch (mount.matching) {
    case NameMatching::Exact:
      folder.folds = 0;
      break;
    case NameMatching::Folded:
      folder.folds = 1;
      break;
    case NameMatching::PerFolder: {
      int flags = 0;
      folder.folds = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL);
      break;
    }
    case NameMatching::Unknown:
      if (mount.folds < 0) mount.folds = probeFolding(fd, folder, sample);
      folder.folds = mount.folds < 0 ? 1 : mount.folds;
      break;
  }
  return folder.folds == 1;
}

// Asks the file system once for the name `sample` of the listing with the
// case of its ASCII letters swapped: 1 when it is found (case is folded), 0
// when not, -1 when that cannot tell (the swapped name is listed too, or
// the query fails otherwise).
int FolderReader::probeFolding(int fd, FolderListing& folder, std::string_view sample) {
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
  if (!changed || findEntry(folder, swapped) != kNotFound) return -1;
  struct stat status;
  if (fstatat(fd, swapped.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) return 1;
  return errno == ENOENT ? 0 : -1;
}

}  // namespace Vetra::DocumentTemplate::Providers
