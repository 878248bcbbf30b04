// The window of open folders on real folders: how many it keeps open at
// any depth, which folder its descriptor names on the way back up, and a
// folder moved while the window is below it.
#include "core/folder_window.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace Vetra::Test {
namespace {

namespace fs = boost::filesystem;
using Core::FolderWindow;

ino_t inodeOf(int fd) {
  struct stat status;
  return fstat(fd, &status) == 0 ? status.st_ino : 0;
}

ino_t inodeOf(const fs::path& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

int openFolder(int at, const char* name) {
  return openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Down a chain of folders and back, each folder asked for its descriptor
// on the way up: never more open than the limit, each descriptor the
// folder's own, the first kept open when asked to, and nothing left open.
TEST(FolderWindow, KeepsAtMostItsLimitOpenAtAnyDepth) {
  TempDir dir;
  constexpr int kDepth = 20;
  std::vector<ino_t> inodes{inodeOf(dir.path())};
  fs::path path = dir.path();
  for (int i = 0; i < kDepth; ++i) {
    path /= "d";
    fs::create_directory(path);
    inodes.push_back(inodeOf(path));
  }
  const struct {
    size_t limit;
    bool keepFirst;
  } cases[] = {{2, true}, {3, true}, {8, true}, {1, false}, {4, false}, {33, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "limit " << c.limit << (c.keepFirst ? ", first kept" : ""));
    FolderWindow window(c.limit, c.keepFirst);
    window.enter(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), "", inodes[0]);
    for (int i = 1; i <= kDepth; ++i) {
      const int fd = openFolder(window.current(), "d");
      ASSERT_GE(fd, 0);
      window.enter(fd, "d", inodes[i]);
      EXPECT_LE(window.openCount(), c.limit);
      if (c.keepFirst) {
        EXPECT_GE(window.descriptorAt(0), 0);
      }
    }
    for (int i = kDepth; i >= 1; --i) {
      ASSERT_EQ(inodeOf(window.current()), inodes[i]) << "depth " << i;
      window.leave(FolderWindow::Reopen::WhenNeeded);
      EXPECT_LE(window.openCount(), c.limit);
    }
    EXPECT_EQ(inodeOf(window.current()), inodes[0]);
    window.leave(FolderWindow::Reopen::WhenNeeded);
    EXPECT_EQ(window.openCount(), 0u);
  }
}

// root/a/b/c, with only the root and the deepest open: b moves out of a
// into the root while c is walked. Back from c, b (moved, but the same
// folder) is taken as c's ".."; back from b, its ".." is now the root, not
// a: refused, and a is opened again by its names from the root.
TEST(FolderWindow, AFolderMovedDuringTheWalkIsNotTakenForItsFormerParent) {
  TempDir dir;
  fs::create_directories(dir.path() / "a" / "b" / "c");
  const ino_t a = inodeOf(dir.path() / "a");
  const ino_t b = inodeOf(dir.path() / "a" / "b");
  for (const bool deviceKnown : {false, true}) {
    SCOPED_TRACE(deviceKnown ? "device known" : "inode alone");
    FolderWindow window(2, true);
    const int root = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat status;
    ASSERT_EQ(fstat(root, &status), 0);
    const auto enter = [&](int fd, const char* name, ino_t inode) {
      ASSERT_GE(fd, 0);
      if (deviceKnown) {
        window.enter(fd, name, inode, status.st_dev);
      } else {
        window.enter(fd, name, inode);
      }
    };
    enter(root, "", status.st_ino);
    enter(openFolder(window.current(), "a"), "a", a);
    enter(openFolder(window.current(), "b"), "b", b);
    enter(openFolder(window.current(), "c"), "c", inodeOf(dir.path() / "a" / "b" / "c"));
    ASSERT_LT(window.descriptorAt(1), 0);
    ASSERT_LT(window.descriptorAt(2), 0);

    fs::rename(dir.path() / "a" / "b", dir.path() / "b");
    EXPECT_EQ(window.leave(FolderWindow::Reopen::WhenNeeded), FolderWindow::Parent::Reopened);
    EXPECT_EQ(inodeOf(window.current()), b);
    EXPECT_EQ(window.leave(FolderWindow::Reopen::WhenNeeded), FolderWindow::Parent::Refused);
    EXPECT_LT(window.descriptorAt(1), 0);
    EXPECT_EQ(inodeOf(window.current()), a);
    fs::rename(dir.path() / "b", dir.path() / "a" / "b");
  }
}

// A closed folder that nothing needs any more is left closed on the way
// back, also one whose need was dropped after it was closed; one that is
// needed is taken again, as is every one with Always.
TEST(FolderWindow, ReopensAParentOnlyWhenItIsNeeded) {
  TempDir dir;
  fs::create_directories(dir.path() / "a" / "b");
  const struct {
    bool needed;
    bool droppedWhenClosed;
    FolderWindow::Reopen reopen;
    FolderWindow::Parent expected;
  } cases[] = {
      {false, false, FolderWindow::Reopen::WhenNeeded, FolderWindow::Parent::Closed},
      {true, false, FolderWindow::Reopen::WhenNeeded, FolderWindow::Parent::Reopened},
      {true, true, FolderWindow::Reopen::WhenNeeded, FolderWindow::Parent::Closed},
      {false, false, FolderWindow::Reopen::Always, FolderWindow::Parent::Reopened},
      {true, true, FolderWindow::Reopen::Always, FolderWindow::Parent::Reopened},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "needed " << c.needed << ", dropped " << c.droppedWhenClosed);
    FolderWindow window(2, false);
    window.enter(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), "",
                 inodeOf(dir.path()));
    window.setNeeded(false);
    window.enter(openFolder(window.current(), "a"), "a", inodeOf(dir.path() / "a"));
    window.setNeeded(c.needed);
    window.enter(openFolder(window.current(), "b"), "b", inodeOf(dir.path() / "a" / "b"));
    window.enter(openFolder(window.current(), "."), ".", inodeOf(dir.path() / "a" / "b"));
    ASSERT_LT(window.descriptorAt(1), 0);
    if (c.droppedWhenClosed) window.setNotNeeded(1);
    EXPECT_EQ(window.neededAt(1), c.needed && !c.droppedWhenClosed);
    window.leave(c.reopen);
    EXPECT_EQ(window.leave(c.reopen), c.expected);
  }
}

}  // namespace
}  // namespace Vetra::Test
