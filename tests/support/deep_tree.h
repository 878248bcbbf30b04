// A folder tree deeper than a path may be long: "d" inside "d", made and
// removed through descriptors, level by level, so that no path text ever
// grows long and no more than two descriptors are held.
#pragma once

#include <sys/resource.h>

#include <boost/filesystem/path.hpp>
#include <cstddef>
#include <functional>

namespace Vetra::Test {

// Makes "d" inside "d" `depth` times below `root` (an existing folder).
// `atLevel(folder, level)`, when given, is called with each new level open
// as `folder` (level 1 is root/d), for the files it should hold.
void makeDeepTree(const boost::filesystem::path& root, int depth,
                  const std::function<void(int folder, int level)>& atLevel = {});

// Removes root/d and everything below it (folders and files, as
// makeDeepTree and its callback made them): each level's folder moves up
// into `root` in turn.
void removeDeepTree(const boost::filesystem::path& root);

// Runs `body` on a thread with a stack of `stackBytes`, as editors make
// their worker threads, and waits for it; false when no such thread could
// be made.
bool onSmallStack(size_t stackBytes, const std::function<void()>& body);

// Lets the process open descriptors numbered below `limit` only, while it
// lives: the walk of a deep tree must not hold one per level.
class ScopedDescriptorLimit {
 public:
  explicit ScopedDescriptorLimit(rlim_t limit);
  ~ScopedDescriptorLimit();
  ScopedDescriptorLimit(const ScopedDescriptorLimit&) = delete;
  ScopedDescriptorLimit& operator=(const ScopedDescriptorLimit&) = delete;
  bool set() const { return set_; }

 private:
  rlimit saved_{};
  bool set_ = false;
};

}  // namespace Vetra::Test
