// FolderReader: the listings of the folders on a walk's way down, each read
// whole at once, and the previews of its templates judged from it, so that
// most templates cost no system call of their own. The listings lie one
// after another, the deepest last, and a folder's entries are dropped when
// the walk leaves it. One reader serves one walk on one thread.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/providers/name_matching.h"
#include "catalogue/template_unit.h"
#include "core/large_buffer.h"

namespace Vetra::DocumentTemplate::Providers {

// Which kinds of template the request selects.
struct Selection {
  bool documents;
  bool spreadsheets;
  bool presentations;

  explicit Selection(DocumentTypes types);
  // Whether a file called `name` is a template of a selected kind.
  bool accepts(std::string_view name) const;
};

enum class Preview : unsigned char {
  Absent,   // the listing shows that nothing of that name exists
  Present,  // the listing holds it, and not as a link
  Ask,      // the listing cannot tell: a link, an entry of unknown type, or
            // a folder that may find the name in another case
};

// One entry of a folder's listing, kept until the folder is done.
// 24 bytes: a flat folder of a hundred thousand templates lists 150,000.
struct Entry {
  size_t name;  // offset of the NUL-terminated name in the reader's names
  ino_t inode;
  uint16_t length;     // of the name, bounded by the 16-bit record length
  unsigned char type;  // DT_DIR, DT_LNK, DT_UNKNOWN, ...
  bool isTemplate;
  Preview preview;  // for a template
};

// One folder's listing and what was judged from it.
struct FolderListing {
  size_t firstEntry = 0;  // its entries: [firstEntry, endEntry) of the reader
  size_t endEntry = 0;
  size_t firstName = 0;  // where its names begin
  size_t lastFdUse = 0;  // 1 + the last entry that needs the descriptor
  // 1 + the last that needs it even where sub-folders and previews shown
  // under their exact names are opened ahead.
  size_t lastOwnFdUse = 0;
  size_t templates = 0;         // templates among its entries
  int folds = -1;               // whether its names fold case; -1 not yet known
  bool searchable = true;       // names in it can be looked up
  std::vector<uint32_t> table;  // hash table of its entries (1 + position)

  size_t size() const { return endEntry - firstEntry; }
};

// The stem by the version-3 rules: the name up to its last "."; a name
// without "." is its own stem, "." and ".." are their own stems, and a name
// whose only "." comes first has an empty stem.
std::string_view stemOf(std::string_view name);

// The folder part of `path` up to and including its last "/", with a run of
// "/" at its end cut to one ("/t//x.docx" gives "/t/", "//x.docx" gives "/");
// empty when `path` has no "/".
std::string_view folderOf(std::string_view path);

class FolderReader {
 public:
  // Types the folders' file systems through `mounts`.
  FolderReader(DocumentTypes types, bool images, Mounts& mounts)
      : selection_(types), images_(images), mounts_(mounts) {}

  // Reads the whole listing of the folder open as `fd` after those read
  // before, and judges each template's preview from it (asking the file
  // system only where the listing cannot tell whether another case is
  // found) and whether names can be looked up in it. False with errno set
  // when a read fails.
  bool read(int fd, FolderListing& folder);
  // The same with the listing's records read already (as getdents64 gives
  // them); `fd` is the folder, open.
  void readRecords(int fd, const std::vector<char>& records, FolderListing& folder);
  // The requests of `folder` that may be made ahead, in the walk's order,
  // and their count: each as `folderKind` and the name of a sub-folder that
  // the listing names as a folder, or with `previewKind` (not NUL) as that
  // and the name of a template's preview that the listing holds (Present),
  // at each entry first the preview, each ended by a NUL.
  size_t jobsOf(const FolderListing& folder, char folderKind, char previewKind,
                std::string& names) const;
  // Drops the entries of `folder`, the last one read.
  void drop(const FolderListing& folder);

  const Entry& entry(size_t position) const { return entries_[position]; }
  const char* nameOf(const Entry& entry) const { return names_.data() + entry.name; }
  std::string_view nameView(const Entry& entry) const {
    return std::string_view(names_.data() + entry.name, entry.length);
  }

 private:
  void addEntry(const dirent64* record);
  void addRecords(const char* records, size_t length);
  void judge(int fd, FolderListing& folder);
  Preview findPreview(int fd, FolderListing& folder, std::string_view name);
  size_t findEntry(FolderListing& folder, std::string_view name);
  void buildTable(FolderListing& folder);
  bool foldsCase(int fd, FolderListing& folder, std::string_view sample);
  int probeFolding(int fd, FolderListing& folder, std::string_view sample);
  bool canSearch(int fd, const FolderListing& folder);
  unsigned searchBitOf(uid_t owner, gid_t group);

  const Selection selection_;
  const bool images_;
  // The listings of the folders on the way, and their names, each ended by
  // a NUL: a flat folder of a hundred thousand templates makes megabytes.
  std::vector<Entry, Core::LargeBufferAllocator<Entry>> entries_;
  std::basic_string<char, std::char_traits<char>, Core::LargeBufferAllocator<char>> names_;
  std::vector<char> buffer_;
  Mounts& mounts_;
  std::string previewName_;
  // This process's user and groups, asked for at the first folder.
  uid_t euid_ = 0;
  std::vector<gid_t> groups_;
};

}  // namespace Vetra::DocumentTemplate::Providers
