// A folder tree deeper than a path may be long: "d" inside "d", made and
// removed through descriptors, level by level, so that no path text ever
// grows long and no more than two descriptors are held.
#pragma once

#include <boost/filesystem/path.hpp>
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

}  // namespace Vetra::Test
