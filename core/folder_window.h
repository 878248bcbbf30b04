// FolderWindow: the folders on the way from a walk's first folder down to
// its current one, of which only the deepest few are open at once, whatever
// the depth of the tree. A deeper folder closes the shallowest open one; on
// the way back a closed folder is opened again as ".." of its open child
// when that is still the same folder (its inode as listed, and its device
// where known), or by its names from the nearest open folder down when it
// is needed. One window serves one walk on one thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace Vetra::Core {

class FolderWindow {
 public:
  // Folders open at once by default, the first among them.
  static constexpr size_t kDefaultLimit = 8;

  // What `leave` does with a parent that is closed.
  enum class Reopen {
    WhenNeeded,  // only when it, or a closed folder above it, needs its descriptor
    Always,
  };
  // What became of the parent in `leave`.
  enum class Parent {
    Open,      // it was open (or there is none)
    Reopened,  // taken again through ".." of the child
    Refused,   // ".." of the child is another folder, or could not be opened
    Closed,    // closed, and not asked for again
  };

  // At most `limit` folders are open at once (at least 2 with `keepFirst`,
  // which keeps the first folder open throughout, else at least 1).
  explicit FolderWindow(size_t limit = kDefaultLimit, bool keepFirst = true);
  ~FolderWindow();  // closes every descriptor still open
  FolderWindow(const FolderWindow&) = delete;
  FolderWindow& operator=(const FolderWindow&) = delete;

  // Makes the folder open as `fd` (which the window then owns) the deepest:
  // `name` is its name in the folder above, `inode` its inode as the folder
  // above lists it, `device` its device; closes the shallowest open folders
  // above it beyond the limit.
  void enter(int fd, std::string_view name, ino_t inode);
  void enter(int fd, std::string_view name, ino_t inode, dev_t device);

  // Whether the deepest folder will need its descriptor again (true at
  // `enter`); a folder closed while it does makes `leave` take its parent
  // again. Once false it stays false.
  void setNeeded(bool needed);
  // The same for the folder at `index`, open or closed.
  void setNotNeeded(size_t index);

  // Leaves (and closes) the deepest folder. Its parent, when closed and the
  // child open, is first taken again as the child's ".." as `reopen` says.
  Parent leave(Reopen reopen);

  // The deepest folder's descriptor, opened again (with the closed ones on
  // the way to it, from the nearest open one down, by their names) when it
  // is closed; -1 with errno set when an open fails, `failedDepth` telling
  // which folder. Never -1 with `keepFirst`'s first folder open.
  int current();
  size_t failedDepth() const { return failed_; }

  // The descriptor of the folder at `index` (0 is the first), -1 while it
  // is closed.
  int descriptorAt(size_t index) const { return levels_[index].fd; }
  bool neededAt(size_t index) const { return levels_[index].needed; }
  size_t depth() const { return levels_.size(); }
  size_t openCount() const { return open_; }
  size_t limit() const { return limit_; }

 private:
  struct Level {
    int fd;
    ino_t inode;
    dev_t device;
    bool deviceKnown;
    bool needed = true;
    bool closedWithNeeds = false;  // closed while `needed`
    size_t name;                   // offset of its name in names_
    size_t nameLength;
  };

  void push(int fd, std::string_view name, ino_t inode, dev_t device, bool deviceKnown);
  void noteOpened(size_t index);
  void closeLevel(size_t index);
  void closeSurplus(size_t keep);
  bool reopenThroughParentLink(size_t index);
  void check() const;

  const size_t limit_;
  const bool keepFirst_;
  std::vector<Level> levels_;
  std::string names_;  // each level's name, NUL-terminated
  size_t open_ = 0;
  size_t shallowest_ = static_cast<size_t>(-1);  // no closable open folder lies above it
  size_t closedWithNeeds_ = 0;                   // closed folders that need their descriptor
  size_t failed_ = 0;
};

}  // namespace Vetra::Core
