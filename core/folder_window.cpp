/*
 * Tracks the chain of nested folders of a walk while keeping the number of open descriptors within
 * a limit. Entering a folder takes over its descriptor and closes the shallowest surplus ones;
 * leaving may reopen the parent through the child's "..", and current() reopens by name, downwards
 * from the nearest open level. Both ways share the counts of open levels and of closed ones still
 * needed, which noteOpened and closeLevel maintain. A folder must be entered before it is marked,
 * left or asked for.
 */
#include "core/folder_window.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

// The sanitizer trees (and any build with VETRA_CHECK_INVARIANTS) check the
// window after every change, as a descriptor ring is checked: the count of
// open folders, the bound, the folders marked as needing their descriptor.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VETRA_FOLDER_WINDOW_CHECKS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(VETRA_CHECK_INVARIANTS)
#define VETRA_FOLDER_WINDOW_CHECKS 1
#endif

namespace Vetra::Core {
namespace {

#ifdef VETRA_FOLDER_WINDOW_CHECKS
void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "FolderWindow: %s does not hold\n", what);
  std::abort();
}
#define VETRA_WINDOW_REQUIRE(condition) require(condition, #condition)
#endif

// The full check visits every level; a deep walk is checked in full only
// while this shallow, and in part below.
constexpr size_t kCheckedInFull = 64;

}  // namespace

// The limit is at least one, or two when the first folder stays open, so that the current folder
// always has a descriptor.
FolderWindow::FolderWindow(size_t limit, bool keepFirst)
    : limit_(limit < (keepFirst ? 2 : 1) ? (keepFirst ? 2 : 1) : limit), keepFirst_(keepFirst) {}

FolderWindow::~FolderWindow() {
  for (const Level& level : levels_) {
    if (level.fd >= 0) close(level.fd);
  }
}

void FolderWindow::enter(int fd, std::string_view name, ino_t inode) {
  push(fd, name, inode, 0, false);
}

void FolderWindow::enter(int fd, std::string_view name, ino_t inode, dev_t device) {
  push(fd, name, inode, device, true);
}

void FolderWindow::push(int fd, std::string_view name, ino_t inode, dev_t device,
                        bool deviceKnown) {
  // An offset survives the growth of names_, where a pointer would not; the zero byte lets openat
  // read the name in place.
  const size_t offset = names_.size();
  names_.append(name.data(), name.size()).push_back('\0');
  levels_.push_back({fd, inode, device, deviceKnown, true, false, offset, name.size()});
  noteOpened(levels_.size() - 1);
  closeSurplus(levels_.size() - 1);
  check();
}

void FolderWindow::setNeeded(bool needed) {
  // True changes nothing: a level starts as needed, and the mark is only ever cleared.
  if (!needed) levels_.back().needed = false;
}

void FolderWindow::setNotNeeded(size_t index) {
  Level& level = levels_[index];
  level.needed = false;
  if (level.closedWithNeeds) {
    level.closedWithNeeds = false;
    --closedWithNeeds_;
  }
  check();
}

FolderWindow::Parent FolderWindow::leave(Reopen reopen) {
  const size_t top = levels_.size() - 1;
  Parent parent = Parent::Open;
  if (top >= 1 && levels_[top - 1].fd < 0) {
    parent = Parent::Closed;
    // A needed folder further up counts too, because the climb to it goes through this parent.
    const bool wanted = reopen == Reopen::Always || levels_[top - 1].needed || closedWithNeeds_ > 0;
    // Must come before the child closes, whose descriptor is the way up. With the first folder
    // kept and a limit of 2, the open count goes 2, 3, then 2 again.
    if (levels_[top].fd >= 0 && wanted)
      parent = reopenThroughParentLink(top - 1) ? Parent::Reopened : Parent::Refused;
  }
  levels_[top].needed = false;  // gone: it needs nothing any more
  closeLevel(top);
  names_.resize(levels_[top].name);
  levels_.pop_back();
  check();
  return parent;
}

int FolderWindow::current() {
  if (levels_.back().fd >= 0) return levels_.back().fd;
  size_t from = levels_.size() - 1;
  while (from > 0 && levels_[from].fd < 0) --from;
  if (levels_[from].fd < 0) {
    failed_ = from;
    // No system call failed here, so errno is set by hand.
    errno = EBADF;
    return -1;
  }
  for (size_t i = from + 1; i < levels_.size(); ++i) {
    Level& level = levels_[i];
    // O_NOFOLLOW refuses a symbolic link that has taken the folder's place.
    level.fd = openat(levels_[i - 1].fd, names_.c_str() + level.name,
                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (level.fd < 0) {
      failed_ = i;
      return -1;
    }
    noteOpened(i);
    // With a limit of 1 and only level 0 open, reaching level 2 opens 1, closes 0, opens 2, closes
    // 1.
    closeSurplus(i);
  }
  check();
  return levels_.back().fd;
}

void FolderWindow::noteOpened(size_t index) {
  Level& level = levels_[index];
  ++open_;
  // The kept first folder never lowers shallowest_, where closeSurplus starts looking for one to
  // close.
  if (index < shallowest_ && !(keepFirst_ && index == 0)) shallowest_ = index;
  if (level.closedWithNeeds) {
    level.closedWithNeeds = false;
    --closedWithNeeds_;
  }
}

void FolderWindow::closeLevel(size_t index) {
  Level& level = levels_[index];
  if (level.fd >= 0) {
    close(level.fd);
    level.fd = -1;
    --open_;
    if (level.needed && !level.closedWithNeeds) {
      level.closedWithNeeds = true;
      ++closedWithNeeds_;
    }
  } else if (level.closedWithNeeds) {
    level.closedWithNeeds = false;
    --closedWithNeeds_;
  }
}

// Closes the shallowest open folders above `keep` while more than the limit
// are open.
void FolderWindow::closeSurplus(size_t keep) {
  while (open_ > limit_) {
    while (shallowest_ < keep && levels_[shallowest_].fd < 0) ++shallowest_;
    // Level `keep` and deeper ones stay open even if the limit is still exceeded.
    if (shallowest_ >= keep) return;
    closeLevel(shallowest_);
  }
}

// Opens the folder at `index` again as ".." of its open child, when that
// leads to the same folder; else it stays closed.
bool FolderWindow::reopenThroughParentLink(size_t index) {
  Level& parent = levels_[index];
  const int fd = openat(levels_[index + 1].fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat status;
  // The child may have been moved meanwhile, so ".." must match the recorded inode, and the device
  // when known, as inode numbers repeat across file systems.
  if (fstat(fd, &status) != 0 || status.st_ino != parent.inode ||
      (parent.deviceKnown && status.st_dev != parent.device)) {
    close(fd);
    return false;
  }
  parent.fd = fd;
  noteOpened(index);
  return true;
}

void FolderWindow::check() const {
#ifdef VETRA_FOLDER_WINDOW_CHECKS
  VETRA_WINDOW_REQUIRE(open_ <= limit_);
  VETRA_WINDOW_REQUIRE(!keepFirst_ || levels_.empty() || levels_[0].fd >= 0);
  VETRA_WINDOW_REQUIRE(closedWithNeeds_ <= levels_.size());
  if (levels_.size() > kCheckedInFull) return;
  size_t open = 0;
  size_t marked = 0;
  for (size_t i = 0; i < levels_.size(); ++i) {
    const Level& level = levels_[i];
    if (level.fd >= 0) {
      ++open;
      // Catches a descriptor that was closed outside the window.
      VETRA_WINDOW_REQUIRE(fcntl(level.fd, F_GETFD) != -1);
      VETRA_WINDOW_REQUIRE(i >= shallowest_ || (keepFirst_ && i == 0));
    }
    if (level.closedWithNeeds) {
      ++marked;
      VETRA_WINDOW_REQUIRE(level.fd < 0);
    }
  }
  VETRA_WINDOW_REQUIRE(open == open_);
  VETRA_WINDOW_REQUIRE(marked == closedWithNeeds_);
#endif
}

}  // namespace Vetra::Core
