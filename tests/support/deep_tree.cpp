/*
 * Builds and removes a chain of nested folders with calls relative to an open descriptor, so the
 * limit on path length is not met. The other two helpers set up tight conditions for code that
 * walks such a tree: a thread with a small stack and a low limit on descriptors.
 */
#include "tests/support/deep_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace Vetra::Test {

void makeDeepTree(const boost::filesystem::path& root, int depth,
                  const std::function<void(int folder, int level)>& atLevel) {
  int folder = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 1; level <= depth && folder >= 0; ++level) {
    ::mkdirat(folder, "d", 0755);
    // Opened before the parent is closed, since the name is looked up in the parent. A failure
    // gives -1, which ends the loop with nothing left open.
    const int below = ::openat(folder, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(folder);
    folder = below;
    if (atLevel && folder >= 0) atLevel(folder, level);
  }
  if (folder >= 0) ::close(folder);
}

void removeDeepTree(const boost::filesystem::path& root) {
  const int top = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (top < 0) return;
  for (;;) {
    // With root/d/d/d, the first pass moves d/d to root/next, empties and removes d, then renames
    // next to d, so each pass shortens the chain by one level. At the last level this rename
    // fails, and the loop ends once that level is removed.
    const bool deeper = ::renameat(top, "d/d", top, "next") == 0;
    // The level's files, then the level itself.
    const int level = ::openat(top, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The stream takes over the descriptor, so closedir closes it too; the plain close is for a
    // failed fdopendir.
    if (DIR* dir = level < 0 ? nullptr : ::fdopendir(level)) {
      while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") ::unlinkat(level, name.c_str(), 0);
      }
      ::closedir(dir);
    } else if (level >= 0) {
      ::close(level);
    }
    ::unlinkat(top, "d", AT_REMOVEDIR);
    if (!deeper || ::renameat(top, "next", top, "d") != 0) break;
  }
  ::close(top);
}

bool onSmallStack(size_t stackBytes, const std::function<void()>& body) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_t thread;
  auto run = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  // The thread gets the address of body, which stays valid because the join comes before the
  // return.
  const bool made =
      pthread_attr_setstacksize(&attributes, stackBytes) == 0 &&
      pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&body)) == 0;
  if (made) pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  return made;
}

ScopedDescriptorLimit::ScopedDescriptorLimit(rlim_t limit) {
  if (getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
  rlimit lowered = saved_;
  // Only the soft limit changes, so the destructor can raise it again without privileges.
  lowered.rlim_cur = limit;
  set_ = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
}

ScopedDescriptorLimit::~ScopedDescriptorLimit() {
  if (set_) setrlimit(RLIMIT_NOFILE, &saved_);
}

}  // namespace Vetra::Test
